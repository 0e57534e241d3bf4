// The popover's bubble row and the bubble's own window controller over one
// coach state: a snooze picked in either place ends in both.
#include "app/MenuBarItem.h"
#include "app/MenuBarView.h"
#include "coachui/AgentHUDController.h"
#include "shell/HotkeySettings.h"
#include "shell/UpdateController.h"

#include "PopoverTestBase.h"
#include "TestCoach.h"

#include "support/ManualClock.h"

#include <QCoreApplication>

#include <memory>

using namespace norvel;
using namespace norvel::test;

namespace {

class BubbleRowTest : public PopoverTestBase
{
};

TEST_F(BubbleRowTest, SnoozeEndsInTheRowWhenTheBubbleClearsIt)
{
    ManualClock clock;
    const QDateTime now(QDate(2026, 3, 2), QTime(14, 0), Qt::LocalTime);
    clock.setWallEpoch(now.toUTC());
    storeSession(Session::Fresh);
    std::unique_ptr<AppState> appState(makeAppState());
    HotkeySettings hotkeys;
    UpdateController updater;
    TestCoach testCoach;
    std::unique_ptr<AgentController> coach(testCoach.make());
    TestCoach::setStage(*coach, AgentState::OnboardingStage::ready);
    AgentState &state = *coach->state();
    AgentHUDController hud(&state, coach.get());
    MenuBarView view(appState.get(), &hotkeys, coach.get(), [] {}, &updater);
    auto settle = [] {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    };

    // Snoozed for 30 minutes: the row is off and says until when.
    state.setHudSnoozedUntil(now.addSecs(30 * 60).toUTC());
    settle();
    EXPECT_EQ(view.bubbleItem()->text(), QStringLiteral("Bubble'ı göster (14:30'e kadar gizli)"));
    EXPECT_FALSE(view.bubbleItem()->isOn());
    EXPECT_TRUE(hud.isSnoozeExpiryPending());

    // At 14:30 the bubble clears the snooze, and the row follows by itself.
    clock.advanceMs(30 * 60 * 1000);
    settle();
    EXPECT_EQ(state.hudSnoozedUntil(), std::nullopt);
    EXPECT_EQ(view.bubbleItem()->text(), QStringLiteral("Bubble'ı göster"));
    EXPECT_TRUE(view.bubbleItem()->isOn());

    // Snoozed again and shown from the row: the bubble's pending expiry goes too.
    state.setHudSnoozedUntil(clock.nowUtc().addSecs(60 * 60));
    settle();
    EXPECT_TRUE(hud.isSnoozeExpiryPending());
    view.bubbleItem()->click();
    settle();
    EXPECT_FALSE(hud.isSnoozeExpiryPending());
    EXPECT_TRUE(view.bubbleItem()->isOn());
}

} // namespace
