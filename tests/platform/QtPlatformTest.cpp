#include "platform/QtPlatform.h"

#include <gtest/gtest.h>

using namespace norvel;

// Norvel's programs run on Qt's X11 platform whatever the session asks Qt
// for; only the headless platforms of tests and screenshots are kept.
TEST(QtPlatformTest, X11UnlessAHeadlessPlatformIsAskedFor)
{
    const struct
    {
        const char *requested;
        const char *chosen;
    } table[] = {
        {"", "xcb"},
        {"wayland", "xcb"},
        {"wayland-egl", "xcb"},
        {"wayland;xcb", "xcb"},
        {"xcb;wayland", "xcb"},
        {"eglfs", "xcb"},
        {"xcb", "xcb"},
        {"offscreen", "offscreen"},
        {"offscreen:enable_fonts", "offscreen:enable_fonts"},
        {"minimal", "minimal"},
        {"xcb;offscreen", "xcb;offscreen"},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.requested);
        EXPECT_EQ(platform::x11PlatformFor(row.requested), QByteArray(row.chosen));
    }
}
