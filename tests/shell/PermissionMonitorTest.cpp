#include "shell/PermissionMonitor.h"

#include "platform/Accessibility.h"

#include "support/ManualClock.h"
#include "support/TestUtil.h"

#include <QGuiApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using norvel::PermissionMonitor;
using norvel::test::ManualClock;
using norvel::test::waitUntil;

namespace {

struct PermissionMonitorTest : ::testing::Test
{
    ManualClock clock;
    bool trusted = false;
    int probes = 0;
    PermissionMonitor::Probe probe()
    {
        return [this] {
            ++probes;
            return trusted;
        };
    }
    // Activation as the platform reports it.
    // Qt sends applicationStateChanged when a window of ours becomes active;
    // a tray program may have none shown, so it is emitted as the platform would.
    static void activate() { Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive); }
};

} // namespace

TEST_F(PermissionMonitorTest, TrustedAtStartDoesNotPoll)
{
    trusted = true;
    PermissionMonitor monitor(probe());
    EXPECT_TRUE(monitor.hasAccessibility());
    EXPECT_FALSE(monitor.isPolling());
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(PermissionMonitorTest, UntrustedPollsUntilTrustArrivesThenStops)
{
    PermissionMonitor monitor(probe());
    QSignalSpy spy(&monitor, &PermissionMonitor::hasAccessibilityChanged);
    EXPECT_FALSE(monitor.hasAccessibility());
    EXPECT_TRUE(monitor.isPolling());

    clock.advanceMs(1499);
    EXPECT_EQ(probes, 1);
    clock.advanceMs(1);
    ASSERT_TRUE(waitUntil([&] { return probes == 2; }));
    // Several checks without a change publish nothing.
    clock.advanceMs(3000);
    ASSERT_TRUE(waitUntil([&] { return probes == 4; }));
    EXPECT_EQ(spy.count(), 0);

    trusted = true;
    clock.advanceMs(1500);
    ASSERT_TRUE(waitUntil([&] { return spy.count() == 1; }));
    EXPECT_EQ(spy.at(0).at(0).toBool(), true);
    EXPECT_TRUE(monitor.hasAccessibility());
    EXPECT_FALSE(monitor.isPolling());
    const int before = probes;
    clock.advanceMs(10000);
    norvel::test::spin(20);
    EXPECT_EQ(probes, before);
}

TEST_F(PermissionMonitorTest, RevokedTrustIsSeenAtTheNextActivationAndPollingResumes)
{
    trusted = true;
    PermissionMonitor monitor(probe());
    QSignalSpy spy(&monitor, &PermissionMonitor::hasAccessibilityChanged);
    trusted = false;
    clock.advanceMs(10000);
    EXPECT_TRUE(monitor.hasAccessibility()); // nothing polls while trusted

    activate();
    ASSERT_TRUE(waitUntil([&] { return spy.count() == 1; }));
    EXPECT_FALSE(monitor.hasAccessibility());
    EXPECT_TRUE(monitor.isPolling());

    // Granted again: activation notices it at once, before any poll.
    trusted = true;
    activate();
    ASSERT_TRUE(waitUntil([&] { return spy.count() == 2; }));
    EXPECT_TRUE(monitor.hasAccessibility());
    EXPECT_FALSE(monitor.isPolling());
}

TEST_F(PermissionMonitorTest, APollAfterTheMonitorIsGoneDoesNothing)
{
    // A check runs as a task of its own after the notice that asked for it
    // (activation here: the manual clock runs queued tasks as it fires); the
    // monitor may be gone by the time that task runs.
    auto monitor = std::make_unique<PermissionMonitor>(probe());
    ASSERT_EQ(probes, 1);
    activate();
    EXPECT_EQ(probes, 1) << "the check waits for its own task";
    monitor.reset();
    norvel::test::spin(20);
    EXPECT_EQ(probes, 1);

    // Asked while the monitor lives, by activation or by its poll, it does check.
    monitor = std::make_unique<PermissionMonitor>(probe());
    activate();
    EXPECT_TRUE(waitUntil([&] { return probes == 3; }));
    clock.advanceMs(PermissionMonitor::pollIntervalMs);
    EXPECT_TRUE(waitUntil([&] { return probes == 4; }));
}

TEST(AccessibilityTrustTest, TrustedMeansAnX11DisplayWithXTest)
{
    EXPECT_TRUE(norvel::platform::Accessibility::isProcessTrusted());
    {
        norvel::test::ScopedEnv noDisplay("DISPLAY", std::nullopt);
        EXPECT_FALSE(norvel::platform::Accessibility::isProcessTrusted());
    }
    {
        norvel::test::ScopedEnv noServer("DISPLAY", QByteArray(":4095"));
        EXPECT_FALSE(norvel::platform::Accessibility::isProcessTrusted());
    }
    // The real probe is what a monitor uses by default.
    PermissionMonitor monitor;
    EXPECT_TRUE(monitor.hasAccessibility());
    EXPECT_FALSE(monitor.isPolling());
}
