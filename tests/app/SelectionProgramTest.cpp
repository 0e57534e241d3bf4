/*
 * Fixture setup and teardown for the selection tests: SetUp points NORVEL_API_BASE at the fake web
 * service, empties the keychain, starts the helper program and waits until it prints "ready", then
 * collects every log line into logs and passes it on to onLog when that is set. TearDown unhooks
 * the log sink before killing the helper.
 */
#include "SelectionProgramTest.h"

#include "backend/Keychain.h"
#include "platform/Log.h"

#include <QProcessEnvironment>

namespace norvel::test {

void SelectionProgramTest::SetUp()
{
    ASSERT_TRUE(web.listen());
    apiBase.emplace("NORVEL_API_BASE", web.origin().toUtf8());
    Keychain::resetForTesting();
    Keychain::remove();

    // Connected before start, so output the helper prints at once is still gathered into printed.
    QObject::connect(&app, &QProcess::readyReadStandardOutput, [this] { printed += app.readAllStandardOutput(); });
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(SELECTION_APP), {QStringLiteral("Please copy me now"), QStringLiteral("7"), QStringLiteral("7")});
    ASSERT_TRUE(waitUntil([&] { return printed.contains("ready\n"); }));

    platform::Log::setSink([this](const QString &line) {
        logs << line;
        if (onLog)
            onLog(line);
    });
}

void SelectionProgramTest::TearDown()
{
    // Unhooked first so that no later log line reaches this fixture's logs or onLog.
    platform::Log::setSink(nullptr);
    app.kill();
    app.waitForFinished();
}

QList<FakeWebService::Request> SelectionProgramTest::requestsTo(const QString &path) const
{
    QList<FakeWebService::Request> found;
    // Matches the exact path only and keeps the order in which requests arrived.
    for (const auto &request : web.requests())
        if (request.path == path)
            found << request;
    return found;
}

} // namespace norvel::test
