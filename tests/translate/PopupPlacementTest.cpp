/*
 * Checks, without any window, where PopupController puts a panel for a selection rectangle or a
 * pointer position on a set of screens, how ScreenGeometry converts rectangles between Qt's y-down
 * and the window system's y-up coordinates, and which selection rectangles
 * SelectionReader::screenRect accepts. Each test runs a table of named cases through the static
 * functions and reports the case name on a mismatch.
 */
#include "platform/ScreenGeometry.h"
#include "translate/PopupController.h"
#include "translate/SelectionReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace norvel;
using Screen = platform::ScreenGeometry::Screen;

namespace {

// Window-system coordinates (y up). The primary screen is 1440 × 900 with a
// 25-point menu bar on top and a 60-point dock at the bottom; a second screen
// of 1920 × 1080 stands to its right, a third of 1280 × 800 above it.
const Screen primary{QRectF(0, 0, 1440, 900), QRectF(0, 60, 1440, 815)};
// Spans y from -180 to 900, so its top lines up with the primary's; it has no bars, so its visible
// frame is the whole frame.
const Screen right{QRectF(1440, -180, 1920, 1080), QRectF(1440, -180, 1920, 1080)};
const Screen above{QRectF(0, 900, 1280, 800), QRectF(0, 900, 1280, 800)};
const QList<Screen> screens{primary, right, above};
const QSizeF panel(360, 280);

// One placement input. rect chooses originBelow over originNear, and main is the fallback when no
// screen holds the centre or the pointer.
struct PlacementCase
{
    const char *name;
    std::optional<QRectF> rect; // absent: near the point
    QPointF point;
    QSizeF size;
    QList<Screen> screens;
    std::optional<Screen> main;
    // The panel's bottom-left corner in y-up coordinates, kept 8 points inside the visible frame
    // of the chosen screen.
    QPointF expected;
};

// Worked example: selection (500,500,100,20) has its centre at x 550, so x is 550 - 180 = 370. Its
// lower edge is at 500, so the panel's top is 8 below, at 492, and its origin is 492 - 280 = 212.
// Near the bottom, 200 - 8 - 280 = -88 falls under the dock at 60, so the panel flips to 220 + 8 =
// 228.
TEST(PopupPlacementTest, PlacesThePanelBelowTheSelectionOrNearThePointer)
{
    const PlacementCase cases[] = {
        {"centred 8 below the selection", QRectF(500, 500, 100, 20), {}, panel, screens, primary, {370, 212}},
        {"selection near the bottom flips 8 above it", QRectF(500, 200, 100, 20), {}, panel, screens, primary,
         {370, 228}},
        {"selection near the right edge", QRectF(1400, 500, 30, 20), {}, panel, screens, primary, {1072, 212}},
        {"selection near the left edge", QRectF(10, 500, 30, 20), {}, panel, screens, primary, {8, 212}},
        {"flip that would leave the top ends 8 below it", QRectF(500, 100, 100, 700), {}, panel, screens, primary,
         {370, 587}},
        {"selection on the second screen uses its frame", QRectF(3300, 500, 40, 20), {}, panel, screens, primary,
         {2992, 212}},
        {"selection on the screen above the primary", QRectF(600, 1000, 80, 20), {}, panel, screens, primary,
         {460, 1028}},
        {"selection partly off screen clamps on its centre's screen", QRectF(1300, 400, 400, 20), {}, panel,
         screens, primary, {1448, 112}},
        {"selection whose centre is on no screen uses the main screen", QRectF(-500, 500, 100, 20), {}, panel,
         screens, primary, {8, 212}},
        {"no screen at all leaves it unclamped", QRectF(-500, 500, 100, 20), {}, panel, {}, std::nullopt,
         {-630, 212}},
        {"panel wider than the visible frame", QRectF(1000, 500, 100, 20), {}, QSizeF(1500, 280), screens, primary,
         {8, 212}},
        {"12 right of and below the pointer", std::nullopt, {600, 500}, panel, screens, primary, {612, 208}},
        {"pointer near the bottom flips 12 above it", std::nullopt, {600, 150}, panel, screens, primary, {612, 162}},
        {"pointer near the right edge", std::nullopt, {1300, 500}, panel, screens, primary, {1072, 208}},
        {"pointer on the second screen", std::nullopt, {2000, -100}, panel, screens, primary, {2012, -88}},
        {"pointer on no screen uses the main screen", std::nullopt, {-300, 500}, panel, screens, primary,
         {8, 208}},
        {"pointer with no screen at all", std::nullopt, {-300, 500}, panel, {}, std::nullopt, {-288, 208}},
        // The pointer test counts the top edge in, the bottom edge out (y up).
        {"pointer on the primary's bottom edge belongs to the screen below", std::nullopt, {100, 0}, panel,
         {primary, Screen{QRectF(0, -800, 1440, 800), QRectF(0, -800, 1440, 800)}}, primary, {112, -292}},
    };
    // A present rect is placed centred under the selection; an absent one is placed 12 right of
    // the point and 12 below it.
    for (const auto &c : cases) {
        const QPointF origin = c.rect ? PopupController::originBelow(*c.rect, c.size, c.screens, c.main)
                                      : PopupController::originNear(c.point, c.size, c.screens, c.main);
        EXPECT_EQ(origin, c.expected) << c.name;
    }
}

// With the primary at Qt (px,py,W,H), window-system x is x - px and y is py + H - y - h. For
// example, 200 + 900 - 300 - 20 = 780.
TEST(PopupPlacementTest, ConvertsBetweenQtAndWindowSystemCoordinates)
{
    struct Case
    {
        const char *name;
        QRectF primaryQt;
        QRectF qtRect;
        QRectF expected;
    };
    const Case cases[] = {
        {"on the primary screen", QRectF(0, 0, 1440, 900), QRectF(100, 100, 50, 20), QRectF(100, 780, 50, 20)},
        {"primary not at the desktop's origin", QRectF(1280, 200, 1440, 900), QRectF(1300, 300, 50, 20),
         QRectF(20, 780, 50, 20)},
        // A screen above the primary has negative Qt y: window-system y beyond H.
        {"screen above the primary", QRectF(0, 800, 1440, 900), QRectF(10, 100, 50, 20), QRectF(10, 1580, 50, 20)},
        {"screen below the primary", QRectF(0, 0, 1440, 900), QRectF(10, 1000, 50, 20), QRectF(10, -120, 50, 20)},
    };
    for (const auto &c : cases) {
        const QRectF converted = platform::ScreenGeometry::toWindowSystem(c.qtRect, c.primaryQt);
        EXPECT_EQ(converted, c.expected) << c.name;
        // The round trip must give back the Qt rectangle exactly.
        EXPECT_EQ(platform::ScreenGeometry::fromWindowSystem(converted, c.primaryQt), c.qtRect) << c.name;
    }
    // A point has no height: 900 - 100 = 800.
    EXPECT_EQ(platform::ScreenGeometry::toWindowSystem(QPointF(10, 100), QRectF(0, 0, 1440, 900)), QPointF(10, 800));
}

// The height must be a number of at least 0.5. Width is not held to that limit: a zero or an
// infinite width is accepted, while a NaN width is not.
TEST(PopupPlacementTest, AcceptsOnlySelectionRectanglesOfHalfAPointOrMore)
{
    const QRectF primaryQt(0, 0, 1440, 900);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char *name;
        QRectF rect;
        bool accepted;
    };
    const Case cases[] = {
        {"height 0.3", QRectF(10, 10, 40, 0.3), false},
        {"height 0.5", QRectF(10, 10, 40, 0.5), true},
        {"zero width", QRectF(10, 10, 0, 16), true},
        {"height not a number", QRectF(10, 10, 40, nan), false},
        {"width not a number", QRectF(10, 10, nan, 16), false},
        {"infinite width", QRectF(10, 10, inf, 16), true},
        {"negative height", QRectF(10, 10, 40, -16), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SelectionReader::screenRect(c.rect, primaryQt).has_value(), c.accepted) << c.name;
    // An accepted rectangle comes back in window-system coordinates: 900 - 10 - 16 = 874.
    EXPECT_EQ(SelectionReader::screenRect(QRectF(10, 10, 40, 16), primaryQt), QRectF(10, 874, 40, 16));
}

} // namespace
