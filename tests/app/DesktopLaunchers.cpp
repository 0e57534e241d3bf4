/*
 * Helpers for tests that check how the desktop's tools treat norvel's registration. runToEnd runs
 * a command with a time-out and collects its merged output. The other helpers build on it:
 * genericDesktop strips desktop-session variables from the environment, registerForUser runs the
 * packaging CMake script, and makeClone copies the project's scripts and packaging into a folder.
 * installStandInEditor writes a recorder script through writeRecorder, adds a desktop entry for it
 * and rebuilds the MIME cache. expectTextFilesKeepTheirEditor then reads that recorder's file to
 * see which program xdg-open and gio open actually started.
 */
#include "DesktopLaunchers.h"

#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace norvel::test {

Finished runToEnd(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Finished finished;
    // On time-out the process is killed and given 5 s to go; ok stays false, exitCode stays -1,
    // and output holds only the message.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        finished.output = QStringLiteral("%1 did not end: %2").arg(program, process.errorString());
        return finished;
    }
    finished.exitCode = process.exitCode();
    // A crash gives CrashExit, so ok is false even when exitCode reads 0.
    finished.ok = process.exitStatus() == QProcess::NormalExit && finished.exitCode == 0;
    finished.output = QString::fromLocal8Bit(process.readAll());
    return finished;
}

QProcessEnvironment genericDesktop(const QString &dataDirs)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name :
         {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION",
          "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "DESKTOP", "BROWSER"})
        env.remove(QString::fromLatin1(name));
    // An empty dataDirs keeps the inherited XDG_DATA_DIRS unchanged.
    if (!dataDirs.isEmpty())
        env.insert(QStringLiteral("XDG_DATA_DIRS"), dataDirs);
    return env;
}

void writeRecorder(const QString &program, const QString &recordFile)
{
    QString quoted = recordFile;
    // Shell single-quote escaping: each ' becomes '\'' (close, escaped quote, reopen), so /tmp/a'b
    // is written as '/tmp/a'\''b'.
    quoted.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // printf '%s\n' "$@" writes each argument on its own line, and >> appends, so several runs
    // pile up in the same file.
    script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >>'" + quoted.toUtf8() + "'\n");
    script.close();
    // On failure ASSERT_TRUE only returns from this function, so callers keep running unless they
    // check HasFatalFailure.
    ASSERT_TRUE(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
}

Finished registerForUser(const QString &norvel, const QString &norvelShare, const QProcessEnvironment &env)
{
    // cmake needs the -D definitions before -P for the script to see them.
    return runToEnd(QStringLiteral(NORVEL_CMAKE_COMMAND),
                    {QStringLiteral("-DNORVEL_PROGRAM=") + norvel,
                     QStringLiteral("-DNORVEL_SHARE_PROGRAM=") + norvelShare, QStringLiteral("-P"),
                     QStringLiteral(NORVEL_SOURCE_DIR "/packaging/RegisterForUser.cmake")},
                    env);
}

void makeClone(const QString &folder)
{
    for (const char *sub : {"/scripts", "/packaging", "/build-release/src/app", "/build-release/src/share"})
        ASSERT_TRUE(QDir().mkpath(folder + QLatin1String(sub)));
    const QString source = QStringLiteral(NORVEL_SOURCE_DIR);
    QStringList files = {QStringLiteral("scripts/run"), QStringLiteral("scripts/run-built")};
    // Only plain files directly in packaging are copied; subfolders are skipped.
    for (const QString &name : QDir(source + QStringLiteral("/packaging")).entryList(QDir::Files))
        files << QStringLiteral("packaging/") + name;
    for (const QString &file : files) {
        // Copies keep the permissions (the scripts' execute bits).
        ASSERT_TRUE(QFile::copy(source + u'/' + file, folder + u'/' + file)) << file.toStdString();
    }
}

void installStandInEditor(const QString &dataDir, const QString &recordFile)
{
    const QString apps = dataDir + QStringLiteral("/applications");
    ASSERT_TRUE(QDir().mkpath(apps));
    const QString program = dataDir + QStringLiteral("/text-editor");
    writeRecorder(program, recordFile);
    QFile entry(apps + QStringLiteral("/text-editor.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    // %F hands the files over as separate arguments, so the recorder writes one path per line.
    entry.write("[Desktop Entry]\nType=Application\nName=Text Editor\nExec=" + program.toUtf8() +
                " %F\nMimeType=text/plain;\n");
    entry.close();
    // Builds mimeinfo.cache in the applications folder, which the lookups for text/plain read.
    const Finished cache =
        runToEnd(QStringLiteral("update-desktop-database"), {apps}, QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(cache.ok) << cache.output.toStdString();
}

void expectTextFilesKeepTheirEditor(const QProcessEnvironment &env, const QString &editorRecord)
{
    const QString notes = QDir::home().filePath(QStringLiteral("notes.txt"));
    QFile file(notes);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("The weather is nice.\n");
    file.close();

    const Finished xdgMime =
        runToEnd(QStringLiteral("xdg-mime"),
                 {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("text/plain")}, env);
    EXPECT_EQ(xdgMime.output.trimmed().toStdString(), "text-editor.desktop");
    const Finished gio = runToEnd(QStringLiteral("gio"), {QStringLiteral("mime"), QStringLiteral("text/plain")}, env);
    // Only the first line of gio's report must name the entry, since later lines list other
    // registered programs.
    EXPECT_TRUE(gio.output.section(u'\n', 0, 0).contains(QLatin1String("text-editor.desktop")))
        << gio.output.toStdString();
    EXPECT_FALSE(gio.output.contains(QLatin1String("norvel"))) << gio.output.toStdString();

    for (const char *opener : {"xdg-open", "gio open"}) {
        SCOPED_TRACE(opener);
        // Removing the record first means the size check below sees only this opener's run.
        QFile::remove(editorRecord);
        // "gio open" splits into the program and its subcommand; takeFirst leaves "open" to go in
        // front of the file path.
        QStringList command = QString::fromLatin1(opener).split(u' ');
        const Finished opened = runToEnd(command.takeFirst(), command << notes, env);
        EXPECT_TRUE(opened.ok) << opened.output.toStdString();
        // gio open does not wait for the program it starts.
        EXPECT_TRUE(waitUntil([&] { return QFileInfo(editorRecord).size() > 0; }, 20000));
        QFile record(editorRecord);
        EXPECT_TRUE(record.open(QIODevice::ReadOnly));
        // Exactly one line, the file's path, shows the editor got the file once and no other
        // argument.
        EXPECT_EQ(record.readAll().toStdString(), notes.toStdString() + '\n');
    }
}

} // namespace norvel::test
