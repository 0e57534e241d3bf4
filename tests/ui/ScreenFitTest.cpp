#include "ui/ScreenFit.h"

#include <gtest/gtest.h>

using norvel::ScreenFit;

namespace {

std::string describe(const ScreenFit &fit)
{
    return std::to_string(fit.position.x()) + "," + std::to_string(fit.position.y()) + " " +
           std::to_string(fit.size.width()) + "x" + std::to_string(fit.size.height());
}

} // namespace

// A window no larger than the available area leaves room for, frame
// included, centred on it; a larger one keeps its title bar and its foot on
// the area. One that fits is as large as asked and centred as ever.
TEST(ScreenFitTest, AWindowIsNoLargerThanTheAreaAndItsFrameStaysOnIt)
{
    struct Row
    {
        const char *name;
        QSize wanted;
        QMargins frame;
        QRect available;
        QSize size;
        QPoint position;
    };
    const Row rows[] = {
        {"fits, unframed: centred", {480, 420}, {}, {0, 0, 1280, 800}, {480, 420}, {400, 190}},
        {"fits, framed: centred with its frame", {480, 420}, {1, 20, 1, 1}, {0, 0, 1280, 800}, {480, 420}, {399, 179}},
        {"too tall (1366x768 at 2x)", {480, 420}, {1, 11, 1, 1}, {0, 0, 683, 384}, {480, 372}, {101, 0}},
        {"too tall and too wide (1024x600 at 3x)", {440, 560}, {1, 8, 1, 1}, {0, 0, 341, 200}, {339, 191}, {0, 0}},
        {"an area that starts below a top panel", {480, 420}, {0, 10, 0, 0}, {0, 30, 683, 354}, {480, 344}, {102, 30}},
        {"a second screen to the right", {440, 560}, {}, {1366, 0, 683, 384}, {440, 384}, {1488, 0}},
        {"no area: as asked", {480, 420}, {}, {}, {480, 420}, {0, 0}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const ScreenFit fit = ScreenFit::of(row.wanted, row.frame, row.available);
        EXPECT_EQ(fit.size, row.size) << describe(fit);
        EXPECT_EQ(fit.position, row.position) << describe(fit);
        if (row.available.isValid()) {
            EXPECT_TRUE(row.available.contains(QRect(fit.position, fit.size.grownBy(row.frame)))) << describe(fit);
        }
    }
}
