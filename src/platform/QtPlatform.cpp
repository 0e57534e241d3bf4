#include "platform/QtPlatform.h"

#include "platform/Log.h"

#include <QList>
#include <QString>

namespace norvel::platform {

QByteArray x11PlatformFor(const QByteArray &requested)
{
    // Qt tries the ";"-separated platforms in turn; each may carry options
    // after a ":" ("offscreen:enable_fonts").
    const QList<QByteArray> platforms = requested.split(';');
    bool keep = !requested.trimmed().isEmpty();
    for (const QByteArray &entry : platforms) {
        const QByteArray name = entry.split(':').constFirst().trimmed();
        if (name != "xcb" && name != "offscreen" && name != "minimal")
            keep = false;
    }
    return keep ? requested : QByteArrayLiteral("xcb");
}

void useX11Platform()
{
    const QByteArray requested = qgetenv("QT_QPA_PLATFORM");
    const QByteArray chosen = x11PlatformFor(requested);
    if (chosen == requested)
        return;
    if (!requested.isEmpty())
        nlog(QStringLiteral("[Norvel] QT_QPA_PLATFORM=") + QString::fromLocal8Bit(requested) +
             QStringLiteral(" yok sayıldı: Norvel X11 (xcb) ile çalışır"));
    qputenv("QT_QPA_PLATFORM", chosen);
}

} // namespace norvel::platform
