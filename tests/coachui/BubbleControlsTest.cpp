/*
 * Tests the bubble's small controls: PressCatcher, ClickCatcher, BubbleDragWatcher with an
 * HUDIconButton, IdleWavePill, WaveHistory and PulsingDots. ControlWindow places each one in a
 * shown top-level window and sends mouse events through that window. Timed behaviour such as long
 * presses and wave ticks is driven by stepping a ManualClock, while PulsingDots is awaited in real
 * time. Tables of cases pin the thresholds: 6 points of movement cancel a tap or click, 8 points
 * start a drag, and a hold of 0.8 s is a long press.
 */
#include "coachui/BubbleDragWatcher.h"
#include "coachui/ClickCatcher.h"
#include "coachui/HUDIconButton.h"
#include "coachui/IdleWavePill.h"
#include "coachui/PressCatcher.h"
#include "coachui/PulsingDots.h"
#include "coachui/WaveHistory.h"

#include "support/ManualClock.h"
#include "support/TestUtil.h"

#include <QStringList>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace norvel;
using namespace norvel::test;

namespace {

// A shown top-level window holding one control at (10, 10); mouse events go
// through the window as the X server would send them, so the bubble's drag
// watcher and the control under the pointer both see them.
class ControlWindow
{
public:
    // make receives the top-level widget and returns the control it built; the control must take
    // that widget as parent, since only the top-level is owned here.
    template<typename Make>
    explicit ControlWindow(Make make)
    {
        m_top = std::make_unique<QWidget>();
        m_top->resize(600, 200);
        m_control = make(m_top.get());
        m_control->move(10, 10);
        m_top->show();
        // Waits until the window is mapped and exposed so that the synthetic events reach it.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_top.get()));
    }
    QWindow *window() const { return m_top->windowHandle(); }
    QWidget *control() const { return m_control; }
    // A point of the control, in window coordinates.
    QPoint at(QPoint inControl = {5, 5}) const { return m_control->mapTo(m_top.get(), inControl); }

