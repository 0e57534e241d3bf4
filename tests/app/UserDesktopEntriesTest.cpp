#include "DesktopLaunchers.h"
#include "InstalledPrograms.h"

#include "support/TestUtil.h"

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

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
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

// The README's way from `scripts/run` to an installed Norvel: `scripts/run
// --unregister` takes back what scripts/run registered, and nothing of the
// user's else; then the installed programs are the ones the desktop starts
// for a browser's norvel: link (xdg-open) and GIO's default names, also once
// the clone's build is deleted.
TEST(UserDesktopEntriesTest, UnregisteringHandsTheLinksToTheInstalledNorvel)
{
    const QString tmp = qEnvironmentVariable("NORVEL_TEST_TMP");
    ASSERT_FALSE(tmp.isEmpty());
    const QString clone = tmp + QStringLiteral("/clone");
    makeClone(clone);
    const QString norvel = clone + QStringLiteral("/build-release/src/app/norvel");
    const QString share = clone + QStringLiteral("/build-release/src/share/norvel-share");
    const QString cloneRecord = tmp + QStringLiteral("/clone-record");
    writeRecorder(norvel, cloneRecord);
    writeRecorder(share, cloneRecord);

    // The user's own files that scripts/run did not write.
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    const QString mimeapps = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/mimeapps.list");
    writeFile(mimeapps, "[Default Applications]\ntext/plain=text-editor.desktop\n\n"
                        "[Added Associations]\nx-scheme-handler/mailto=mailer.desktop;\n");
    const QString otherEntry = data + QStringLiteral("/applications/mailer.desktop");
    writeFile(otherEntry, "[Desktop Entry]\nType=Application\nName=Mailer\nExec=mailer %u\n");
    const QString otherService = data + QStringLiteral("/dbus-1/services/org.example.Mailer.service");
    writeFile(otherService, "[D-BUS Service]\nName=org.example.Mailer\nExec=/usr/bin/mailer\n");

    const QString prefix = QDir::homePath() + QStringLiteral("/prefix");
    const QProcessEnvironment env = genericDesktop(prefix + QStringLiteral("/share:/usr/share"));
    const Finished registered = registerForUser(norvel, share, env);
    ASSERT_TRUE(registered.ok) << registered.output.toStdString();
    const QString link = QStringLiteral("norvel://auth?token=id-token&expires_at=1&user_id=u&refresh_token=r");
    const Finished toClone = runToEnd(QStringLiteral("xdg-open"), {link}, env);
    ASSERT_TRUE(toClone.ok) << toClone.output.toStdString();
    ASSERT_EQ(readAll(cloneRecord).toStdString(), link.toStdString() + '\n');

    const Finished unregistered =
        runToEnd(clone + QStringLiteral("/scripts/run"), {QStringLiteral("--unregister")}, env);
    ASSERT_TRUE(unregistered.ok) << unregistered.output.toStdString();
    for (const char *gone :
         {"/applications/com.quillmar.norvel.mac.desktop", "/applications/norvel-share.desktop",
          "/dbus-1/services/com.quillmar.norvel.mac.service", "/icons/hicolor/scalable/apps/norvel.svg"}) {
        EXPECT_FALSE(QFileInfo::exists(data + QLatin1String(gone))) << gone;
        EXPECT_TRUE(unregistered.output.contains(data + QLatin1String(gone))) << unregistered.output.toStdString();
    }
    EXPECT_EQ(readAll(mimeapps).toStdString(), "[Default Applications]\ntext/plain=text-editor.desktop\n\n"
                                               "[Added Associations]\nx-scheme-handler/mailto=mailer.desktop;\n");
    EXPECT_TRUE(QFileInfo::exists(otherEntry));
    EXPECT_TRUE(QFileInfo::exists(otherService));
    EXPECT_TRUE(QFileInfo::exists(norvel));
    // Run again, it finds nothing of its own and says so.
    const Finished again = runToEnd(clone + QStringLiteral("/scripts/run"), {QStringLiteral("--unregister")}, env);
    EXPECT_TRUE(again.ok) << again.output.toStdString();
    EXPECT_TRUE(again.output.contains(QLatin1String("Nothing of"))) << again.output.toStdString();

    const InstalledPrograms installed(prefix);
    ASSERT_TRUE(installed.ok()) << installed.output().toStdString();
    // The installed program, as the entries name it, writes down what it is given.
    const QString installedRecord = tmp + QStringLiteral("/installed-record");
    ASSERT_TRUE(QFile::remove(installed.norvel()));
    writeRecorder(installed.norvel(), installedRecord);

    for (const bool cloneDeleted : {false, true}) {
        SCOPED_TRACE(cloneDeleted ? "the clone deleted" : "the clone still there");
        if (cloneDeleted) {
            ASSERT_TRUE(QDir(clone).removeRecursively());
        }
        QFile::remove(cloneRecord);
        QFile::remove(installedRecord);
        const Finished opened = runToEnd(QStringLiteral("xdg-open"), {link}, env);
        EXPECT_TRUE(opened.ok) << opened.output.toStdString();
        EXPECT_EQ(readAll(installedRecord).toStdString(), link.toStdString() + '\n');
        EXPECT_FALSE(QFileInfo::exists(cloneRecord));
        const Finished gio =
            runToEnd(QStringLiteral("gio"), {QStringLiteral("mime"), QStringLiteral("x-scheme-handler/norvel")}, env);
        EXPECT_TRUE(gio.output.section(u'\n', 0, 0).endsWith(QLatin1String(": com.quillmar.norvel.mac.desktop")))
            << gio.output.toStdString();
        // The only entry of that name is the installed one.
        EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/applications/com.quillmar.norvel.mac.desktop")));
    }
}

