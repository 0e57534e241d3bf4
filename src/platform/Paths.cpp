#include "platform/Paths.h"

#include <QDir>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace norvel::platform::Paths {
namespace {
QString xdg(const char *var, const QString &fallbackBelowHome)
{
    const QString v = qEnvironmentVariable(var);
    // The XDG rules ignore a relative value.
    if (!v.isEmpty() && QDir::isAbsolutePath(v))
        return QDir::cleanPath(v);
    return QDir::cleanPath(home() + QLatin1Char('/') + fallbackBelowHome);
}
} // namespace

QString home()
{
    const QString h = qEnvironmentVariable("HOME");
    return h.isEmpty() ? QDir::homePath() : QDir::cleanPath(h);
}

QString documents()
{
    const QString d = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return d.isEmpty() ? home() + QStringLiteral("/Documents") : d;
}

QString applicationSupport() { return xdg("XDG_DATA_HOME", QStringLiteral(".local/share")) + QStringLiteral("/Norvel"); }
QString caches() { return xdg("XDG_CACHE_HOME", QStringLiteral(".cache")) + QStringLiteral("/norvel"); }
QString configRoot() { return xdg("XDG_CONFIG_HOME", QStringLiteral(".config")); }
QString config() { return configRoot() + QStringLiteral("/norvel"); }

QString runtime()
{
    const QString r = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!r.isEmpty() && QDir::isAbsolutePath(r))
        return r;
    const QString fallback = QStringLiteral("/tmp/norvel-runtime-%1").arg(::getuid());
    ensureDir(fallback);
    return fallback;
}

bool ensureDir(const QString &path)
{
    QDir dir(path);
    if (dir.exists())
        return true;
    const QString parent = QFileInfo(QDir::cleanPath(path)).path();
    if (parent != path && !ensureDir(parent))
        return false;
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0 || QDir(path).exists();
}

} // namespace norvel::platform::Paths