    // Events go to the QWindow, not the widget, so a watcher installed on the window sees the same
    // press, move and release as the control.
    void press(QPoint p, Qt::MouseButton b = Qt::LeftButton) { QTest::mousePress(window(), b, {}, p); }
    void move(QPoint p) { QTest::mouseMove(window(), p); }
    void release(QPoint p, Qt::MouseButton b = Qt::LeftButton) { QTest::mouseRelease(window(), b, {}, p); }

private:
    std::unique_ptr<QWidget> m_top;
    QWidget *m_control = nullptr;
};

TEST(BubbleControls, PressCatcherTellsTapFromLongPress)
{
    // One clock serves all cases; each case advances it from wherever the last one left it.
    ManualClock clock;
    const struct {
        const char *name;
        int holdMs;
        int moveBy;
        QStringList expected;
    } cases[] = {
        {"quick click", 100, 0, {"press", "release", "tap"}},
        {"click moving 5 points", 100, 5, {"press", "release", "tap"}},
        {"moving 6 points", 100, 6, {"press", "release", "release"}},
        {"held 0.8 s", 800, 0, {"press", "release", "long", "release"}},
        {"held 0.79 s", 790, 0, {"press", "release", "tap"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh catcher and list, because ControlWindow and the catcher it owns
        // are destroyed at the end of the iteration.
        QStringList calls;
        ControlWindow w([&](QWidget *parent) {
            auto *catcher = new PressCatcher([&](bool down) { calls << (down ? "press" : "release"); },
                                             [&] { calls << "tap"; }, [&] { calls << "long"; }, parent);
            catcher->resize(40, 20);
            return catcher;
        });
        w.press(w.at());
        // Time passes before the move and the release, so a long-press timer can fire while the
        // button is still down.
        clock.advanceMs(c.holdMs);
        if (c.moveBy)
            w.move(w.at({5 + c.moveBy, 5}));
        w.release(w.at({5 + c.moveBy, 5}));
        // Nothing fires later either.
        clock.advanceMs(2000);
        EXPECT_EQ(calls, c.expected);
    }
}

TEST(BubbleControls, ClickCatcherNeedsLessThanSixPointsOfMovement)
{
    const struct {
        Qt::MouseButton button;
        int moveBy;
        QStringList expected;
    } cases[] = {
        {Qt::LeftButton, 0, {"left"}},  {Qt::LeftButton, 5, {"left"}},  {Qt::LeftButton, 6, {}},
        {Qt::RightButton, 0, {"right"}}, {Qt::RightButton, 5, {"right"}}, {Qt::RightButton, 6, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.button << " moved " << c.moveBy);
        QStringList calls;
        ControlWindow w([&](QWidget *parent) {
            auto *catcher = new ClickCatcher([&] { calls << "left"; }, [&] { calls << "right"; }, parent);
            catcher->resize(100, 40);
            return catcher;
        });
        w.press(w.at({20, 20}), c.button);
        w.release(w.at({20 + c.moveBy, 20}), c.button);
        EXPECT_EQ(calls, c.expected);
    }
}

// The bubble's drag starts at 8 points; the control under the pointer still
// gets its events, and a button that was dragged is not pressed by the drag.
TEST(BubbleControls, DragStartsAtEightPointsAndLeavesTheControlsWorking)
{
    const struct {
        const char *name;
        int moveBy;
        int expectedChanges;
        bool expectedEnd;
        bool expectedClick;
    } cases[] = {
        {"click", 0, 0, false, true},
        {"7 points", 7, 0, false, true},
        {"8 points", 8, 1, true, false},
        {"20 points", 20, 1, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int clicks = 0;
        HUDIconButton *button = nullptr;
        ControlWindow w([&](QWidget *parent) {
            button = new HUDIconButton(QStringLiteral("xmark"), Qt::red, QStringLiteral("İptal"), [&] { ++clicks; },
                                       parent);
            return button;
        });
        int changes = 0;
        bool ended = false;
        BubbleDragWatcher watcher([&] { ++changes; }, [&] { ended = true; });
        // Watching the control's window lets the drag watcher see the events that also reach the
        // button.
        watcher.watch(w.window());
        w.press(w.at());
        if (c.moveBy)
            w.move(w.at({5 + c.moveBy, 5}));
        // Checked before the release: a drag past the threshold must leave the button not pressed,
        // so the release clicks nothing.
        EXPECT_EQ(button->isDown(), c.expectedClick);
        w.release(w.at({5 + c.moveBy, 5}));
        EXPECT_EQ(changes, c.expectedChanges);
        EXPECT_EQ(ended, c.expectedEnd);
        EXPECT_EQ(clicks, c.expectedClick ? 1 : 0);
        // Every case ends with the watcher no longer dragging once the button is up.
        EXPECT_FALSE(watcher.isDragging());
    }
}

TEST(BubbleControls, IconButtonShowsItsHelpAndNeverTakesFocus)
{
    HUDIconButton button(QStringLiteral("checkmark"), Qt::green, QStringLiteral("Bitir ve gönder"), [] {});
    EXPECT_EQ(button.toolTip(), QStringLiteral("Bitir ve gönder"));
    EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
    // The button has a fixed 22 × 22 size.
    EXPECT_EQ(button.size(), QSize(22, 22));
}

TEST(BubbleControls, IdleWavePillClicksAndLongPressesThroughItsCatcher)
{
    ManualClock clock;
    QStringList calls;
    IdleWavePill *pill = nullptr;
    ControlWindow w([&](QWidget *parent) {
        pill = new IdleWavePill([&] { calls << "start"; }, [&] { calls << "menu"; }, parent);
        return pill;
    });
    EXPECT_EQ(pill->height(), 16);
    EXPECT_EQ(pill->barHeights(), IdleWavePill::rest);
    EXPECT_EQ(pill->toolTip(), QStringLiteral("Konuşmak için tıkla · Basılı tut: bubble'ı gizle"));

    // (3, 8) lies inside the 16-point-high pill.
    w.press(w.at({3, 8}));
    w.release(w.at({3, 8}));
    EXPECT_EQ(calls, QStringList{"start"});

    w.press(w.at({3, 8}));
    // An 800 ms hold opens the menu and adds no further start.
    clock.advanceMs(800);
    w.release(w.at({3, 8}));
    EXPECT_EQ(calls, (QStringList{"start", "menu"}));
}

TEST(BubbleControls, WaveHistoryScrollsLevelsOnlyWhileShown)
{
    ManualClock clock;
    WaveHistory *wave = nullptr;
    ControlWindow w([&](QWidget *parent) {
        wave = new WaveHistory(parent);
        return wave;
    });
    EXPECT_EQ(wave->height(), 24);
    ASSERT_EQ(wave->history().size(), 28);
    EXPECT_EQ(wave->history(), QList<float>(28, 0.0f));
    // barHeight maps a level linearly onto 3 to 23 points: 3 + 20 × level, so 0.5 gives 13.
    EXPECT_FLOAT_EQ(WaveHistory::barHeight(0), 3);
    EXPECT_FLOAT_EQ(WaveHistory::barHeight(1), 23);
    EXPECT_FLOAT_EQ(WaveHistory::barHeight(0.5f), 13);

    // Each level is set just before 50 ms pass, so each tick captures the level that was current.
    for (int i = 1; i <= 28; ++i) {
        wave->setLevel(i / 28.0f);
        clock.advanceMs(50);
    }
    // After 28 ticks every bar holds a level captured while listening, the newest at the right.
    ASSERT_EQ(wave->history().size(), 28);
    EXPECT_FLOAT_EQ(wave->history().first(), 1 / 28.0f);
    EXPECT_FLOAT_EQ(wave->history().last(), 1.0f);

    // Hiding stops the ticking and leaves no timer pending on the clock.
    wave->hide();
    EXPECT_FALSE(wave->isTicking());
    EXPECT_EQ(clock.pendingTimers(), 0);
    wave->show();
    EXPECT_TRUE(wave->isTicking());
    // Showing again restarts the ticking with a history that is all zeros.
    EXPECT_EQ(wave->history(), QList<float>(28, 0.0f));
}

TEST(BubbleControls, PulsingDotsPulseOnlyWhileShown)
{
    PulsingDots *dots = nullptr;
    ControlWindow w([&](QWidget *parent) {
        dots = new PulsingDots(parent);
        return dots;
    });
    // The dots pulse as soon as they are shown, with no call to start them.
    EXPECT_TRUE(dots->isPulsing());
    // The first dot grows first; the third waits 0.3 s.
    EXPECT_TRUE(waitUntil([&] { return dots->scales()[0] > 0.9; }, 2000));
    dots->hide();
    // Hiding stops the pulse.
    EXPECT_FALSE(dots->isPulsing());
}

} // namespace
