#include "shell/PermissionMonitor.h"

#include "platform/Accessibility.h"
#include "platform/Clock.h"

#include <QGuiApplication>
#include <QPointer>

namespace norvel {

PermissionMonitor::PermissionMonitor(Probe probe, QObject *parent)
    : QObject(parent), m_probe(probe ? std::move(probe) : Probe(&platform::Accessibility::isProcessTrusted))
{
    m_hasAccessibility = m_probe();
    observeActivation();
    if (!m_hasAccessibility)
        startPolling();
}

PermissionMonitor::~PermissionMonitor() = default;

void PermissionMonitor::observeActivation()
{
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                refreshLater();
        });
    }
}

void PermissionMonitor::startPolling()
{
    m_pollTimer.reset();
    m_pollTimer =
        platform::Clock::instance().schedule(platform::Millis(pollIntervalMs), true, this, [this] { refreshLater(); });
}

void PermissionMonitor::refreshLater()
{
    // A main-thread task of its own, after the notice that asked for it.
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<PermissionMonitor>(this)] {
            if (self)
                self->refresh();
        },
        Qt::QueuedConnection);
}

void PermissionMonitor::refresh()
{
    const bool trusted = m_probe();
    if (trusted != m_hasAccessibility) {
        m_hasAccessibility = trusted;
        Q_EMIT hasAccessibilityChanged(trusted);
    }
    if (trusted)
        m_pollTimer.reset();
    else if (!m_pollTimer)
        startPolling();
}

} // namespace norvel
