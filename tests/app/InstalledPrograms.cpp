/*
 * Installs the build with `cmake --install` into a given prefix, then answers where its programs
 * and media module lie there. The constructor installs once and records whether it worked, and the
 * path getters join the prefix with the configured bin and lib folders. The file also holds two
 * helpers: one puts a file in place as a package upgrade does, the other reads a running process's
 * mappings.
 */
#include "InstalledPrograms.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>

namespace norvel::test {

InstalledPrograms::InstalledPrograms(const QString &prefix) : m_prefix(prefix)
{
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(
        QStringLiteral(NORVEL_CMAKE_COMMAND),
        {QStringLiteral("--install"), QStringLiteral(NORVEL_PROJECT_BINARY_DIR), QStringLiteral("--prefix"), prefix});
    // A crash counts as failure even when its exit code reads 0; the wait gives up after two
    // minutes.
    m_ok = install.waitForFinished(120000) && install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0;
    m_output = QString::fromLocal8Bit(install.readAll());
    // The install must also leave an executable program and the module in place.
    m_ok = m_ok && QFileInfo(norvel()).isExecutable() && QFileInfo::exists(mediaModule());
}

QString InstalledPrograms::norvel() const
{
    return m_prefix + QStringLiteral("/" NORVEL_INSTALL_BINDIR "/norvel");
}

QString InstalledPrograms::norvelShare() const
{
    return m_prefix + QStringLiteral("/" NORVEL_INSTALL_BINDIR "/norvel-share");
}

QString InstalledPrograms::mediaModule() const
{
    return m_prefix + QStringLiteral("/" NORVEL_INSTALL_LIBDIR "/norvel/norvel-media.so");
}

bool InstalledPrograms::replaceByRename(const QString &installed, const QString &newFile)
{
    // The new copy sits in the same folder, so the rename stays on one file system and replaces
    // the old file in one step.
    const QString beside =
        QFileInfo(installed).dir().filePath(QStringLiteral(".upgrade-") + QFileInfo(installed).fileName());
    // QFile::copy will not overwrite, so a copy left by an earlier run is removed first.
    QFile::remove(beside);
    if (!QFile::copy(newFile, beside))
        return false;
    // QFile::rename would not replace an existing file.
    return std::rename(QFile::encodeName(beside).constData(), QFile::encodeName(installed).constData()) == 0;
}

QString mappedFiles(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    // A process that has gone, or whose maps cannot be read, gives an empty string.
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(maps.readAll());
}

} // namespace norvel::test
