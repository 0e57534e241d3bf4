#include "support/ManualClock.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <limits>

namespace norvel::test {
namespace {
class ManualTimer final : public platform::Timer
{
public:
    explicit ManualTimer(std::shared_ptr<ManualClock::Entry> e) : m_entry(std::move(e)) {}
    ~ManualTimer() override { m_entry->active = false; }
    void stop() override { m_entry->active = false; }
    bool isActive() const override { return m_entry->active && m_entry->ctx; }

private:
    std::shared_ptr<ManualClock::Entry> m_entry;
};
// The system clock's timers are QTimers, whose interval is an int of
// milliseconds (about 24.8 days): a longer one would not fire when asked.
void expectSystemTimerCanHold(platform::Millis interval)
{
    EXPECT_LE(interval.count(), qint64(std::numeric_limits<int>::max()))
        << "a timer of the system clock cannot wait that long";
}
} // namespace

ManualClock::ManualClock(bool install)
    : m_epoch(QDateTime(QDate(2026, 12, 12), QTime(9, 0), Qt::UTC)), m_installed(install)
{
    if (install)
        platform::Clock::setInstance(this);
}

ManualClock::~ManualClock()
{
    for (auto &e : m_entries)
        e->fn = nullptr;
    if (m_installed)
        platform::Clock::setInstance(nullptr);
}

std::unique_ptr<platform::Timer> ManualClock::schedule(platform::Millis interval, bool repeating, QObject *ctx,
                                                       std::function<void()> fn)
{
    expectSystemTimerCanHold(interval);
    auto e = std::make_shared<Entry>();
    e->interval = std::max<qint64>(0, interval.count());
    e->due = m_now + e->interval;
    e->repeating = repeating;
    e->ctx = ctx;
    e->fn = std::move(fn);
    m_entries.push_back(e);
    return std::make_unique<ManualTimer>(e);
}

void ManualClock::callAfter(platform::Millis interval, QObject *ctx, std::function<void()> fn)
{
    auto e = std::make_shared<Entry>();
    e->interval = std::max<qint64>(0, interval.count());
    e->due = m_now + e->interval;
    e->ctx = ctx;
    e->fn = std::move(fn);
    m_entries.push_back(e);
}

void ManualClock::advance(platform::Millis by)
{
    const qint64 target = m_now + by.count();
    QCoreApplication::processEvents();
    for (;;) {
        m_entries.remove_if([](const auto &e) {
            const bool dead = !e->active || !e->ctx;
            if (dead)
                e->fn = nullptr; // a callback may hold its own timer
            return dead;
        });
        std::shared_ptr<Entry> next;
        for (const auto &e : m_entries)
            if (e->due <= target && (!next || e->due < next->due))
                next = e;
        if (!next)
            break;
        m_now = std::max(m_now, next->due);
        if (next->repeating)
            next->due += std::max<qint64>(1, next->interval);
        else
            next->active = false;
        auto fn = next->fn; // the callback may stop or replace its own timer
        fn();
        QCoreApplication::processEvents();
    }
    m_now = target;
    QCoreApplication::processEvents();
}

void ManualClock::jump(platform::Millis by)
{
    QCoreApplication::processEvents();
    m_now += by.count();
    std::list<std::shared_ptr<Entry>> due;
    for (const auto &e : m_entries)
        if (e->active && e->ctx && e->due <= m_now)
            due.push_back(e);
    for (const auto &e : due) {
        if (!e->active || !e->ctx)
            continue; // stopped by an earlier callback
        if (e->repeating)
            e->due = m_now + std::max<qint64>(1, e->interval);
        else
            e->active = false;
        auto fn = e->fn;
        fn();
        QCoreApplication::processEvents();
    }
}

int ManualClock::pendingTimers(platform::Millis interval) const
{
    int n = 0;
    for (const auto &e : m_entries)
        n += (e->active && e->ctx && e->interval == interval.count()) ? 1 : 0;
    return n;
}

int ManualClock::pendingTimers() const
{
    int n = 0;
    for (const auto &e : m_entries)
        n += (e->active && e->ctx) ? 1 : 0;
    return n;
}

} // namespace norvel::test
