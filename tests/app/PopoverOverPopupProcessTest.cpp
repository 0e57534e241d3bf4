// The real program under a window manager: the popover's shortcut pressed
// while the translation popup is on screen. The popup has the focus then, and
// gives it up as the popover opens; the popover must still stay open.
#include "shell/XKeyboard.h"
#include "Program.h"
#include "support/TestUtil.h"
#include "support/devservice/DevService.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <optional>

using namespace norvel;
using namespace norvel::test;

namespace {

bool hasWindowManager()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const bool managed = XGetSelectionOwner(display, XInternAtom(display, "WM_S0", False)) != None;
    XCloseDisplay(display);
    return managed;
}

// Widths of norvel's viewable top-level windows (the popover is 320 wide,
// the popup 640).
QList<int> viewableWidths()
{
    QList<int> widths;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return widths;
    std::vector<Window> pending{DefaultRootWindow(display)};
    while (!pending.empty()) {
        const Window w = pending.back();
        pending.pop_back();
        XClassHint hint{nullptr, nullptr};
        if (XGetClassHint(display, w, &hint)) {
            const bool ours = hint.res_name && QString::fromLocal8Bit(hint.res_name) == QStringLiteral("norvel");
            XFree(hint.res_name);
            XFree(hint.res_class);
            XWindowAttributes attrs;
            if (ours && XGetWindowAttributes(display, w, &attrs) && attrs.map_state == IsViewable)
                widths << attrs.width;
        }
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, w, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i)
                pending.push_back(children[i]);
            if (children)
                XFree(children);
        }
    }
    XCloseDisplay(display);
    return widths;
}

} // namespace

TEST(PopoverOverPopupProcessTest, ThePopoverStaysOpenWhenThePopupHadTheFocus)
{
    DevService service;
    ASSERT_TRUE(service.listen());
    const auto env = norvelEnvironment(service.origin());
    std::optional<Program> wm;
    wm.emplace(QStringLiteral("openbox"), QStringList{QStringLiteral("--sm-disable")}, env);
    ASSERT_TRUE(waitUntil(hasWindowManager, 10000)) << wm->output().toStdString();
    XKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());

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
    ASSERT_TRUE(waitUntil([] { return viewableWidths().contains(640); }, 10000));
    spin(500);

    // The popover's shortcut (A): the popup makes way, the popover opens and
    // is still open a while later.
    hold(0);
    ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Norvel] açılır pencere açıldı"))) << norvel.output().toStdString();
    ASSERT_TRUE(waitUntil([] { return viewableWidths().contains(320); }, 10000)) << norvel.output().toStdString();
    spin(1000);
    const QList<int> widths = viewableWidths();
    EXPECT_TRUE(widths.contains(320)) << norvel.output().toStdString();
    EXPECT_FALSE(widths.contains(640));
}
