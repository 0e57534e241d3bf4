#include "backend/Keychain.h"
#include "backend/StoredAuth.h"

#include "support/FakeWebService.h"
#include "support/TestUtil.h"

#include <QDateTime>
#include <QProcess>

#include <gtest/gtest.h>

using namespace norvel;
using namespace norvel::test;
using Answer = FakeWebService::Answer;

namespace {

// norvel-share as a desktop starts it: its own process with its own X
// window, the session read from the keyring, the loopback service as the web
// service.
class ShareProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(web.listen());
        web.route("POST", "/api/v1/translate",
                  Answer::json(200, R"({"text":"Hava güzel.","source_lang":"en","target_lang":"tr"})"));
        web.route("POST", "/api/v1/sentence/chunk",
                  Answer::json(200, R"({"sentence":"s","chunks":[{"text":"weather","type":"word","start":4,)"
                                    R"("end":11,"source":"llm"}],"cache_hit":false,"llm_used":true})"));
        Keychain::resetForTesting();
        Keychain::remove();
    }

    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
        Keychain::remove();
    }

    void signIn()
    {
        StoredAuth auth;
        auth.idToken = QStringLiteral("share-token");
        auth.userId = QStringLiteral("user-1");
        auth.expiresAt = QDateTime::currentDateTimeUtc().addSecs(3600);
        auth.refreshToken = QStringLiteral("refresh");
        ASSERT_TRUE(Keychain::save(auth.encode()));
    }

    void start(const QStringList &arguments, const QByteArray &standardInput = {})
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NORVEL_API_BASE"), web.origin());
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(NORVEL_SHARE_BINARY), arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
        if (arguments.isEmpty()) {
            process.write(standardInput);
            process.closeWriteChannel();
        }
    }

    // The share window is on the screen (its title is "Norvel").
    static bool windowShown()
    {
        QProcess tree;
        tree.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
        tree.waitForFinished(5000);
        return tree.readAllStandardOutput().contains("\"Norvel\"");
    }

    QList<FakeWebService::Request> requestsTo(const QString &path) const
    {
        QList<FakeWebService::Request> out;
        for (const auto &r : web.requests())
            if (r.path == path)
                out << r;
        return out;
    }

    FakeWebService web;
    QProcess process;
};

TEST_F(ShareProcessTest, TranslatesTheSharedTextWithTheStoredSession)
{
    struct Row
    {
        const char *why;
        QStringList arguments;
        QByteArray standardInput;
    };
    const Row rows[] = {
        {"arguments", {QStringLiteral("The"), QStringLiteral("weather is nice.")}, {}},
        {"standard input", {}, "  The weather is nice.\n"},
    };
    signIn();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        web.clearRequests();
        start(row.arguments, row.standardInput);
        ASSERT_TRUE(waitUntil([this] { return requestsTo(QStringLiteral("/api/v1/sentence/chunk")).size() == 1; },
                              20000));
        ASSERT_TRUE(waitUntil([this] { return requestsTo(QStringLiteral("/api/v1/translate")).size() == 1; }, 20000));
        const auto translate = requestsTo(QStringLiteral("/api/v1/translate")).first();
        EXPECT_EQ(translate.header("Authorization"), QByteArray("Bearer share-token"));
        EXPECT_TRUE(translate.body.contains(R"("text":"The weather is nice.")")) << translate.body.constData();
        EXPECT_TRUE(waitUntil(&ShareProcessTest::windowShown, 10000));
        process.kill();
        process.waitForFinished(5000);
    }
}

TEST_F(ShareProcessTest, SignedOutOrRefusedInputSendsNothing)
{
    struct Row
    {
        const char *why;
        bool signedIn;
        QStringList arguments;
        QByteArray standardInput;
    };
    const Row rows[] = {
        {"signed out", false, {QStringLiteral("The weather is nice.")}, {}},
        {"a link that is not http(s)", true, {QStringLiteral("javascript:alert(1)")}, {}},
        // More than a pipe holds at once: a short read must not pass for the whole.
        {"standard input over the size limit", true, {}, QByteArray("The weather is nice. ").repeated(4000)},
        {"standard input that is not text", true, {}, QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        if (row.signedIn)
            signIn();
        else
            Keychain::remove();
        web.clearRequests();
        start(row.arguments, row.standardInput);
        ASSERT_TRUE(waitUntil(&ShareProcessTest::windowShown, 20000));
        spin(500);
        EXPECT_TRUE(web.requests().isEmpty());
        process.kill();
        process.waitForFinished(5000);
    }
}

TEST(ShareDesktopEntryTest, EntriesValidate)
{
    for (const char *name : {"norvel.desktop", "norvel-share.desktop"}) {
        SCOPED_TRACE(name);
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(QStringLiteral("desktop-file-validate"),
                       {QStringLiteral(NORVEL_SOURCE_DIR "/packaging/") + QLatin1String(name)});
        ASSERT_TRUE(validate.waitForFinished(10000));
        EXPECT_EQ(validate.exitCode(), 0);
        EXPECT_EQ(validate.readAll(), QByteArray());
    }
}

} // namespace
