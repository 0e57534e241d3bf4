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
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        finished.output = QStringLiteral("%1 did not end: %2").arg(program, process.errorString());
        return finished;
    }
    finished.exitCode = process.exitCode();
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
    if (!dataDirs.isEmpty())
        env.insert(QStringLiteral("XDG_DATA_DIRS"), dataDirs);
    return env;
}

void writeRecorder(const QString &program, const QString &recordFile)
{
    QString quoted = recordFile;
    quoted.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >>'" + quoted.toUtf8() + "'\n");
    script.close();
    ASSERT_TRUE(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
}

Finished registerForUser(const QString &norvel, const QString &norvelShare, const QProcessEnvironment &env)
{
    return runToEnd(QStringLiteral(NORVEL_CMAKE_COMMAND),
                    {QStringLiteral("-DNORVEL_PROGRAM=") + norvel,
                     QStringLiteral("-DNORVEL_SHARE_PROGRAM=") + norvelShare, QStringLiteral("-P"),
                     QStringLiteral(NORVEL_SOURCE_DIR "/packaging/RegisterForUser.cmake")},
                    env);
}

} // namespace norvel::test
