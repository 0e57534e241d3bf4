// The coach bubble among the program's real windows (the preferences, the
// translation popup's window, the share program's window) and another
// program's full-screen terminal, under a real window manager (openbox):
// the bubble lies under the program's windows the user works in, and never
// under the other program's window.

#include "app/SettingsWindowController.h"
#include "coach/AgentState.h"
#include "coachui/AgentHUDController.h"
#include "coachui/HUDPanel.h"
#include "platform/WindowActivation.h"
#include "translate/NorvelFloatingPanel.h"

#include "shell/XKeyboard.h"
#include "ui/SettingsTestBase.h"
#include "Program.h"
#include "support/TestUtil.h"

#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QWindow>

#include <gtest/gtest.h>

// Xlib's macros break Qt's headers: after them.
#include "support/XStacking.h"

#include <memory>

using namespace norvel;
using namespace norvel::test;
using Phase = AgentState::HUDPhase;

namespace {

class BubbleStackingTest : public SettingsTestBase
{
protected:
    void SetUp() override
    {
        SettingsTestBase::SetUp();
        for (const char *program : {"openbox", "xterm"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                GTEST_SKIP() << program << " is not installed (scripts/setup installs it)";
        ASSERT_TRUE(x.display());
        ASSERT_TRUE(keyboard.isOpen());
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        wm = std::make_unique<Program>(QStringLiteral("openbox"), QStringList{QStringLiteral("--sm-disable")}, env);
        ASSERT_TRUE(waitUntil([&] { return !x.property(x.root(), "_NET_SUPPORTING_WM_CHECK").empty(); }, 10000));
        terminal = std::make_unique<Program>(QStringLiteral("xterm"), QStringList{QStringLiteral("-fullscreen")}, env);
        const auto focused = x.waitForFullScreenFocus(x.geometry(x.root()).size());
        ASSERT_TRUE(focused.has_value());
        terminalWindow = focused->window;
        terminalFocus = focused->focus;
        terminalFrame = focused->frame;

        AgentHUDView::Controls controls{[this] { calls << QStringLiteral("startFromHUD"); }, {}, {}, {}};
        hud = std::make_unique<AgentHUDController>(&state, controls);
        bubble = Window(hud->panel()->winId());
        state.setHudPhase(Phase::idle());
        ASSERT_TRUE(waitUntil([&] { return hud->panel()->isVisible() && hud->panel()->windowOpacity() == 1; }));
        ASSERT_TRUE(waitUntil([&] { return bubbleOverTerminal(); }, 3000));
        idle = x.geometry(bubble);

        makeController(Session::Fresh);
    }
    void TearDown() override
    {
        hud.reset();
        terminal.reset();
        wm.reset();
        SettingsTestBase::TearDown();
    }

    bool terminalHasFocus() const { return x.activeWindow() == terminalWindow && x.focus() == terminalFocus; }
    bool bubbleOverTerminal() const { return x.isAbove(bubble, terminalFrame); }
    // The bubble lies over the terminal now and a moment later: nothing
    // still on its way puts it under.
    bool bubbleStaysOverTerminal()
    {
        if (!waitUntil([&] { return bubbleOverTerminal(); }, 3000))
            return false;
        spin(300);
        return bubbleOverTerminal();
    }

    // Whether no client holds the pointer: a click handled to its end
    // leaves it free, while a window manager that has not yet passed a click
    // on (it holds the pointer frozen until it does) or a popup keeps it.
    bool pointerIsFree() const
    {
        const int grabbed = XGrabPointer(x.display(), x.root(), False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                                         None, None, CurrentTime);
        if (grabbed == GrabSuccess)
            XUngrabPointer(x.display(), CurrentTime);
        XSync(x.display(), False);
        return grabbed == GrabSuccess;
    }
    // Clicks and waits, bounded, until the click has been handled.
    void clickAndWait(QPoint at)
    {
        x.click(at);
        EXPECT_TRUE(waitUntil([&] { return pointerIsFree(); }, 10000));
    }

    // The share program started with a text, its window shown and active.
    bool openShareWindow(std::unique_ptr<Program> &share, Window &window)
    {
        share = std::make_unique<Program>(QStringLiteral(NORVEL_SHARE_BINARY), QStringList{QStringLiteral("Hello world")},
                                          QProcessEnvironment::systemEnvironment());
        return waitUntil([&] { return (window = keyboard.findWindow(QStringLiteral("norvel-share"))) != 0; }, 10000) &&
               waitUntil([&] { return x.activeWindow() == window; }, 10000);
    }

    // The preferences, open and holding the keyboard.
    QWindow *openPreferences()
    {
        controller->show();
        QWidget *window = controller->window();
        if (!window || !waitUntil([&] { return QGuiApplication::focusWindow() == window->windowHandle(); }, 5000))
            return nullptr;
        return window->windowHandle();
    }

    XClient x;
    XKeyboard keyboard;
    std::unique_ptr<Program> wm;
    std::unique_ptr<Program> terminal;
    Window terminalWindow = None;
    Window terminalFocus = None;
    Window terminalFrame = None;

    AgentState state;
    QStringList calls;
    std::unique_ptr<AgentHUDController> hud;
    Window bubble = None;
    QRect idle;
};

// Closed by Escape, the preferences go without Qt's focus window moving: the
// bubble they lay over must still come back over the terminal that gets the
// keyboard.
TEST_F(BubbleStackingTest, ClosingThePreferencesByEscapePutsTheBubbleBackOverTheTerminal)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Let go after its close.
        QPointer<QWindow> preferences = openPreferences();
        ASSERT_NE(preferences, nullptr);
        const Window preferencesWindow = Window(preferences->winId());
        EXPECT_TRUE(waitUntil([&] { return x.isAbove(preferencesWindow, bubble); }, 3000));

        const unsigned escape = keyboard.keycode("Escape");
        keyboard.press(escape);
        keyboard.release(escape);
        ASSERT_TRUE(waitUntil([&] { return !preferences || !preferences->isVisible(); }));
        ASSERT_TRUE(waitUntil([&] { return terminalHasFocus(); }));
        EXPECT_TRUE(bubbleStaysOverTerminal());
        ASSERT_TRUE(waitUntil([&] { return controller->window() == nullptr; }));
    }
}

// The preferences lie under the terminal the user went back to; a popup of
// the program then takes the keyboard. The bubble goes under the popup, not
// under the preferences, which would put it under the terminal too.
TEST_F(BubbleStackingTest, APopupOverPreferencesUnderTheTerminalKeepsTheBubbleOverTheTerminal)
{
    QWindow *preferences = openPreferences();
    ASSERT_NE(preferences, nullptr);
    const Window preferencesWindow = Window(preferences->winId());
    x.click(QPoint(40, 40));
    ASSERT_TRUE(waitUntil([&] { return terminalHasFocus(); }));
    ASSERT_TRUE(waitUntil([&] { return x.isAbove(terminalFrame, preferencesWindow); }, 3000));
    ASSERT_TRUE(bubbleStaysOverTerminal());

    NorvelFloatingPanel popup;
    popup.setGeometry(100, 100, 360, 280);
    popup.show();
    platform::WindowActivation::activate(&popup);
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == popup.windowHandle(); }, 5000));
    const Window popupWindow = Window(popup.winId());
    EXPECT_TRUE(waitUntil([&] { return x.isAbove(popupWindow, bubble); }, 3000));
    EXPECT_TRUE(bubbleStaysOverTerminal());
    EXPECT_TRUE(x.isAbove(popupWindow, bubble));
    EXPECT_TRUE(x.isAbove(terminalFrame, preferencesWindow));

    // Placed again for a new phase, it stays there.
    const QRect before = x.geometry(bubble);
    state.setHudPhase(Phase::speaking(QStringLiteral("Hello there, how are you?")));
    ASSERT_TRUE(waitUntil([&] { return x.geometry(bubble) != before; }));
    EXPECT_TRUE(bubbleStaysOverTerminal());
    EXPECT_TRUE(x.isAbove(popupWindow, bubble));
}

