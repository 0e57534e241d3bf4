#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace norvel::platform {

// The freedesktop application interface on the session bus, under the
// program's well-known name. Launchers that activate desktop entries over
// D-Bus (GIO's: `gio open`, browsers that open links through GIO) call Open()
// with the sign-in callback instead of running the entry's command line, where
// every local user could read the callback's tokens. When no Norvel runs, the
// bus starts one from its service file and then delivers the call to it.
class ApplicationBus : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    // The desktop entry's id without ".desktop", which is also the bus name.
    static constexpr const char *applicationId = "com.quillmar.norvel.mac";
    // Most links one Open() call may carry; a launcher sends one.
    static constexpr int maxUris = 8;

    explicit ApplicationBus(QObject *parent = nullptr);

    // "/com/quillmar/norvel/mac": the name with dots as slashes, '-' as '_'.
    static QString objectPath();

    // Exports the interface and takes the name. False, with a log line,
    // when there is no session bus or the name is taken.
    bool registerOnSessionBus();

public Q_SLOTS:
    Q_SCRIPTABLE void Activate(const QVariantMap &platformData);
    Q_SCRIPTABLE void Open(const QStringList &uris, const QVariantMap &platformData);
    Q_SCRIPTABLE void ActivateAction(const QString &name, const QVariantList &parameter,
                                     const QVariantMap &platformData);

Q_SIGNALS:
    void urlOpened(const QString &url);

private:
    bool callerIsThisUser();
};

} // namespace norvel::platform
