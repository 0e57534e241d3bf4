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
