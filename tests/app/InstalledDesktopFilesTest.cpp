#include "DesktopLaunchers.h"
#include "InstalledPrograms.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace norvel::test;

// `cmake --install` lays out what a package needs for the callback to reach
// norvel: the desktop entries, the icon and the bus's service file, naming
// the programs by their installed paths, quoted where a prefix needs it (a
// blank, a "$": escaped once in the service file, and once more as a
// desktop entry's string value).
TEST(InstalledDesktopFilesTest, NameTheInstalledPrograms)
{
    QTemporaryDir prefix(QDir::tempPath() + QStringLiteral("/norvel $prefix-XXXXXX"));
    ASSERT_TRUE(prefix.isValid());
    const InstalledPrograms installed(prefix.path());
    ASSERT_TRUE(installed.ok()) << installed.output().toStdString();
    const QString share = prefix.path() + QStringLiteral("/share/");
    auto quoted = [](QString path, const QString &escape) {
        path.replace(QStringLiteral("$"), escape + QStringLiteral("$"));
        return QString(QStringLiteral("\"") + path + QStringLiteral("\""));
    };

    struct Row
    {
        QString file;
        QString execLine;
    };
    const Row rows[] = {
        {QStringLiteral("applications/com.quillmar.norvel.mac.desktop"),
         QStringLiteral("Exec=%1 %u").arg(quoted(installed.norvel(), QStringLiteral("\\\\")))},
        {QStringLiteral("applications/norvel-share.desktop"),
         QStringLiteral("Exec=%1 %U").arg(quoted(installed.norvelShare(), QStringLiteral("\\\\")))},
        {QStringLiteral("dbus-1/services/com.quillmar.norvel.mac.service"),
         QStringLiteral("Exec=%1").arg(quoted(installed.norvel(), QStringLiteral("\\")))},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.file.toStdString());
        QFile file(share + row.file);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        EXPECT_TRUE(lines.contains(row.execLine)) << row.execLine.toStdString() << "\n"
                                                  << lines.join(u'\n').toStdString();
        if (row.file.endsWith(QLatin1String(".desktop"))) {
            QProcess validate;
            validate.setProcessChannelMode(QProcess::MergedChannels);
            validate.start(QStringLiteral("desktop-file-validate"), {file.fileName()});
            ASSERT_TRUE(validate.waitForFinished(10000));
            EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
        } else {
            EXPECT_TRUE(lines.contains(QStringLiteral("Name=com.quillmar.norvel.mac")));
        }
    }
    EXPECT_TRUE(QFile::exists(share + QStringLiteral("icons/hicolor/scalable/apps/norvel.svg")));
}

// Installed without DESTDIR, straight into a prefix, the link handler is
// found by GIO (which reads a folder's entries through its MIME cache), and
// text files keep the system's editor.
TEST(InstalledDesktopFilesTest, GioFindsTheLinkHandlerAndTextFilesKeepTheirEditor)
{
    const QString prefix = QDir::homePath() + QStringLiteral("/prefix");
    const InstalledPrograms installed(prefix);
    ASSERT_TRUE(installed.ok()) << installed.output().toStdString();
    const QString system = QDir::homePath() + QStringLiteral("/system-share");
    const QString editorRecord = QDir::homePath() + QStringLiteral("/editor-record");
    installStandInEditor(system, editorRecord);
    const QProcessEnvironment env =
        genericDesktop(prefix + QStringLiteral("/share:") + system + QStringLiteral(":/usr/share"));

    const Finished handler =
        runToEnd(QStringLiteral("gio"), {QStringLiteral("mime"), QStringLiteral("x-scheme-handler/norvel")}, env);
    EXPECT_TRUE(handler.output.section(u'\n', 0, 0).endsWith(QLatin1String(": com.quillmar.norvel.mac.desktop")))
        << handler.output.toStdString();
    expectTextFilesKeepTheirEditor(env, editorRecord);
}

// A package build (DESTDIR) leaves the MIME cache to the package's own
// triggers: neither the staging folder nor the folder the package will fill
// (here one where another install already stands) gets one.
TEST(InstalledDesktopFilesTest, APackageBuildWritesNoMimeCache)
{
    const QString stage = QDir::homePath() + QStringLiteral("/stage");
    const QString prefix = QDir::homePath() + QStringLiteral("/usr");
    const QString apps = QStringLiteral("/share/applications/");
    ASSERT_TRUE(QDir().mkpath(prefix + apps));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DESTDIR"), stage);
    const Finished install = runToEnd(
        QStringLiteral(NORVEL_CMAKE_COMMAND),
        {QStringLiteral("--install"), QStringLiteral(NORVEL_PROJECT_BINARY_DIR), QStringLiteral("--prefix"), prefix},
        env);
    ASSERT_TRUE(install.ok) << install.output.toStdString();
    EXPECT_TRUE(QFile::exists(stage + prefix + apps + QStringLiteral("com.quillmar.norvel.mac.desktop")));
    EXPECT_FALSE(QFile::exists(stage + prefix + apps + QStringLiteral("mimeinfo.cache")));
    EXPECT_FALSE(QFile::exists(prefix + apps + QStringLiteral("mimeinfo.cache")));
}

// Installs from one build into two prefixes at once (package builds may run
// side by side): each prefix's entries and service file name its own
// programs, whole.
TEST(InstalledDesktopFilesTest, TwoInstallsAtOnceNameTheirOwnPrograms)
{
    const QStringList files{QStringLiteral("applications/com.quillmar.norvel.mac.desktop"),
                            QStringLiteral("applications/norvel-share.desktop"),
                            QStringLiteral("dbus-1/services/com.quillmar.norvel.mac.service")};
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        QTemporaryDir prefixes[2];
        QProcess installs[2];
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(prefixes[i].isValid());
            installs[i].setProcessChannelMode(QProcess::MergedChannels);
            installs[i].start(QStringLiteral(NORVEL_CMAKE_COMMAND),
                              {QStringLiteral("--install"), QStringLiteral(NORVEL_PROJECT_BINARY_DIR),
                               QStringLiteral("--prefix"), prefixes[i].path()});
        }
        for (QProcess &install : installs) {
            ASSERT_TRUE(install.waitForFinished(120000));
            ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();
        }
        for (int i = 0; i < 2; ++i) {
            const QString bin = prefixes[i].path() + QStringLiteral("/" NORVEL_INSTALL_BINDIR);
            for (const QString &name : files) {
                SCOPED_TRACE(name.toStdString());
                QFile file(prefixes[i].path() + QStringLiteral("/share/") + name);
                ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                const QString text = QString::fromUtf8(file.readAll());
                EXPECT_TRUE(text.contains(QStringLiteral("Exec=") + bin + QStringLiteral("/norvel")) &&
                            !text.contains(prefixes[1 - i].path()))
                    << text.toStdString();
            }
        }
    }
}
