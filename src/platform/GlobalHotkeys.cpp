#include "platform/GlobalHotkeys.h"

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

private:
    bool m_told = false;
    bool m_suspended = false;
};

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

} // namespace norvel::platform
