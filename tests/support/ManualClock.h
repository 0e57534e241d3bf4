#pragma once

#include "platform/Clock.h"

#include <QPointer>

#include <list>

namespace norvel::test {

// A clock that moves only when the test says so. Installing it makes it the
// process's clock until it is destroyed. advance() fires due timers in time
// order, letting the event loop run after each so resumed coroutines go on.
class ManualClock final : public platform::Clock
{
public:
    explicit ManualClock(bool install = true);
    ~ManualClock() override;

    qint64 monotonicMs() const override { return m_now; }
    QDateTime nowUtc() const override { return m_epoch.addMSecs(m_now); }
    std::unique_ptr<platform::Timer> schedule(platform::Millis interval, bool repeating, QObject *ctx,
                                              std::function<void()> fn) override;
    void callAfter(platform::Millis interval, QObject *ctx, std::function<void()> fn) override;

    void advance(platform::Millis by);
    void advanceMs(qint64 ms) { advance(platform::Millis(ms)); }
    // Moves the clock on by `by` at once, as a process that got no CPU for
    // that long sees it: each timer due by then fires once, late, at the new
    // time (a repeating one then runs on from there). A timer a callback
    // starts meanwhile waits for the next step.
    void jump(platform::Millis by);
    // Active timers (one-shot and repeating) still waiting.
    int pendingTimers() const;
    // The same, of that interval only (a poll's sleep, say).
    int pendingTimers(platform::Millis interval) const;
    void setWallEpoch(const QDateTime &epoch) { m_epoch = epoch; }

    struct Entry
    {
        qint64 due = 0;
        qint64 interval = 0;
        bool repeating = false;
        bool active = true;
        QPointer<QObject> ctx;
        std::function<void()> fn;
    };

private:
    qint64 m_now = 0;
    QDateTime m_epoch;
    bool m_installed = false;
    std::list<std::shared_ptr<Entry>> m_entries;
};

} // namespace norvel::test