// Where another Norvel is installed, registering says which one the desktop
// starts: the user's own entries come first.
TEST(UserDesktopEntriesTest, SaysWhichNorvelTheDesktopStartsWhereOneIsInstalled)
{
    const QString home = QDir::homePath();
    const QString folder = home + QStringLiteral("/build");
    const QString norvel = folder + QStringLiteral("/norvel");
    const QByteArray installedEntry = "[Desktop Entry]\nType=Application\nName=Norvel\nExec=/opt/norvel/bin/norvel "
                                      "%u\nMimeType=x-scheme-handler/norvel;\n";
    struct Row
    {
        const char *why;
        QString installedIn; // the share folder of the installed Norvel
        const char *says;
    };
    const Row rows[] = {
        {"nothing installed", {}, nullptr},
        {"installed into a prefix the desktop reads", home + QStringLiteral("/prefix/share"),
         "Norvel is also installed (/opt/norvel/bin/norvel)"},
        {"installed into the user's own folder", qEnvironmentVariable("XDG_DATA_HOME"),
         "started /opt/norvel/bin/norvel; they now start "},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        if (!row.installedIn.isEmpty())
            writeFile(row.installedIn + QStringLiteral("/applications/com.quillmar.norvel.mac.desktop"),
                      installedEntry);
        const Finished registered = registerRecorders(folder, genericDesktop(home + QStringLiteral("/prefix/share")));
        ASSERT_TRUE(registered.ok) << registered.output.toStdString();
        if (!row.says) {
            EXPECT_FALSE(registered.output.contains(QLatin1String("/opt/norvel"))) << registered.output.toStdString();
            continue;
        }
        EXPECT_TRUE(registered.output.contains(QLatin1String(row.says))) << registered.output.toStdString();
        EXPECT_TRUE(registered.output.contains(norvel)) << registered.output.toStdString();
        EXPECT_TRUE(registered.output.contains(QLatin1String("scripts/run --unregister")))
            << registered.output.toStdString();
        QDir(home + QStringLiteral("/prefix")).removeRecursively();
    }
}
