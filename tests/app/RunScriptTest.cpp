// What `scripts/run` does once its build is there (scripts/run-built): it
// starts the local development service, registers the build's programs
// with that service's address and starts Norvel pointed at it. Here the
// build holds stand-ins for norvel and norvel-share that write down the
// service they were given, and the real development service.
#include "DesktopLaunchers.h"

#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace norvel::test;

namespace {

class RunScriptTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tmp.isEmpty());
        makeClone(clone);
        const QString devservice = build + QStringLiteral("/tests/support/devservice");
        ASSERT_TRUE(QDir().mkpath(devservice));
        ASSERT_TRUE(
            QFile::link(QStringLiteral(NORVEL_DEVSERVICE_BINARY), devservice + QStringLiteral("/norvel-devservice")));
        writeStandIn(build + QStringLiteral("/src/app/norvel"), norvelRecord);
        writeStandIn(build + QStringLiteral("/src/share/norvel-share"), shareRecord);
    }

    // A program that writes down the web service's address it was started
    // with, then its arguments, one a line, and ends.
    static void writeStandIn(const QString &program, const QString &record)
    {
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"api=$NORVEL_API_BASE\" \"web=$NORVEL_WEB_BASE\" \"$@\" >>'" +
                     record.toUtf8() + "'\n");
        script.close();
        ASSERT_TRUE(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
    }

    static QString readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // A port nothing listens on at the moment.
    static quint16 freePort()
    {
        QTcpServer server;
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        return server.serverPort();
    }

    Finished runBuilt(const QProcessEnvironment &env)
    {
        return runToEnd(clone + QStringLiteral("/scripts/run-built"), {build}, env);
    }

    static QProcessEnvironment desktop()
    {
        QProcessEnvironment env = genericDesktop();
        for (const char *name : {"NORVEL_API_BASE", "NORVEL_WEB_BASE", "NORVEL_DEVSERVICE_PORT"})
            env.remove(QLatin1String(name));
        return env;
    }

    const QString tmp = qEnvironmentVariable("NORVEL_TEST_TMP");
    const QString clone = tmp + QStringLiteral("/clone");
    const QString build = clone + QStringLiteral("/build-release");
    const QString norvelRecord = tmp + QStringLiteral("/norvel-record");
    const QString shareRecord = tmp + QStringLiteral("/share-record");
    const QString shareEntry =
        qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/norvel-share.desktop");
};

} // namespace

// The share entry reaches the web service the Norvel scripts/run started
// reaches: the development service, or the one NORVEL_API_BASE names. A
// file shared through the entry ("Open with", as GIO launches it) goes there.
TEST_F(RunScriptTest, TheShareEntryReachesTheServiceNorvelReaches)
{
    const QString notes = QDir::homePath() + QStringLiteral("/notes.txt");
    QFile file(notes);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("The weather is nice.\n");
    file.close();

    const quint16 port = freePort();
    const QString devOrigin = QStringLiteral("http://127.0.0.1:%1").arg(port);
    struct Row
    {
        const char *why;
        QString apiBase; // set in scripts/run's environment
        QString expectedApi;
        QString expectedWeb;
    };
    const Row rows[] = {
        {"the development service", {}, devOrigin, devOrigin},
        {"a service NORVEL_API_BASE names",
         QStringLiteral("http://127.0.0.1:9/api"),
         QStringLiteral("http://127.0.0.1:9/api"),
         {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        QFile::remove(norvelRecord);
        QFile::remove(shareRecord);
        QProcessEnvironment env = desktop();
        env.insert(QStringLiteral("NORVEL_DEVSERVICE_PORT"), QString::number(port));
        if (!row.apiBase.isEmpty())
            env.insert(QStringLiteral("NORVEL_API_BASE"), row.apiBase);
        const Finished run = runBuilt(env);
        ASSERT_TRUE(run.ok) << run.output.toStdString();
        EXPECT_EQ(run.output.contains(QLatin1String("LOCAL DEVELOPMENT SERVICE")), row.apiBase.isEmpty())
            << run.output.toStdString();
        const QString started = QStringLiteral("api=%1\nweb=%2\n").arg(row.expectedApi, row.expectedWeb);
        EXPECT_EQ(readAll(norvelRecord).toStdString(), started.toStdString());

        const Finished valid = runToEnd(QStringLiteral("desktop-file-validate"), {shareEntry}, env);
        EXPECT_TRUE(valid.ok) << valid.output.toStdString();
        const Finished launched = runToEnd(QStringLiteral("gio"), {QStringLiteral("launch"), shareEntry, notes}, env);
        EXPECT_TRUE(launched.ok) << launched.output.toStdString();
        // gio launch does not wait for the program it starts.
        EXPECT_TRUE(waitUntil([&] { return readAll(shareRecord).endsWith(QLatin1Char('\n')); }, 20000));
        EXPECT_EQ(readAll(shareRecord).toStdString(), QString(started + notes + QLatin1Char('\n')).toStdString());
    }
}

// With the development service's port taken by another program, scripts/run
// says why and starts no Norvel, which would be pointed at nothing: its
// sign-in page would not load.
TEST_F(RunScriptTest, APortTakenStopsItWithItsReason)
{
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    QProcessEnvironment env = desktop();
    env.insert(QStringLiteral("NORVEL_DEVSERVICE_PORT"), QString::number(other.serverPort()));
    const Finished run = runBuilt(env);
    EXPECT_FALSE(run.ok);
    EXPECT_TRUE(run.output.contains(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(other.serverPort())))
        << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QLatin1String("NORVEL_DEVSERVICE_PORT"))) << run.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(norvelRecord)) << readAll(norvelRecord).toStdString();
    EXPECT_FALSE(QFileInfo::exists(shareEntry));
}
