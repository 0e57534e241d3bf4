/*
 * Turns on the desktop's accessibility support over the session bus, and opens the desktop's
 * accessibility settings pane through DesktopSettings.
 */
#include "platform/AccessibilitySettings.h"

#include "platform/DesktopSettings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace norvel::platform::AccessibilitySettings {

void requestAccess()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus there is nothing to ask, so it returns silently.
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Set"));
    // Sets org.a11y.Status.IsEnabled to true. send() does not wait for a reply, so a refusal goes
    // unnoticed.
    call << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    bus.send(call);
}

bool openSettings() { return DesktopSettings::open(DesktopSettings::Pane::accessibility); }

} // namespace norvel::platform::AccessibilitySettings
