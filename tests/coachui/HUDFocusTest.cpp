// The bubble's window on a real X server with a real window manager (openbox,
// which focuses on click and honours the focus hints) and a real terminal
// that holds the keyboard focus: the bubble must never take it.

#include "coachui/AgentHUDController.h"
#include "coachui/HUDPanel.h"

#include "coach/AgentState.h"
#include "platform/Preferences.h"

#include "support/TestUtil.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

// Xlib's macros break Qt's headers: after them.
#include "support/XStacking.h"

#include <memory>

using namespace norvel;
using namespace norvel::test;
using Phase = AgentState::HUDPhase;

namespace {

class Program
{
public:
    Program(const QString &name, const QStringList &arguments)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(name, arguments);
    }
    ~Program()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
    bool started() { return m_process.waitForStarted(5000); }

private:
    QProcess m_process;
};

QStringList stateNames(const XClient &x, Window w)
{
    QStringList names;
    for (unsigned long a : x.property(w, "_NET_WM_STATE")) {
        char *name = XGetAtomName(x.display(), Atom(a));
        names << QString::fromLatin1(name);
        XFree(name);
    }
    return names;
}

TEST(HUDFocus, TerminalKeepsTheFocusWhileTheBubbleShowsFadesAndIsClicked)
{
    for (const char *program : {"openbox", "xterm"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            GTEST_SKIP() << program << " is not installed (scripts/setup installs it)";
    XClient x;
    ASSERT_TRUE(x.display());

    Program wm(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    ASSERT_TRUE(wm.started());
    ASSERT_TRUE(waitUntil([&] { return !x.property(x.root(), "_NET_SUPPORTING_WM_CHECK").empty(); }, 10000));

    Program terminal(QStringLiteral("xterm"), {QStringLiteral("-geometry"), QStringLiteral("80x24+40+40")});
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(waitUntil([&] { return x.activeWindow() != None && x.focus() > PointerRoot; }, 10000));
    const Window terminalWindow = x.activeWindow();
    const Window terminalFocus = x.focus();
    auto terminalHasFocus = [&] { return x.activeWindow() == terminalWindow && x.focus() == terminalFocus; };

    AgentState state;
    QStringList calls;
    AgentHUDView::Controls controls{[&] { calls << "startFromHUD"; }, {}, {}, {}};
    AgentHUDController hud(&state, controls);

    // Shows: centred, 24 points above the bottom of the 1280 × 800 screen.
    state.setHudPhase(Phase::idle());
    ASSERT_TRUE(waitUntil([&] { return hud.panel()->isVisible() && hud.panel()->windowOpacity() == 1; }));
    const Window bubble = Window(hud.panel()->winId());
    QRect placed;
    ASSERT_TRUE(waitUntil([&] {
        placed = x.geometry(bubble);
        return placed.bottom() + 1 == 800 - 24;
    })) << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
    EXPECT_NEAR(placed.center().x(), 640, 1);
    EXPECT_TRUE(terminalHasFocus());

    // Above other windows, out of the task bar (the window manager settles
    // the states a moment after mapping), on every workspace (openbox keeps
    // that as the desktop number, not as a sticky state).
    EXPECT_TRUE(waitUntil([&] {
        return x.hasAtom(bubble, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE") &&
               x.hasAtom(bubble, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR");
    }, 3000)) << stateNames(x, bubble).join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(x.hasAtom(bubble, "WM_PROTOCOLS", "WM_TAKE_FOCUS"));
    const auto desktop = x.property(bubble, "_NET_WM_DESKTOP");
    ASSERT_EQ(desktop.size(), 1u);
    EXPECT_EQ(desktop.front() & 0xFFFFFFFFul, 0xFFFFFFFFul);

    // Clicked: the click reaches the bubble at once, the terminal keeps the keyboard.
    x.click(placed.center());
    ASSERT_TRUE(waitUntil([&] { return !calls.isEmpty(); }));
    EXPECT_EQ(calls, QStringList{"startFromHUD"});
    spin(300);
    EXPECT_TRUE(terminalHasFocus());

    // Dragged by the pointer: it follows from where the drag began (after the
    // first 8 points) and its place is saved when the button comes up.
    const QPoint grip = placed.center();
    x.moveTo(grip);
    x.button(true);
    spin(50);
    for (int step = 1; step <= 10; ++step) {
        x.moveTo(grip + QPoint(-20 * step, -10 * step));
        spin(30);
    }
    x.button(false);
    ASSERT_TRUE(waitUntil([&] {
        return platform::Preferences::standard().contains(QStringLiteral("norvel.agent.hudAnchorX"));
    }));
    QRect moved;
    EXPECT_TRUE(waitUntil([&] {
        moved = x.geometry(bubble);
        return moved.center().x() < placed.center().x() - 150 && moved.bottom() < placed.bottom() - 60;
    })) << moved.x() << "," << moved.y();
    EXPECT_EQ(calls, QStringList{"startFromHUD"});
    spin(300);
    EXPECT_TRUE(terminalHasFocus());

    // Listening, then hidden: it waits 0.8 s, fades and goes.
    state.setHudPhase(Phase::listening());
    spin(100);
    EXPECT_TRUE(terminalHasFocus());
    state.setHudPhase(Phase::hidden());
    ASSERT_TRUE(waitUntil([&] { return !hud.panel()->isVisible(); }, 5000));
    spin(200);
    EXPECT_TRUE(terminalHasFocus());

    // And back.
    state.setHudPhase(Phase::idle());
    ASSERT_TRUE(waitUntil([&] { return hud.panel()->isVisible(); }));
    spin(300);
    EXPECT_TRUE(terminalHasFocus());
}

// openbox and a full-screen terminal that has the keyboard.
class HUDOverFullScreen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *program : {"openbox", "xterm"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                GTEST_SKIP() << program << " is not installed (scripts/setup installs it)";
        ASSERT_TRUE(x.display());
        wm = std::make_unique<Program>(QStringLiteral("openbox"), QStringList{QStringLiteral("--sm-disable")});
        ASSERT_TRUE(wm->started());
        ASSERT_TRUE(waitUntil([&] { return !x.property(x.root(), "_NET_SUPPORTING_WM_CHECK").empty(); }, 10000));
        terminal = std::make_unique<Program>(QStringLiteral("xterm"), QStringList{QStringLiteral("-fullscreen")});
        ASSERT_TRUE(terminal->started());
        const auto focused = x.waitForFullScreenFocus(QSize(1280, 800));
        ASSERT_TRUE(focused.has_value());
        terminalWindow = focused->window;
        terminalFocus = focused->focus;
        terminalFrame = focused->frame;
    }
    void TearDown() override
    {
        terminal.reset();
        wm.reset();
    }

    bool terminalHasFocus() const { return x.activeWindow() == terminalWindow && x.focus() == terminalFocus; }

    XClient x;
    std::unique_ptr<Program> wm;
    std::unique_ptr<Program> terminal;
    Window terminalWindow = None;
    Window terminalFocus = None;
    Window terminalFrame = None;
};

TEST_F(HUDOverFullScreen, BubbleStaysVisibleOverAFocusedFullScreenProgram)
{
    AgentState state;
    QStringList calls;
    AgentHUDView::Controls controls{[&] { calls << "startFromHUD"; }, {}, {}, {}};
    AgentHUDController hud(&state, controls);
    const Window bubble = Window(hud.panel()->winId());

    // Mapped, above the full-screen window, and the terminal keeps the keyboard.
    auto bubbleOnTop = [&] { return x.isAbove(bubble, terminalFrame); };
    for (const Phase &phase : {Phase::idle(), Phase::listening(), Phase::speaking(QStringLiteral("Hello there"))}) {
        SCOPED_TRACE(phase.kind == AgentState::HUDPhase::Kind::idle ? "idle" : "busy");
        state.setHudPhase(phase);
        ASSERT_TRUE(waitUntil([&] { return hud.panel()->isVisible() && hud.panel()->windowOpacity() == 1; }));
        EXPECT_TRUE(waitUntil(bubbleOnTop, 3000));
        spin(300);
        EXPECT_TRUE(bubbleOnTop());
        EXPECT_TRUE(terminalHasFocus());
    }

    // The user clicks into the full-screen program: the window manager raises
    // and focuses it, and the bubble stays over it.
    x.click(QPoint(200, 200));
    spin(300);
    EXPECT_TRUE(bubbleOnTop());
    EXPECT_TRUE(terminalHasFocus());

    // A click on the idle bubble reaches it; the keyboard stays with the terminal.
    state.setHudPhase(Phase::idle());
    spin(300);
    x.click(x.geometry(bubble).center());
    EXPECT_TRUE(waitUntil([&] { return !calls.isEmpty(); }));
    spin(300);
    EXPECT_TRUE(bubbleOnTop());
    EXPECT_TRUE(terminalHasFocus());
}

// A window of the program's own. Counts the presses that reach it.
class OwnWindow : public QWidget
{
public:
    explicit OwnWindow(Qt::WindowFlags flags) : QWidget(nullptr, flags) {}
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

// The user opens one of the program's windows where the bubble sits: it lies
// over the bubble and takes the clicks there while the user works in it, also
// when the bubble is placed again; the bubble is on top again over the
// full-screen program the user goes back to.
TEST_F(HUDOverFullScreen, TheProgramsOwnWindowLiesOverTheBubbleWhileTheUserWorksInIt)
{
    AgentState state;
    QStringList calls;
    AgentHUDView::Controls controls{[&] { calls << "startFromHUD"; }, {}, {}, {}};
    AgentHUDController hud(&state, controls);
    const Window bubble = Window(hud.panel()->winId());
    state.setHudPhase(Phase::idle());
    ASSERT_TRUE(waitUntil([&] { return hud.panel()->isVisible() && hud.panel()->windowOpacity() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return x.isAbove(bubble, terminalFrame); }, 3000));
    const QRect idle = x.geometry(bubble);

    const auto open = [&](OwnWindow &own) {
        own.setGeometry(idle.adjusted(-60, -200, 60, 20));
        own.show();
        own.activateWindow();
        return waitUntil([&] { return QGuiApplication::focusWindow() == own.windowHandle(); }, 5000);
    };
    const struct
    {
        const char *name;
        Qt::WindowFlags flags;
    } kinds[] = {
        {"translation popup", Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint},
        {"popover", Qt::Popup | Qt::FramelessWindowHint},
        {"preferences", Qt::Window},
    };
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.name);
        OwnWindow own(kind.flags);
        ASSERT_TRUE(open(own));
        const Window ownWindow = Window(own.winId());
        EXPECT_TRUE(waitUntil([&] { return x.isAbove(ownWindow, bubble); }, 3000));
        // Where the window manager has really put it: the request may still
        // be on its way on a busy machine.
        ASSERT_TRUE(waitUntil([&] { return x.geometry(ownWindow).contains(idle.center()); }, 5000));

        // A click where the two overlap is the window's: the bubble starts nothing.
        x.click(idle.center());
        EXPECT_TRUE(waitUntil([&] { return own.presses == 1; }));
        spin(200);
        EXPECT_TRUE(calls.isEmpty());

        // Placed again for new phases, the bubble stays under it.
        for (const Phase &phase : {Phase::speaking(QStringLiteral("Hello there, how are you?")), Phase::idle()}) {
            const QRect before = x.geometry(bubble);
            state.setHudPhase(phase);
            ASSERT_TRUE(waitUntil([&] { return x.geometry(bubble) != before; }));
            spin(200);
            EXPECT_TRUE(x.isAbove(ownWindow, bubble));
        }

        // Closed: the bubble is on top again.
        own.hide();
        ASSERT_TRUE(waitUntil([&] { return terminalHasFocus(); }));
        EXPECT_TRUE(waitUntil([&] { return x.isAbove(bubble, terminalFrame); }, 3000));
    }

    // The user clicks into the full-screen program while the window stays
    // open: the bubble is over the program again; back in the window, it is
    // under the window again.
    OwnWindow own(kinds[0].flags);
    ASSERT_TRUE(open(own));
    const Window ownWindow = Window(own.winId());
    EXPECT_TRUE(waitUntil([&] { return x.isAbove(ownWindow, bubble); }, 3000));
    x.click(QPoint(200, 200));
    ASSERT_TRUE(waitUntil([&] { return terminalHasFocus(); }));
    EXPECT_TRUE(waitUntil([&] { return x.isAbove(bubble, terminalFrame); }, 3000));
    ASSERT_TRUE(own.isVisible());
    own.hide();
    ASSERT_TRUE(open(own));
    EXPECT_TRUE(waitUntil([&] { return x.isAbove(ownWindow, bubble); }, 3000));
}

} // namespace
