#include "platform/Paths.h"

#include <QDir>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSysInfo>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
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
    return runtimeFallback(caches(), QStringLiteral("/tmp"));
}

QString runtimeFallback(const QString &cacheFolder, const QString &tmpFolder)
{
    // A name in /tmp can be taken first by any user, so the folder lives in
    // the user's own cache. A home may be shared between machines, and a
    // program's lock and socket are of one machine: the name carries the host.
    const QString host = QSysInfo::machineHostName().remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9.-]")));
    const QString own = cacheFolder + QStringLiteral("/runtime-") + (host.isEmpty() ? QStringLiteral("host") : host);
    // A socket's path is short (maxSocketPathBytes): the folder leaves room
    // for the ones made below it, else /tmp serves where its name is still ours.
    constexpr qsizetype kSocketRoom = 40;
    const QString shared = tmpFolder + QStringLiteral("/norvel-runtime-%1").arg(::getuid());
    if (QFile::encodeName(own).size() + kSocketRoom > maxSocketPathBytes && ensurePrivateDir(shared))
        return shared;
    // Where neither serves, the folder's users find out and say so.
    ensurePrivateDir(own);
    return own;
}

QString namedPrivateFolder(const QString &nameFile)
{
    QFile file(nameFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString folder = QFile::decodeName(file.read(4096).trimmed());
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return {};
    // Opened without following a link, and checked as opened.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st {};
    const bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
    ::close(fd);
    return ours ? folder : QString();
}

QString shortPrivateFolder(const QString &nameFile, const QString &tmpFolder)
{
    const QString named = namedPrivateFolder(nameFile);
    if (!named.isEmpty())
        return named;
    // A name no other user can have taken first: mkdtemp makes it, 0700.
    QByteArray pattern = QFile::encodeName(tmpFolder + QStringLiteral("/norvel-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        return {};
    const QString folder = QFile::decodeName(pattern);
    QSaveFile file(nameFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(pattern + '\n') != pattern.size() + 1 || !file.commit()) {
        ::rmdir(pattern.constData());
        return {};
    }
    return folder;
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

bool ensurePrivateDir(const QString &path)
{
    const QString parent = QFileInfo(QDir::cleanPath(path)).path();
    if (!ensureDir(parent))
        return false;
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // Opened without following a link, and checked as opened: what is
    // checked is what is used.
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
                      && ((st.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return ours;
}

} // namespace norvel::platform::Paths
