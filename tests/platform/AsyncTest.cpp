#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/Log.h"

#include "support/ManualClock.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

using namespace norvel;
using namespace norvel::platform;
using norvel::test::await;
using norvel::test::ManualClock;

TEST(SpawnTest, RunsOnALaterTurnAndNotAfterItsContextIsGone)
{
    QObject ctx;
    bool ran = false;
    spawn(&ctx, [&]() -> QCoro::Task<void> {
        ran = true;
        co_return;
    });
    EXPECT_FALSE(ran) << "a spawned task must not run inside its creator";
    EXPECT_TRUE(test::waitUntil([&] { return ran; }));

    bool ranLate = false;
    auto *doomed = new QObject;
    spawn(doomed, [&]() -> QCoro::Task<void> {
        ranLate = true;
        co_return;
    });
    delete doomed;
    test::spin(20);
    EXPECT_FALSE(ranLate);
}

TEST(SpawnTest, LostExceptionIsLoggedAndCancelReachesTheTask)
{
    QStringList lines;
    Log::setSink([&](const QString &l) { lines << l; });
    QObject ctx;
    spawn(&ctx, []() -> QCoro::Task<void> {
        throw MessageError(QStringLiteral("boom"));
        co_return;
    });
    EXPECT_TRUE(test::waitUntil([&] { return !lines.isEmpty(); }));
    Log::setSink(nullptr);
    EXPECT_TRUE(lines.first().contains(QStringLiteral("boom")));

    ManualClock clock;
    bool slept = true, finished = false;
    auto handle = spawn(&ctx, [&](CancelToken token) -> QCoro::Task<void> {
        slept = co_await Clock::instance().sleepFor(Millis(60000), token);
        finished = true;
    });
    test::spin(5);
    handle.cancel();
    EXPECT_TRUE(test::waitUntil([&] { return finished; }));
    EXPECT_FALSE(slept);
}

TEST(SharedTaskTest, ManyAwaitersShareOneRunAndItsFailure)
{
    ManualClock clock;
    int runs = 0;
    auto task = SharedTask<int>::start([&]() -> QCoro::Task<int> {
        ++runs;
        co_await Clock::instance().sleepFor(Millis(1000));
        co_return 7;
    });
    int a = 0, b = 0;
    QObject ctx;
    spawn(&ctx, [&]() -> QCoro::Task<void> { a = co_await task.result(); });
    spawn(&ctx, [&]() -> QCoro::Task<void> { b = co_await task.result(); });
    test::spin(5);
    EXPECT_FALSE(task.isFinished());
    clock.advanceMs(999);
    EXPECT_EQ(a, 0);
    clock.advanceMs(1);
    EXPECT_TRUE(test::waitUntil([&] { return a == 7 && b == 7; }));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(await(task.result()), 7) << "a finished task still answers later callers";

    // A value that a move would empty reaches every caller intact.
    auto shared = SharedTask<std::shared_ptr<int>>::start(
        []() -> QCoro::Task<std::shared_ptr<int>> { co_return std::make_shared<int>(5); });
    for (int i = 0; i < 2; ++i) {
        const auto value = await(shared.result());
        ASSERT_TRUE(value);
        EXPECT_EQ(*value, 5);
    }

    auto failing = SharedTask<void>::start([]() -> QCoro::Task<void> {
        throw MessageError(QStringLiteral("load failed"));
        co_return;
    });
    for (int i = 0; i < 2; ++i) {
        auto err = test::awaitError(failing.result());
        ASSERT_TRUE(err);
        EXPECT_EQ(describeException(err), QStringLiteral("load failed"));
    }
}

TEST(ClockTest, ManualTimersFireInOrderAndStopWithTheirOwner)
{
    ManualClock clock;
    QStringList fired;
    QObject ctx;
    auto repeating = clock.schedule(Millis(200), true, &ctx, [&] { fired << QStringLiteral("tick"); });
    Clock::instance().callAfter(Millis(300), &ctx, [&] { fired << QStringLiteral("once"); });
    auto *owner = new QObject;
    Clock::instance().callAfter(Millis(100), owner, [&] { fired << QStringLiteral("orphan"); });
    delete owner;
    clock.advanceMs(650);
    EXPECT_EQ(fired, (QStringList{"tick", "once", "tick", "tick"}));
    repeating->stop();
    clock.advanceMs(1000);
    EXPECT_EQ(fired.size(), 4);
    EXPECT_EQ(clock.pendingTimers(), 0);
}
