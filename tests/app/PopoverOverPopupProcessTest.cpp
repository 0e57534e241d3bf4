// The real program under a window manager: the popover's shortcut pressed
// while the translation popup is on screen. The popup has the focus then, and
// gives it up as the popover opens; the popover must still stay open.
#include "shell/XKeyboard.h"
#include "Program.h"
#include "support/TestUtil.h"
#include "support/devservice/DevService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace norvel;
using namespace norvel::test;

TEST(PopoverOverPopupProcessTest, ThePopoverStaysOpenWhenThePopupHadTheFocus)
{
    DevService service;
    ASSERT_TRUE(service.listen());
    const auto env = norvelEnvironment(service.origin());
    std::optional<Program> wm;
    wm.emplace(QStringLiteral("openbox"), QStringList{QStringLiteral("--sm-disable")}, env);
    XKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());
    ASSERT_TRUE(waitUntil([&] { return keyboard.windowManagerRuns(); }, 10000)) << wm->output().toStdString();
    // Norvel's viewable windows by width: the popover is 320 wide, the popup 640.
    const auto shows = [&](int width) {
        const std::vector<int> widths = keyboard.viewableWidths(QStringLiteral("norvel"));
        return std::find(widths.begin(), widths.end(), width) != widths.end();
    };

    Program norvel(QStringLiteral(NORVEL_BINARY), {}, env);
    ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Norvel] başladı"))) << norvel.output().toStdString();
    const auto hold = [&](std::uint32_t code) {
        keyboard.hold(code, 0x100 | 0x800); // Alt+Super, held as a person holds it
        spin(200);
        keyboard.letGo(code, 0x100 | 0x800);
    };

    // Signed out, the translate shortcut (T) shows the popup with its sign-in
    // gate, and the popup takes the focus.
    hold(17);
    ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Popup] gösterildi"))) << norvel.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return shows(640); }, 10000));
    spin(500);

    // The popover's shortcut (A): the popup makes way, the popover opens and
    // is still open a while later.
    hold(0);
    ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Norvel] açılır pencere açıldı"))) << norvel.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return shows(320); }, 10000)) << norvel.output().toStdString();
    spin(1000);
    EXPECT_TRUE(shows(320)) << norvel.output().toStdString();
    EXPECT_FALSE(shows(640));
}
