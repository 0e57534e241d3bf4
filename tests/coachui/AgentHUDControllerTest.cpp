#include "coachui/AgentHUDController.h"
#include "coachui/HUDPanel.h"
#include "coachui/IdleWavePill.h"

#include "coach/AgentState.h"
#include "platform/FloatingWindow.h"
#include "platform/Preferences.h"

#include "support/ManualClock.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QMenu>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace norvel;
using namespace norvel::test;
using Phase = AgentState::HUDPhase;

namespace {

const QString anchorX = QStringLiteral("norvel.agent.hudAnchorX");
const QString anchorY = QStringLiteral("norvel.agent.hudAnchorY");

// A 1280 × 800 primary screen with a 24-point panel on top and a 40-point
// dock at the bottom (Qt coordinates). Its visible bottom is y = 760.
const AgentHUDController::Screen primaryScreen{QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 800),
                                               QRect(0, 24, 1280, 736)};

class HUDControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clock.setWallEpoch(QDateTime(QDate(2026, 12, 12), QTime(10, 0), Qt::UTC));
        state = std::make_unique<AgentState>();
    }
    void TearDown() override
    {
        hud.reset();
        settle();
    }

    void make()
    {
        AgentHUDController::Environment environment{[this] { return screen; }, [this] { return mouse; }};
        hud = std::make_unique<AgentHUDController>(state.get(), AgentHUDView::Controls{}, environment);
        settle();
    }
    static void settle()
    {
        for (int i = 0; i < 6; ++i)
            QCoreApplication::processEvents();
    }
    void advance(qint64 ms)
    {
        clock.advanceMs(ms);
        settle();
    }
    void setPhase(const Phase &phase)
    {
        state->setHudPhase(phase);
        settle();
    }
    HUDPanel *panel() const { return hud->panel(); }
    bool shown() const { return panel()->isVisible(); }
    qreal alpha() const { return panel()->windowOpacity(); }
    // The bubble's anchor as the window shows it: its bottom centre, Qt coordinates.
    QPointF placedAt() const
    {
        const QRect g = panel()->geometry();
        return {g.x() + g.width() / 2.0, double(g.y() + g.height())};
    }

    ManualClock clock;
    std::unique_ptr<AgentState> state;
    std::unique_ptr<AgentHUDController> hud;
    std::optional<AgentHUDController::Screen> screen = primaryScreen;
    QPoint mouse{640, 400};
};

TEST(HUDEffectivePhase, UserChoicesHideOnlyTheIdleBubble)
{
    const QDateTime now(QDate(2026, 12, 12), QTime(10, 0), Qt::UTC);
    const std::optional<QDateTime> none;
    const std::optional<QDateTime> later = now.addSecs(60);
    const std::optional<QDateTime> earlier = now.addSecs(-60);
    const Phase speaking = Phase::speaking(QStringLiteral("Hi"));
    const struct {
        Phase phase;
        bool hidden;
        std::optional<QDateTime> snoozed;
        Phase expected;
    } cases[] = {
        {Phase::idle(), false, none, Phase::idle()},
        {Phase::idle(), true, none, Phase::hidden()},
        {Phase::idle(), false, later, Phase::hidden()},
        {Phase::idle(), false, earlier, Phase::idle()},
        {Phase::idle(), false, now, Phase::idle()},
        {Phase::listening(), true, later, Phase::listening()},
        {Phase::processing(), true, none, Phase::processing()},
        {speaking, true, later, speaking},
        {Phase::hidden(), false, none, Phase::hidden()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.phase.kind) << " hidden=" << c.hidden);
        EXPECT_EQ(AgentHUDController::effectivePhase(c.phase, c.hidden, c.snoozed, now), c.expected);
    }
}

TEST_F(HUDControllerTest, StaysOutOfSightUntilTheFirstPhaseThatShows)
{
    make();
    EXPECT_FALSE(shown());
    EXPECT_EQ(alpha(), 0);
    // Hidden at launch: nothing to fade, so no hide is scheduled.
    EXPECT_FALSE(hud->isHidePending());
    advance(5000);
    EXPECT_FALSE(shown());
}

