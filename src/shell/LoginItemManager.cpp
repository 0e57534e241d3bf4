#include "shell/LoginItemManager.h"

#include "platform/Paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace norvel::LoginItemManager {
namespace {

// One argument of an Exec line: quoted, with the characters the Desktop Entry
// rules reserve inside quotes escaped, then escaped once more as a string value.
// A "%" starts a field code anywhere on the line; a literal one is written "%%".
QString quotedExecArgument(const QString &argument)
{
    QString quoted;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return quoted;
}

} // namespace

QString entryPath() { return platform::Paths::configRoot() + QStringLiteral("/autostart/norvel.desktop"); }

QByteArray entryText(const QString &programPath)
{
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Norvel\n"
                                        "Exec=%1\n"
                                        "Icon=norvel\n"
                                        "Terminal=false\n"
                                        "NoDisplay=true\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(quotedExecArgument(programPath));
    return text.toUtf8();
}

Status status()
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return Status::notRegistered;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line == "Hidden=true")
            return Status::notRegistered;
    }
    return Status::enabled;
}

Status setEnabled(bool enabled)
{
    const QString path = entryPath();
    if (enabled) {
        const QString dir = QFileInfo(path).path();
        if (!platform::Paths::ensureDir(dir))
            throw MessageError(QStringLiteral("Başlangıç klasörü oluşturulamadı: %1").arg(dir));
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            throw MessageError(file.errorString());
        file.write(entryText(QCoreApplication::applicationFilePath()));
        if (!file.commit())
            throw MessageError(file.errorString());
    } else {
        QFile file(path);
        if (file.exists() && !file.remove())
            throw MessageError(file.errorString());
    }
    return status();
}

} // namespace norvel::LoginItemManager
