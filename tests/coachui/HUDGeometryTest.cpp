#include "coachui/HUDGeometry.h"

#include <gtest/gtest.h>

using namespace norvel;

namespace {

// A 1440 × 900 primary screen with a 25-point panel at the top and a
// 70-point dock at the bottom, in upward coordinates.
const QRectF full(0, 0, 1440, 900);
const QRectF visible(0, 70, 1440, 805);

TEST(HUDGeometry, ResolvedAnchorTakesASavedPointOnlyNearTheVisibleFrame)
{
    const QPointF fallback(720, 94);
    const struct {
        const char *name;
        std::optional<QPointF> saved;
        QPointF expected;
    } cases[] = {
        {"nothing saved", std::nullopt, fallback},
        {"inside", QPointF(300, 400), QPointF(300, 400)},
        {"50 below the visible frame", QPointF(300, 20), QPointF(300, 20)},
        {"70 below the visible frame", QPointF(300, 0), fallback},
        {"60 right of the frame", QPointF(1500, 400), QPointF(1500, 400)},
        {"70 right of the frame", QPointF(1510, 400), fallback},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HUDGeometry::resolvedAnchor(c.saved, visible), c.expected);
    }
}

TEST(HUDGeometry, ClampKeepsTheBubbleOnTheScreen)
{
    const QSizeF bubble(100, 50);
    const struct {
        const char *name;
        QPointF p;
        QSizeF size;
        QPointF expected;
    } cases[] = {
        {"inside stays", QPointF(700, 300), bubble, QPointF(700, 300)},
        {"left edge", QPointF(10, 300), bubble, QPointF(56, 300)},
        {"right edge", QPointF(1430, 300), bubble, QPointF(1384, 300)},
        // The bubble may cover the dock, down to 6 points above the screen's bottom.
        {"below the screen", QPointF(700, -40), bubble, QPointF(700, 6)},
        {"over the dock stays", QPointF(700, 20), bubble, QPointF(700, 20)},
        // Its top stays 6 points under the top panel: 875 - 6 - 50.
        {"under the top panel", QPointF(700, 880), bubble, QPointF(700, 819)},
        {"wider than the screen keeps x", QPointF(10, 300), QSizeF(1430, 50), QPointF(10, 300)},
        {"taller than the screen keeps y", QPointF(700, -40), QSizeF(100, 870), QPointF(700, -40)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HUDGeometry::clampedAnchor(c.p, c.size, full, visible), c.expected);
    }
}

TEST(HUDGeometry, FrameGrowsUpwardAndToBothSides)
{
    EXPECT_EQ(HUDGeometry::frameFor(QPointF(720, 94), QSizeF(60, 40)), QRectF(690, 94, 60, 40));
}

// Two screens side by side in Qt's coordinates: the primary (1280 × 800, a
// 24-point panel on top) and a taller one to its left whose top is 200
// points higher.
TEST(HUDGeometry, ConvertsBetweenQtAndUpwardCoordinatesOnTwoScreens)
{
    const QRectF primary(0, 0, 1280, 800);
    const QRectF secondary(-1920, -200, 1920, 1080);
    const struct {
        const char *name;
        QRectF qt;
        QRectF upward;
    } cases[] = {
        {"primary", primary, QRectF(0, 0, 1280, 800)},
        {"primary below its panel", QRectF(0, 24, 1280, 776), QRectF(0, 0, 1280, 776)},
        {"secondary", secondary, QRectF(-1920, -80, 1920, 1080)},
        {"a bubble on the secondary", QRectF(-1000, 700, 60, 40), QRectF(-1000, 60, 60, 40)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HUDGeometry::toUpward(c.qt, primary), c.upward);
        EXPECT_EQ(HUDGeometry::toQt(c.upward, primary), c.qt);
    }
    EXPECT_EQ(HUDGeometry::toUpward(QPointF(-1000, 740), primary), QPointF(-1000, 60));

    // On the secondary, the default anchor sits 24 points above its bottom
    // and a clamped bubble stays inside its frame.
    const QRectF upward = HUDGeometry::toUpward(secondary, primary);
    const QPointF anchor = HUDGeometry::resolvedAnchor(std::nullopt, upward);
    EXPECT_EQ(anchor, QPointF(-960, -56));
    EXPECT_EQ(HUDGeometry::clampedAnchor(QPointF(-5, -200), QSizeF(60, 40), upward, upward), QPointF(-36, -74));
}

} // namespace