// The share program's window is another process, but the program's own to
// the user: while the user works in it, it lies over the bubble and takes
// the clicks where the two overlap (on a small screen its lower edge covers
// the bubble's place).
TEST_F(BubbleStackingTest, TheShareWindowLiesOverTheBubbleWhileTheUserWorksInIt)
{
    std::unique_ptr<Program> share;
    Window shareWindow = None;
    ASSERT_TRUE(openShareWindow(share, shareWindow)) << share->output().toStdString();

    // On a 600-pixel screen its lower edge covers the bubble's place; on a
    // taller one it is moved there as the user would drag it.
    if (!x.geometry(shareWindow).contains(idle.center())) {
        XMoveWindow(x.display(), shareWindow, idle.center().x() - 220, idle.center().y() - 480);
        XSync(x.display(), False);
    }
    ASSERT_TRUE(waitUntil([&] { return x.geometry(shareWindow).contains(idle.center()); }, 5000));
    ASSERT_EQ(x.activeWindow(), shareWindow);
    EXPECT_TRUE(waitUntil([&] { return x.isAbove(shareWindow, bubble); }, 3000));
    EXPECT_TRUE(bubbleOverTerminal());

    clickAndWait(idle.center());
    spin(300);
    EXPECT_EQ(x.topmostAt(idle.center()), x.topLevelOf(shareWindow));
    EXPECT_TRUE(calls.isEmpty());

    // Back in the terminal, the bubble is on top again.
    clickAndWait(QPoint(40, 40));
    ASSERT_TRUE(waitUntil([&] { return terminalHasFocus(); }, 10000));
    EXPECT_TRUE(bubbleStaysOverTerminal());
}

