#include "platform/Clock.h"

#include <QElapsedTimer>
#include <QTimer>

namespace norvel::platform {
namespace {
Clock *g_clock = nullptr;

class QtTimer final : public Timer
{
public:
    QtTimer(Millis interval, bool repeating, QObject *ctx, std::function<void()> fn)
    {
        m_timer.setSingleShot(!repeating);
        m_timer.setInterval(int(interval.count()));
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, ctx, std::move(fn));
        m_timer.start();
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

// Resumes a sleeping coroutine when its timer fires or its token is cancelled.
class SleepWaiter : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void done();
};
} // namespace

Clock &Clock::instance()
{
    static SystemClock system;
    return g_clock ? *g_clock : system;
}

void Clock::setInstance(Clock *clock) { g_clock = clock; }


QCoro::Task<bool> Clock::sleepFor(Millis interval, CancelToken token)
{
    if (token.isCancelled())
        co_return false;
    auto waiter = std::make_unique<SleepWaiter>();
    bool fired = false;
    auto timer = schedule(interval, false, waiter.get(), [&fired, w = waiter.get()] {
        fired = true;
        Q_EMIT w->done();
    });
    auto conn = token.onCancel(waiter.get(), [w = waiter.get()] { Q_EMIT w->done(); });
    co_await qCoro(waiter.get(), &SleepWaiter::done);
    QObject::disconnect(conn);
    co_return fired && !token.isCancelled();
}

qint64 SystemClock::monotonicMs() const
{
    static QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

QDateTime SystemClock::nowUtc() const { return QDateTime::currentDateTimeUtc(); }

void SystemClock::callAfter(Millis interval, QObject *ctx, std::function<void()> fn)
{
    QTimer::singleShot(interval, Qt::PreciseTimer, ctx, std::move(fn));
}

std::unique_ptr<Timer> SystemClock::schedule(Millis interval, bool repeating, QObject *ctx,
                                             std::function<void()> fn)
{
    return std::make_unique<QtTimer>(interval, repeating, ctx, std::move(fn));
}

} // namespace norvel::platform

#include "Clock.moc"
