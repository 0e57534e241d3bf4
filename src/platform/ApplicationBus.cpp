#include "platform/ApplicationBus.h"

#include "platform/Log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusReply>

#include <unistd.h>

namespace norvel::platform {

ApplicationBus::ApplicationBus(QObject *parent) : QObject(parent) {}

QString ApplicationBus::objectPath()
{
    QString path = QStringLiteral("/") + QLatin1String(applicationId);
    path.replace(u'.', u'/');
    path.replace(u'-', u'_');
    return path;
}

bool ApplicationBus::registerOnSessionBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        nlog(QStringLiteral("[Norvel] oturum veri yolu yok, bağlantılar yalnızca komut satırından gelir"));
        return false;
    }
    if (!bus.registerObject(objectPath(), this, QDBusConnection::ExportScriptableSlots)) {
        nlog(QStringLiteral("[Norvel] oturum veri yolunda nesne kaydedilemedi"));
        return false;
    }
    // Another Norvel of this user holds the name only while it runs, and then
    // it holds the single-instance lock too: a taken name is not waited for.
    if (!bus.registerService(QLatin1String(applicationId))) {
        nlog(QStringLiteral("[Norvel] oturum veri yolunda ad alınamadı: ") + bus.lastError().message());
        bus.unregisterObject(objectPath());
        return false;
    }
    return true;
}

bool ApplicationBus::callerIsThisUser()
{
    if (!calledFromDBus())
        return false;
    // The session bus lets in only its own user; its configuration is not
    // ours to trust, so the caller is asked for all the same.
    const QDBusConnectionInterface *bus = connection().interface();
    const QDBusReply<uint> uid = bus ? bus->serviceUid(message().service()) : QDBusReply<uint>();
    if (uid.isValid() && uid.value() == ::getuid())
        return true;
    nlog(QStringLiteral("[Norvel] başka kullanıcıdan gelen veri yolu çağrısı reddedildi"));
    sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not the session's user"));
    return false;
}

void ApplicationBus::Activate(const QVariantMap &)
{
    // As a second plain start: the running Norvel goes on as it is.
    callerIsThisUser();
}

void ApplicationBus::Open(const QStringList &uris, const QVariantMap &)
{
    if (!callerIsThisUser())
        return;
    if (uris.size() > maxUris) {
        nlog(QStringLiteral("[Norvel] veri yolundan gelen adresler geçersiz, alınmadı"));
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("too many URIs"));
        return;
    }
    for (const QString &uri : uris)
        Q_EMIT urlOpened(uri);
}

void ApplicationBus::ActivateAction(const QString &, const QVariantList &, const QVariantMap &)
{
    if (callerIsThisUser())
        sendErrorReply(QDBusError::NotSupported, QStringLiteral("Norvel has no actions"));
}

} // namespace norvel::platform