TEST_F(HUDControllerTest, FirstIdleFadesInCentredAboveTheDock)
{
    make();
    setPhase(Phase::idle());
    ASSERT_TRUE(shown());
    EXPECT_NEAR(placedAt().x(), 640, 1);
    EXPECT_EQ(placedAt().y(), 760 - 24);
    EXPECT_EQ(panel()->size(), hud->view()->sizeHint());
    EXPECT_LT(alpha(), 1);
    advance(100);
    EXPECT_GT(alpha(), 0);
    EXPECT_LT(alpha(), 1);
    advance(100);
    EXPECT_EQ(alpha(), 1);
    EXPECT_FALSE(hud->isFading());
    // Nothing keeps ticking behind a resting idle bubble.
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(HUDControllerTest, HidesAfterADelayAndAFadeUnlessAPhaseComesBack)
{
    make();
    setPhase(Phase::idle());
    advance(200);

    // Back within 0.8 s: the hide is cancelled before any fade.
    setPhase(Phase::hidden());
    EXPECT_TRUE(hud->isHidePending());
    advance(799);
    EXPECT_EQ(alpha(), 1);
    setPhase(Phase::listening());
    EXPECT_FALSE(hud->isHidePending());
    advance(2000);
    EXPECT_TRUE(shown());
    EXPECT_EQ(alpha(), 1);

    // Back during the fade: it fades in again and is not ordered out.
    setPhase(Phase::hidden());
    advance(800 + 150);
    EXPECT_TRUE(hud->isFading());
    EXPECT_LT(alpha(), 1);
    EXPECT_GT(alpha(), 0);
    setPhase(Phase::processing());
    advance(400);
    EXPECT_TRUE(shown());
    EXPECT_EQ(alpha(), 1);

    // Left hidden: out after 0.8 s and a 0.3 s fade, keeping its last content.
    setPhase(Phase::hidden());
    advance(800 + 300);
    EXPECT_FALSE(shown());
    EXPECT_EQ(alpha(), 0);
    EXPECT_EQ(hud->view()->shown(), Phase::processing());
    EXPECT_EQ(clock.pendingTimers(), 0);

    // The next phase brings it back with a fade-in.
    setPhase(Phase::idle());
    EXPECT_TRUE(shown());
    advance(200);
    EXPECT_EQ(alpha(), 1);
}

TEST_F(HUDControllerTest, HidingTheBubbleWaitsForTheIdlePhase)
{
    make();
    setPhase(Phase::listening());
    state->setHudHidden(true);
    settle();
    advance(2000);
    EXPECT_TRUE(shown());
    setPhase(Phase::idle());
    advance(800 + 300);
    EXPECT_FALSE(shown());
    // Showing it again from the tray menu brings the idle bubble back.
    state->setHudHidden(false);
    settle();
    EXPECT_TRUE(shown());
}

TEST_F(HUDControllerTest, LongPressOffersTheHideMenuAndASnoozeRunsOut)
{
    make();
    setPhase(Phase::idle());
    advance(200);
    IdleWavePill *pill = hud->view()->idlePill();
    ASSERT_TRUE(pill);
    const QPoint at = pill->mapTo(panel(), pill->rect().center());
    QTest::mousePress(panel()->windowHandle(), Qt::LeftButton, {}, at);
    advance(800);
    QTest::mouseRelease(panel()->windowHandle(), Qt::LeftButton, {}, at);
    QMenu *menu = hud->snoozeMenu();
    ASSERT_TRUE(menu);

    QStringList items;
    for (QAction *action : menu->actions())
        items << (action->isSeparator() ? QStringLiteral("—")
                                        : action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)")));
    EXPECT_EQ(items, (QStringList{"Bubble'ı gizle (off)", "30 dakika", "1 saat", "2 saat", "4 saat", "—",
                                  "Tamamen gizle"}));

    // 30 minutes from now (10:00:01).
    const QDateTime chosenAt = clock.nowUtc();
    menu->actions().at(1)->trigger();
    menu->close();
    settle();
    EXPECT_EQ(state->hudSnoozedUntil(), chosenAt.addSecs(30 * 60));
    EXPECT_FALSE(state->hudHidden());
    advance(800 + 300);
    EXPECT_FALSE(shown());
    EXPECT_TRUE(hud->isSnoozeExpiryPending());

    // Listening shows through a snooze.
    setPhase(Phase::listening());
    EXPECT_TRUE(shown());
    setPhase(Phase::idle());
    advance(800 + 300);
    EXPECT_FALSE(shown());

    // At 10:30 the snooze is cleared (with its stored value) and the idle bubble is back.
    advance(30 * 60 * 1000 - 2 * (800 + 300) - 200);
    EXPECT_TRUE(state->hudSnoozedUntil().has_value());
    advance(200);
    EXPECT_FALSE(state->hudSnoozedUntil().has_value());
    EXPECT_FALSE(platform::Preferences::standard().contains(QStringLiteral("norvel.agent.hudSnoozedUntil")));
    EXPECT_TRUE(shown());
}

TEST_F(HUDControllerTest, ANewerSnoozeReplacesThePendingExpiry)
{
    make();
    const QDateTime ten(QDate(2026, 12, 12), QTime(10, 0), Qt::UTC);
    state->setHudSnoozedUntil(ten.addSecs(60));
    settle();
    state->setHudSnoozedUntil(ten.addSecs(120));
    settle();
    advance(60 * 1000);
    EXPECT_EQ(state->hudSnoozedUntil(), ten.addSecs(120));
    advance(60 * 1000);
    EXPECT_FALSE(state->hudSnoozedUntil().has_value());
    EXPECT_FALSE(hud->isSnoozeExpiryPending());

    // Showing the bubble again from the tray menu clears a snooze and its expiry.
    state->setHudSnoozedUntil(clock.nowUtc().addSecs(600));
    setPhase(Phase::idle());
    EXPECT_FALSE(shown());
    EXPECT_TRUE(hud->isSnoozeExpiryPending());
    state->setHudHidden(false);
    settle();
    EXPECT_TRUE(shown());
    EXPECT_FALSE(hud->isSnoozeExpiryPending());
    setPhase(Phase::hidden());
    advance(800 + 300);

    // "Tamamen gizle" hides for good; no expiry.
    setPhase(Phase::idle());
    advance(200);
    QTest::mousePress(panel()->windowHandle(), Qt::LeftButton, {},
                      hud->view()->idlePill()->mapTo(panel(), QPoint(5, 8)));
    advance(800);
    ASSERT_TRUE(hud->snoozeMenu());
    hud->snoozeMenu()->actions().last()->trigger();
    hud->snoozeMenu()->close();
    settle();
    EXPECT_TRUE(state->hudHidden());
    EXPECT_FALSE(hud->isSnoozeExpiryPending());
}

TEST_F(HUDControllerTest, ASnoozeKeptOverARelaunchStillRunsOut)
{
    // Stored by an earlier run: 10 minutes from now.
    const QDateTime until = clock.nowUtc().addSecs(600);
    platform::Preferences::standard().setDouble(QStringLiteral("norvel.agent.hudSnoozedUntil"),
                                                double(until.toMSecsSinceEpoch()) / 1000.0);
    state = std::make_unique<AgentState>();
    ASSERT_EQ(state->hudSnoozedUntil(), until);
    make();
    EXPECT_TRUE(hud->isSnoozeExpiryPending());
    setPhase(Phase::idle());
    EXPECT_FALSE(shown());
    advance(600 * 1000);
    EXPECT_FALSE(state->hudSnoozedUntil().has_value());
    EXPECT_TRUE(shown());
}

TEST_F(HUDControllerTest, SavedAnchorIsUsedNearTheScreenAndClamped)
{
    // Upward coordinates: the visible frame runs from y = 40 to 776.
    const struct {
        const char *name;
        std::optional<double> x;
        std::optional<double> y;
        QPointF expectedQt; // bottom centre of the placed bubble
    } cases[] = {
        {"inside", 300, 300, QPointF(300, 500)},
        // 50 below the visible frame: used, then lifted to 6 above the screen's bottom.
        {"50 below", 300, -10, QPointF(300, 794)},
        {"70 below: default", 300, -30, QPointF(640, 736)},
        {"only x saved: y is 0, used and clamped", 300, std::nullopt, QPointF(300, 794)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto &prefs = platform::Preferences::standard();
        prefs.remove(anchorX);
        prefs.remove(anchorY);
        if (c.x)
            prefs.setDouble(anchorX, *c.x);
        if (c.y)
            prefs.setDouble(anchorY, *c.y);
        make();
        setPhase(Phase::idle());
        EXPECT_NEAR(placedAt().x(), c.expectedQt.x(), 1);
        EXPECT_EQ(placedAt().y(), c.expectedQt.y());
        // A saved point is never removed.
        EXPECT_EQ(prefs.contains(anchorX), c.x.has_value());
        EXPECT_EQ(prefs.contains(anchorY), c.y.has_value());
        hud.reset();
        setPhase(Phase::hidden());
    }
}

TEST_F(HUDControllerTest, PlacesTheBubbleOnTheScreenThePointerIsOn)
{
    // The primary screen with a top panel, and a second screen left of it,
    // its top 200 points higher, with no panels.
    const QRect primary(0, 0, 1280, 800);
    const QList<AgentHUDController::Screen> desktop{
        {primary, primary, QRect(0, 28, 1280, 772)},
        {primary, QRect(-1920, -200, 1920, 1080), QRect(-1920, -200, 1920, 1080)},
    };
    const struct
    {
        const char *name;
        QPoint pointer;
        QPoint bubble; // the middle of its bottom edge, in Qt's coordinates
    } cases[] = {
        {"pointer on the second screen", QPoint(-500, 300), QPoint(-960, 880 - 24)},
        {"pointer on the primary screen", QPoint(600, 400), QPoint(640, 800 - 24)},
        {"pointer between the screens' tops, on none", QPoint(-500, -300), QPoint(640, 800 - 24)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        screen = AgentHUDController::screenUnder(c.pointer, desktop);
        ASSERT_TRUE(screen.has_value());
        make();
        setPhase(Phase::idle());
        EXPECT_NEAR(placedAt().x(), c.bubble.x(), 1);
        EXPECT_EQ(placedAt().y(), c.bubble.y());
        hud.reset();
    }
    EXPECT_FALSE(AgentHUDController::screenUnder(QPoint(0, 0), {}).has_value());
    make();
    setPhase(Phase::idle());

    // The screen goes away: the bubble is ordered out with a log line.
    screen.reset();
    setPhase(Phase::listening());
    EXPECT_FALSE(shown());
}

// A monitor unplugged or a smaller mode chosen: the shown bubble is placed
// again on the screen as it is now, not left off it until the next phase.
TEST_F(HUDControllerTest, PlacedAgainWhenTheScreenShrinksOrGoes)
{
    const QRect small(0, 0, 1024, 600);
    const AgentHUDController::Screen shrunk{small, small, QRect(0, 24, 1024, 576)};
    QScreen *qtScreen = QGuiApplication::primaryScreen();
    ASSERT_NE(qtScreen, nullptr);
    const struct
    {
        const char *name;
        std::optional<QPointF> saved; // upward coordinates
        std::function<void()> announce;
    } cases[] = {
        {"smaller mode, default place", std::nullopt, [&] { Q_EMIT qtScreen->geometryChanged(small); }},
        {"smaller mode, saved near the right edge", QPointF(1200, 500),
         [&] { Q_EMIT qtScreen->geometryChanged(small); }},
        {"panel moved", std::nullopt, [&] { Q_EMIT qtScreen->availableGeometryChanged(shrunk.visible); }},
        {"a monitor unplugged", QPointF(1200, 500), [&] { Q_EMIT qApp->screenRemoved(qtScreen); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        platform::Preferences::standard().remove(anchorX);
        platform::Preferences::standard().remove(anchorY);
        if (c.saved) {
            platform::Preferences::standard().setDouble(anchorX, c.saved->x());
            platform::Preferences::standard().setDouble(anchorY, c.saved->y());
        }
        screen = primaryScreen;
        make();
        setPhase(Phase::idle());
        advance(200);
        ASSERT_TRUE(shown());
        ASSERT_FALSE(small.contains(panel()->geometry()));

        screen = shrunk;
        c.announce();
        settle();
        EXPECT_TRUE(small.contains(panel()->geometry()))
            << panel()->x() << "," << panel()->y() << " " << panel()->width() << "x" << panel()->height();
        EXPECT_EQ(alpha(), 1);
        hud.reset();
    }
    platform::Preferences::standard().remove(anchorX);
    platform::Preferences::standard().remove(anchorY);
}

TEST_F(HUDControllerTest, DragFollowsThePointerAndIsSavedAtItsEnd)
{
    make();
    setPhase(Phase::idle());
    advance(200);
    QWindow *window = panel()->windowHandle();
    const QPoint grip = hud->view()->idlePill()->mapTo(panel(), QPoint(5, 8));
    const QPointF before = placedAt();

    // The drag begins once the pointer has moved 8 points, and the bubble
    // follows from there.
    mouse = QPoint(640, 750);
    QTest::mousePress(window, Qt::LeftButton, {}, grip);
    mouse = QPoint(648, 750);
    QTest::mouseMove(window, grip + QPoint(8, 0));
    EXPECT_EQ(placedAt(), before);
    mouse = QPoint(708, 650);
    QTest::mouseMove(window, grip + QPoint(60, -100));
    // From where the drag began, without a jump.
    EXPECT_NEAR(placedAt().x(), before.x() + 60, 1);
    EXPECT_EQ(placedAt().y(), before.y() - 100);
    EXPECT_FALSE(platform::Preferences::standard().contains(anchorX));

    // Far past the left edge and the top: 6 points inside the screen, under the top panel.
    mouse = QPoint(-2000, -2000);
    QTest::mouseMove(window, grip + QPoint(-800, -700));
    EXPECT_EQ(panel()->geometry().left(), 6);
    EXPECT_EQ(panel()->geometry().top(), 24 + 6);
    QTest::mouseRelease(window, Qt::LeftButton, {}, grip + QPoint(-800, -700));

    auto &prefs = platform::Preferences::standard();
    ASSERT_TRUE(prefs.doubleValue(anchorX));
    EXPECT_DOUBLE_EQ(*prefs.doubleValue(anchorX), hud->anchor()->x());
    EXPECT_DOUBLE_EQ(*prefs.doubleValue(anchorY), hud->anchor()->y());
    // A drag is no click and no long press.
    advance(1000);
    EXPECT_FALSE(hud->snoozeMenu());
}

TEST_F(HUDControllerTest, ADragDuringTheFadeOutStillLetsTheBubbleGo)
{
    make();
    setPhase(Phase::idle());
    advance(200);
    QWindow *window = panel()->windowHandle();
    const QPoint grip = hud->view()->idlePill()->mapTo(panel(), QPoint(5, 8));
    setPhase(Phase::hidden());
    advance(800 + 100);
    ASSERT_TRUE(hud->isFading());

    QTest::mousePress(window, Qt::LeftButton, {}, grip);
    mouse += QPoint(10, 0);
    QTest::mouseMove(window, grip + QPoint(10, 0));
    settle();
    // The drag shows it at once, yet the interrupted fade still orders out a hidden bubble.
    EXPECT_FALSE(shown());
    QTest::mouseRelease(window, Qt::LeftButton, {}, grip + QPoint(10, 0));
    advance(2000);
    EXPECT_FALSE(shown());

    setPhase(Phase::idle());
    EXPECT_TRUE(shown());
}

TEST_F(HUDControllerTest, AWideCaptionIsPushedInwardOnlyWhileItShows)
{
    auto &prefs = platform::Preferences::standard();
    prefs.setDouble(anchorX, 60);
    prefs.setDouble(anchorY, 300);
    make();
    setPhase(Phase::idle());
    EXPECT_NEAR(placedAt().x(), 60, 1);

    setPhase(Phase::speaking(QStringLiteral("A caption much wider than the room left at the edge of the screen.")));
    EXPECT_EQ(panel()->geometry().left(), 6);
    EXPECT_EQ(hud->anchor(), QPointF(60, 300));
    // Without a compositor the window is cut to the bubble's shape, at its new size too.
    if (!platform::FloatingWindow::hasCompositor()) {
        EXPECT_EQ(panel()->mask().boundingRect(), QRect(QPoint(0, 0), panel()->size()).adjusted(9, 9, -9, -9));
    }

    setPhase(Phase::idle());
    EXPECT_NEAR(placedAt().x(), 60, 1);
}

} // namespace
