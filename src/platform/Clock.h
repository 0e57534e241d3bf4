#pragma once

#include "platform/Async.h"

#include <QDateTime>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace norvel::platform {

using Millis = std::chrono::milliseconds;

// A timer made by a Clock. Stops when destroyed; the callback never runs after that.
class Timer
{
public:
    virtual ~Timer() = default;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// Every wait, delay and time stamp of the program goes through the process's
// Clock, so tests can replace it with a manual one and run a 60 s time-out or a
// 30-minute snooze in no time. Use it on the thread that owns the callbacks.
class Clock
{
public:
    virtual ~Clock() = default;

    // Monotonic milliseconds, for durations and deadlines.
    virtual qint64 monotonicMs() const = 0;
    // Wall time, for time stamps and stored dates.
    virtual QDateTime nowUtc() const = 0;

    // Calls fn in ctx's thread after interval, once or every interval. The timer
    // also stops when ctx is destroyed.
    virtual std::unique_ptr<Timer> schedule(Millis interval, bool repeating, QObject *ctx,
                                            std::function<void()> fn) = 0;

    // A one-shot delay that needs no handle: fn runs once after interval unless
    // ctx is gone by then.
    virtual void callAfter(Millis interval, QObject *ctx, std::function<void()> fn) = 0;

    // Suspends for interval. Returns false when the token was cancelled first.
    QCoro::Task<bool> sleepFor(Millis interval, CancelToken token = {});

    static Clock &instance();
    // Installs a clock for the whole process (tests); nullptr restores the system clock.
    static void setInstance(Clock *clock);
};

// The real clock: QTimer and the system time.
class SystemClock : public Clock
{
public:
    qint64 monotonicMs() const override;
    QDateTime nowUtc() const override;
    std::unique_ptr<Timer> schedule(Millis interval, bool repeating, QObject *ctx,
                                    std::function<void()> fn) override;
    void callAfter(Millis interval, QObject *ctx, std::function<void()> fn) override;
};

} // namespace norvel::platform
