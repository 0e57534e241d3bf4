#include "DesktopLaunchers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <tuple>

using namespace norvel::test;

namespace {

QString entryExec(const QString &entry)
{
    QFile file(QDir::homePath() + QStringLiteral("/.local/share/applications/") + entry);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n'))
        if (line.startsWith(QLatin1String("Exec=")))
            return line.mid(5);
    return {};
}

// Stand-ins for norvel and norvel-share in folder, both writing down their
// arguments into folder's "record", registered as scripts/run registers them.
Finished registerRecorders(const QString &folder, const QProcessEnvironment &env)
{
    EXPECT_TRUE(QDir().mkpath(folder));
    for (const char *program : {"/norvel", "/norvel-share"})
        writeRecorder(folder + QLatin1String(program), folder + QStringLiteral("/record"));
    return registerForUser(folder + QStringLiteral("/norvel"), folder + QStringLiteral("/norvel-share"), env);
}

QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

} // namespace

// The entries `scripts/run` writes for its user, used as a browser uses
// them: Chromium hands the sign-in callback to xdg-open, which on a window
// manager's session runs the entry's first word literally, quotes and all.
// Paths that need no quotes are written as they are (as `cmake --install`
// writes them); a path that needs quotes is named through a link of a plain
// path. Either way the callback reaches the program.
TEST(UserDesktopEntriesTest, TheBrowsersXdgOpenReachesTheRegisteredProgram)
{
    const QString tmp = qEnvironmentVariable("NORVEL_TEST_TMP");
    ASSERT_FALSE(tmp.isEmpty());
    struct Row
    {
        const char *why;
        QString folder;
        bool namedAsItIs;
    };
    const Row rows[] = {
        {"a plain path", QStringLiteral("build-release"), true},
        {"a blank in the path", QStringLiteral("my projects/build"), false},
        {"quotes, a dollar and a percent in the path", QStringLiteral("it's \"$HOME\" 100%"), false},
    };
    const QString link = QStringLiteral("norvel://auth?token=id-token&expires_at=1&user_id=u&refresh_token=r");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        const QString folder = tmp + u'/' + row.folder;
        const QString record = folder + QStringLiteral("/record");
        const QString norvel = folder + QStringLiteral("/norvel");
        const QString share = folder + QStringLiteral("/norvel-share");
        const QProcessEnvironment env = genericDesktop();
        const Finished registered = registerRecorders(folder, env);
        ASSERT_TRUE(registered.ok) << registered.output.toStdString();

        for (const auto &[entry, program, codes] : {std::tuple{"com.quillmar.norvel.mac.desktop", norvel, " %u"},
                                                    std::tuple{"norvel-share.desktop", share, " %U"}}) {
            SCOPED_TRACE(entry);
            const QString exec = entryExec(QString::fromLatin1(entry));
            ASSERT_TRUE(exec.endsWith(QLatin1String(codes))) << exec.toStdString();
            const QString named = exec.chopped(int(qstrlen(codes)));
            EXPECT_FALSE(named.contains(u'"')) << exec.toStdString();
            if (row.namedAsItIs) {
                EXPECT_EQ(named.toStdString(), program.toStdString());
            }
            EXPECT_EQ(canonical(named).toStdString(), canonical(program).toStdString());
            const Finished valid = runToEnd(
                QStringLiteral("desktop-file-validate"),
                {QDir::homePath() + QStringLiteral("/.local/share/applications/") + QString::fromLatin1(entry)}, env);
            EXPECT_TRUE(valid.ok) << valid.output.toStdString();
        }

        QFile::remove(record);
        const Finished opened = runToEnd(QStringLiteral("xdg-open"), {link}, env);
        EXPECT_TRUE(opened.ok) << opened.output.toStdString();
        QFile got(record);
        EXPECT_TRUE(got.open(QIODevice::ReadOnly));
        EXPECT_EQ(got.readAll().toStdString(), link.toStdString() + '\n');
    }
}

// Where even the link's folder needs quotes (a home folder with a blank),
// the entries are written quoted all the same, and the user is told why a
// browser's sign-in may not reach Norvel.
TEST(UserDesktopEntriesTest, SaysWhenNoPlainPathCanNameTheProgram)
{
    const QString data = QDir::homePath() + QStringLiteral("/my data");
    QProcessEnvironment env = genericDesktop();
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    const QString folder = QDir::homePath() + QStringLiteral("/my build");
    const Finished registered = registerRecorders(folder, env);
    ASSERT_TRUE(registered.ok) << registered.output.toStdString();
    EXPECT_TRUE(registered.output.contains(QLatin1String("xdg-open"))) << registered.output.toStdString();
    QFile entry(data + QStringLiteral("/applications/com.quillmar.norvel.mac.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(entry.readAll()).contains(QStringLiteral("Exec=\"%1/norvel\" %u").arg(folder)));
}

// Registering Norvel never changes which program opens text files: the
// system's editor stays the default of xdg-mime and GIO, and opens them.
TEST(UserDesktopEntriesTest, TextFilesKeepTheirEditor)
{
    const QString system = QDir::homePath() + QStringLiteral("/system-share");
    const QString editorRecord = QDir::homePath() + QStringLiteral("/editor-record");
    installStandInEditor(system, editorRecord);
    const QProcessEnvironment env = genericDesktop(system + QStringLiteral(":/usr/share"));
    const Finished registered = registerRecorders(QDir::homePath() + QStringLiteral("/build"), env);
    ASSERT_TRUE(registered.ok) << registered.output.toStdString();
    expectTextFilesKeepTheirEditor(env, editorRecord);
}
