#include "platform/GlobalHotkeys.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/linux/X11GlobalHotkeys.h"

#include <QCoreApplication>
#include <QPointer>

namespace norvel::platform {
namespace {

// Without an X display nothing can be grabbed: every registration fails, and
// the reason is said once.
class UnavailableGlobalHotkeys final : public GlobalHotkeys
{
public:
    using GlobalHotkeys::GlobalHotkeys;

    Registration add(KeyCombination, Repeat, std::function<void()>) override
    {
        if (!m_told) {
            m_told = true;
            nlog(QStringLiteral("[Hotkey] no X11 display (DISPLAY unset or unreachable): "
                                "global shortcuts are not available"));
        }
        return {0, statusNoDisplay};
    }
    void remove(Id) override {}
    void setSuspended(bool suspended) override { m_suspended = suspended; }
    bool isSuspended() const override { return m_suspended; }
    bool isTakenKeyDown() const override { return false; }

private:
    bool m_told = false;
    bool m_suspended = false;
};

// How often a held key is looked at, and how long the focused program then
// gets to take its focus back from the grab.
constexpr Millis keyUpPoll{10};
constexpr Millis refocus{50};

QPointer<GlobalHotkeys> &sharedInstance()
{
    static QPointer<GlobalHotkeys> instance;
    return instance;
}

} // namespace

GlobalHotkeys &GlobalHotkeys::shared()
{
    auto &instance = sharedInstance();
    if (!instance) {
        // Owned by the application, so the grabs end with it.
        if (auto x11 = X11GlobalHotkeys::open(QCoreApplication::instance()))
            instance = x11.release();
        else
            instance = new UnavailableGlobalHotkeys(QCoreApplication::instance());
    }
    return *instance;
}

QCoro::Task<bool> GlobalHotkeys::waitUntilTakenKeysUp(Millis limit)
{
    const QPointer<GlobalHotkeys> keys = &shared();
    if (!keys->isTakenKeyDown())
        co_return true;
    auto &clock = Clock::instance();
    const qint64 deadline = clock.monotonicMs() + limit.count();
    while (keys && keys->isTakenKeyDown()) {
        if (clock.monotonicMs() >= deadline)
            co_return false;
        auto poll = clock.sleepFor(keyUpPoll);
        co_await std::move(poll);
    }
    auto settle = clock.sleepFor(refocus);
    co_await std::move(settle);
    co_return true;
}

} // namespace norvel::platform