namespace {

// Another program's small window that asks to stay on top of the others, as
// a picture-in-picture video does.
const char onTopWindow[] = R"(
import sys, tkinter as tk
root = tk.Tk(baseName='ontop', className='Ontop')
root.geometry('200x120+%s+%s' % (sys.argv[1], sys.argv[2]))
root.attributes('-topmost', True)
root.update()
print('ready', flush=True)
root.mainloop()
)";

} // namespace

// Another program keeps a window on top, its edge 12 pixels into the
// bubble. While the user works in one of the program's windows that covers
// the bubble's place (the preferences, the share window), that window lies
// over the bubble and takes the clicks there; the other program's window
// stays over both.
TEST_F(BubbleStackingTest, AnotherProgramsAlwaysOnTopWindowLeavesTheBubbleUnderTheWindowTheUserWorksIn)
{
    if (QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral("import tkinter")}) != 0)
        GTEST_SKIP() << "python3-tk is not installed (scripts/setup installs it)";
    const int into = AgentHUDView::shadowMargin + 12;
    Program onTop(QStringLiteral("python3"),
                  {QStringLiteral("-c"), QString::fromLatin1(onTopWindow), QString::number(idle.right() + 1 - into),
                   QString::number(idle.top() - 60)},
                  QProcessEnvironment::systemEnvironment());
    Window onTopClient = None;
    ASSERT_TRUE(waitUntil(
        [&] {
            onTopClient = keyboard.findWindow(QStringLiteral("ontop"));
            return onTopClient != None && x.hasAtom(onTopClient, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE") &&
                   x.geometry(x.topLevelOf(onTopClient)).intersects(idle);
        },
        10000))
        << onTop.output().toStdString();
    const Window onTopFrame = x.topLevelOf(onTopClient);
    EXPECT_FALSE(x.geometry(onTopFrame).contains(idle.center()));

    // Moves the window the user works in over the bubble's place, as the user
    // would drag it, and checks who lies over whom there.
    const auto expectOverTheBubble = [&](Window client) {
        const QRect at = x.geometry(client);
        if (!at.contains(idle.center())) {
            XMoveWindow(x.display(), client, idle.center().x() - at.width() / 2, idle.center().y() + 40 - at.height());
            XSync(x.display(), False);
        }
        ASSERT_TRUE(waitUntil([&] { return x.geometry(client).contains(idle.center()); }, 5000));
        const Window frame = x.topLevelOf(client);
        EXPECT_TRUE(waitUntil([&] { return x.isAbove(client, bubble); }, 3000));
        spin(300);
        EXPECT_TRUE(x.isAbove(client, bubble));
        EXPECT_TRUE(x.isAbove(onTopFrame, frame));
        EXPECT_TRUE(bubbleOverTerminal());
        // A click where the bubble is reaches the window, not the bubble.
        EXPECT_EQ(x.topmostAt(idle.center()), frame);
        clickAndWait(idle.center());
        spin(300);
        EXPECT_TRUE(calls.isEmpty());
    };

    {
        SCOPED_TRACE("preferences");
        QPointer<QWindow> preferences = openPreferences();
        ASSERT_NE(preferences, nullptr);
        expectOverTheBubble(Window(preferences->winId()));
        controller->window()->close();
        ASSERT_TRUE(waitUntil([&] { return !preferences || !preferences->isVisible(); }));
    }
    {
        SCOPED_TRACE("share window");
        std::unique_ptr<Program> share;
        Window shareWindow = None;
        ASSERT_TRUE(openShareWindow(share, shareWindow)) << share->output().toStdString();
        expectOverTheBubble(shareWindow);
        ASSERT_EQ(x.activeWindow(), shareWindow);
    }
}

} // namespace
