#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace norvel {

namespace platform {
class Timer;
}

// Publishes whether reading the selection, the synthetic copy and the paste
// can work (on Linux: an X11 display with XTest). Re-checks when the
// application becomes active and, while the answer is no, every 1.5 s.
// Main thread only.
class PermissionMonitor : public QObject
{
    Q_OBJECT
public:
    using Probe = std::function<bool()>;
    static constexpr int pollIntervalMs = 1500;

    // The probe is the platform's trust check unless a test gives another.
    explicit PermissionMonitor(Probe probe = {}, QObject *parent = nullptr);
    ~PermissionMonitor() override;

    bool hasAccessibility() const { return m_hasAccessibility; }
    bool isPolling() const { return m_pollTimer != nullptr; }

    void refresh();

Q_SIGNALS:
    void hasAccessibilityChanged(bool trusted);

private:
    void observeActivation();
    void startPolling();
    void refreshLater();

    Probe m_probe;
    bool m_hasAccessibility = false;
    std::unique_ptr<platform::Timer> m_pollTimer;
};

} // namespace norvel
