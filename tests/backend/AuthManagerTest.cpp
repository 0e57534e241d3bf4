#include "backend/AuthManager.h"
#include "backend/Constants.h"
#include "backend/Keychain.h"
#include "platform/Log.h"

#include "support/FakeWebService.h"
#include "support/ManualClock.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace norvel;
using test::FakeWebService;

namespace {

const QDateTime wallEpoch = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
constexpr auto apiKey = "AIzaTestKey-0123456789abcdefghijklmnopq";

std::string s(const QString &text) { return text.toStdString(); }

StoredAuth session(const char *token, qint64 expiresInSecs, std::optional<QString> refresh = QStringLiteral("r1"))
{
    return {QString::fromUtf8(token), wallEpoch.addSecs(expiresInSecs), QStringLiteral("old-user"),
            QStringLiteral("old@example.org"), std::move(refresh)};
}

// The identity provider's answer to a renewal of the session above.
FakeWebService::Answer renewedAnswer()
{
    return FakeWebService::Answer::json(200, R"({"id_token":"renewed","refresh_token":"r2","expires_in":"3600","user_id":"old-user"})");
}

std::optional<StoredAuth> storedSession()
{
    const auto bytes = Keychain::load();
    return bytes ? StoredAuth::decode(*bytes) : std::nullopt;
}

class AuthManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clock.setWallEpoch(wallEpoch);
        Keychain::resetForTesting();
        Keychain::remove();
        Constants::resetFirebaseApiKeyForTesting();
        ASSERT_TRUE(identity.listen());
        platform::Log::setSink([this](const QString &line) { logLines << line; });
    }
    void TearDown() override
    {
        platform::Log::setSink(nullptr);
        Constants::resetFirebaseApiKeyForTesting();
    }

    std::unique_ptr<AuthManager> manager()
    {
        return std::make_unique<AuthManager>(identity.origin(), [this](const QUrl &url) {
            opened << url;
            return true;
        });
    }

    void store(const StoredAuth &auth) { ASSERT_TRUE(Keychain::save(auth.encode())); }

    test::ManualClock clock;
    FakeWebService identity;
    test::ScopedEnv keyEnv{"NORVEL_FIREBASE_API_KEY", QByteArray(apiKey)};
    test::ScopedEnv webEnv{"NORVEL_WEB_BASE", QByteArray("https://web.example.org")};
    QList<QUrl> opened;
    QStringList logLines;
};

} // namespace

TEST(StoredAuthTest, JsonUsesTheReferenceDateAndOptionalKeys)
{
    StoredAuth full{QStringLiteral("t"), QDateTime(QDate(2001, 1, 1), QTime(0, 1, 40, 500), Qt::UTC),
                    QStringLiteral("u"), QStringLiteral("a@b.c"), QStringLiteral("r")};
    const auto json = nlohmann::json::parse(full.encode().toStdString());
    EXPECT_EQ(json, nlohmann::json::parse(R"({"idToken":"t","expiresAt":100.5,"userId":"u",
                                               "email":"a@b.c","refreshToken":"r"})"));
    EXPECT_EQ(StoredAuth::decode(full.encode()), full);

    StoredAuth bare = full;
    bare.email.reset();
    bare.refreshToken.reset();
    EXPECT_EQ(nlohmann::json::parse(bare.encode().toStdString()),
              nlohmann::json::parse(R"({"idToken":"t","expiresAt":100.5,"userId":"u"})"));

    const auto withNulls = StoredAuth::decode(
        R"({"userId":"u","expiresAt":100.5,"idToken":"t","email":null,"refreshToken":null,"extra":1})");
    EXPECT_EQ(withNulls, bare);

    for (const char *bad : {R"({"expiresAt":1,"userId":"u"})", R"({"idToken":"t","expiresAt":"1","userId":"u"})",
                            R"({"idToken":"t","expiresAt":1,"userId":null})", "not json", ""})
        EXPECT_FALSE(StoredAuth::decode(bad)) << bad;
}

TEST_F(AuthManagerTest, LoadsTheStoredSessionAndKeepsAnUnreadableItem)
{
    store(session("stored", 3600));
    EXPECT_EQ(manager()->auth(), session("stored", 3600));

    ASSERT_TRUE(Keychain::save("{\"idToken\":\"t\"}"));
    auto m = manager();
    EXPECT_FALSE(m->auth());
    EXPECT_FALSE(m->isAuthenticated());
    EXPECT_EQ(Keychain::load(), QByteArray("{\"idToken\":\"t\"}"));
    EXPECT_EQ(test::await(m->getValidToken()), std::nullopt);
}

TEST_F(AuthManagerTest, StartLoginOpensTheSignInPage)
{
    auto m = manager();
    EXPECT_FALSE(m->isSignInPending());
    m->startLogin();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].toString(QUrl::FullyEncoded),
              QStringLiteral("https://web.example.org/extension-auth?platform=mac&callback=norvel://auth"));
    EXPECT_TRUE(m->isSignInPending());

    test::ScopedEnv badWeb{"NORVEL_WEB_BASE", QByteArray("not a url")};
    auto other = manager();
    other->startLogin();
    EXPECT_EQ(opened.size(), 1);
    EXPECT_FALSE(other->isSignInPending());
}

TEST_F(AuthManagerTest, SignInPageFollowsTheLoopbackRule)
{
    const struct
    {
        const char *origin;
        bool opens;
    } cases[] = {
        {"http://web.example.org", false},
        {"http://10.0.0.2:3000", false},
        {"ftp://127.0.0.1", false},
        {"http://localhost:3000", true},
        {"http://127.0.0.1:3000", true},
        {"http://host.docker.internal:3000", true},
        {"https://web.example.org", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.origin);
        opened.clear();
        logLines.clear();
        test::ScopedEnv web{"NORVEL_WEB_BASE", QByteArray(c.origin)};
        auto m = manager();
        m->startLogin();
        EXPECT_EQ(opened.size(), c.opens ? 1 : 0);
        EXPECT_EQ(m->isSignInPending(), c.opens);
        if (!c.opens) {
            ASSERT_EQ(logLines.size(), 1);
            EXPECT_TRUE(logLines[0].startsWith(QStringLiteral("[Norvel] oturum açma sayfası açılmadı: ")));
            EXPECT_FALSE(logLines[0].contains(QStringLiteral("extension-auth")));
        }
    }
}

// Each row starts from a stored session of another user and a pending sign-in.
TEST_F(AuthManagerTest, CallbackTable)
{
    const qint64 ms = 1767225600000; // 2026-01-01T00:00:00Z
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    struct Row
    {
        const char *url;
        std::optional<StoredAuth> expected; // nothing: ignored
    };
    auto want = [](const char *token, QDateTime expires, const char *user, std::optional<QString> email = {},
                   std::optional<QString> refresh = {}) {
        return StoredAuth{QString::fromUtf8(token), std::move(expires), QString::fromUtf8(user), std::move(email),
                          std::move(refresh)};
    };
    const Row rows[] = {
        {"norvel://auth?token=T&expires_at=1767225600000&user_id=U", want("T", at, "U")},
        {"norvel://auth?token=a%2Bb+c&expires_at=1767225600000&user_id=U&email=x%40y.z&refresh_token=r%26s",
         want("a+b+c", at, "U", QStringLiteral("x@y.z"), QStringLiteral("r&s"))},
        {"norvel://auth?token=T&expires_at=1767225600250.75&user_id=U", want("T", at.addMSecs(251), "U")},
        {"norvel://auth?token=T&expires_at=+1767225600000&user_id=U", want("T", at, "U")},
        {"norvel://auth?token=T&expires_at=1.7672256e12&user_id=U", want("T", at, "U")},
        {"norvel://auth?token=&expires_at=1767225600000&user_id=", want("", at, "")},
        {"norvel://auth?token=first&token=second&expires_at=1767225600000&user_id=U", want("second", at, "U")},
        {"norvel://auth?token=T&expires_at=1767225600000&user_id=U&email", want("T", at, "U")},
        {"norvel://auth?token=T&expires_at=abc&user_id=U", std::nullopt},
        {"norvel://auth?token=T&expires_at=%201767225600000&user_id=U", std::nullopt},
        {"norvel://auth?token=T&expires_at=1767225600000%20&user_id=U", std::nullopt},
        {"norvel://auth?token=T&expires_at=&user_id=U", std::nullopt},
        {"norvel://auth?token=T&expires_at=1,5&user_id=U", std::nullopt},
        {"norvel://auth?token=T&expires_at=inf&user_id=U", std::nullopt},
        {"norvel://auth?token=T&expires_at=1767225600000", std::nullopt},
        {"norvel://auth?token&expires_at=1767225600000&user_id=U", std::nullopt},
        {"norvel://auth?expires_at=1767225600000&user_id=U", std::nullopt},
        {"norvel://auth", std::nullopt},
        {"NORVEL://auth?token=T&expires_at=1767225600000&user_id=U", std::nullopt},
        {"norvel://Auth?token=T&expires_at=1767225600000&user_id=U", std::nullopt},
        {"norvel://other?token=T&expires_at=1767225600000&user_id=U", std::nullopt},
        {"norvel:auth?token=T&expires_at=1767225600000&user_id=U", std::nullopt},
        {"https://auth?token=T&expires_at=1767225600000&user_id=U", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.url);
        store(session("old", 3600));
        auto m = manager();
        m->startLogin();
        QSignalSpy changed(m.get(), &AuthManager::authChanged);
        const bool accepted = m->handleCallbackURL(QString::fromUtf8(row.url));
        EXPECT_EQ(accepted, row.expected.has_value());
        const StoredAuth expected = row.expected.value_or(session("old", 3600));
        EXPECT_EQ(m->auth(), expected);
        EXPECT_EQ(storedSession(), expected);
        EXPECT_EQ(changed.size(), accepted ? 1 : 0);
        EXPECT_EQ(m->isSignInPending(), !accepted);
    }
    for (const QString &line : logLines) {
        EXPECT_FALSE(line.contains(QStringLiteral("token"))) << s(line);
        EXPECT_FALSE(line.contains(QStringLiteral("1767225600000"))) << s(line);
    }
}

TEST_F(AuthManagerTest, CallbackIsAcceptedOnlyWhileASignInIsPending)
{
    const QString url = QStringLiteral("norvel://auth?token=SECRET&expires_at=1867225600000&user_id=U");
    auto m = manager();
    EXPECT_FALSE(m->handleCallbackURL(url)) << "no sign-in started";
    EXPECT_FALSE(m->auth());

    m->startLogin();
    clock.advanceMs((AuthManager::pendingSignInSecs - 1) * 1000);
    EXPECT_TRUE(m->handleCallbackURL(url));
    EXPECT_TRUE(m->isAuthenticated());

    m->signOut();
    EXPECT_FALSE(m->handleCallbackURL(url)) << "the first accepted callback ends the sign-in";
    EXPECT_FALSE(m->auth());

    m->startLogin();
    clock.advanceMs(AuthManager::pendingSignInSecs * 1000);
    EXPECT_FALSE(m->handleCallbackURL(url)) << "15 minutes have passed";
    EXPECT_FALSE(m->auth());
    EXPECT_FALSE(Keychain::load());

    ASSERT_FALSE(logLines.isEmpty());
    EXPECT_TRUE(logLines.contains(QStringLiteral("[Norvel] oturum açma dönüşü yok sayıldı: bekleyen oturum açma yok")));
    for (const QString &line : logLines)
        EXPECT_FALSE(line.contains(QStringLiteral("SECRET"))) << s(line);
}

// The 15 minutes are time that passed, whatever the wall clock does meanwhile
// (a clock set right by the network during the sign-in).
TEST_F(AuthManagerTest, PendingSignInIsMeasuredInElapsedTime)
{
    const QString url = QStringLiteral("norvel://auth?token=T&expires_at=1867225600000&user_id=U");
    auto m = manager();

    m->startLogin();
    clock.setWallEpoch(wallEpoch.addSecs(-3600)); // the wall clock goes back an hour
    clock.advanceMs(AuthManager::pendingSignInSecs * 1000);
    EXPECT_FALSE(m->isSignInPending());
    EXPECT_FALSE(m->handleCallbackURL(url)) << "15 minutes have passed";

    m->startLogin();
    clock.setWallEpoch(wallEpoch.addSecs(3600)); // and forward an hour
    clock.advanceMs(1000);
    EXPECT_TRUE(m->isSignInPending());
    EXPECT_TRUE(m->handleCallbackURL(url)) << "one second has passed";
}

TEST_F(AuthManagerTest, ValidityMarginIsStrict)
{
    store(session("edge", 60));
    auto m = manager();
    EXPECT_FALSE(m->isAuthenticated());
    store(session("fresh", 61, QStringLiteral("")));
    m = manager();
    EXPECT_TRUE(m->isAuthenticated());
    EXPECT_EQ(test::await(m->getValidToken()), QStringLiteral("fresh"));
    EXPECT_EQ(SharedAuthStore::validIDToken(), QStringLiteral("fresh"));
    clock.advanceMs(1000);
    EXPECT_FALSE(m->isAuthenticated());
    EXPECT_EQ(SharedAuthStore::validIDToken(), std::nullopt);
    EXPECT_EQ(test::await(m->getValidToken()), std::nullopt) << "stale with an empty refresh token";
    EXPECT_EQ(identity.requestCount(), 0);
    EXPECT_EQ(m->auth(), session("fresh", 61, QStringLiteral(""))) << "the stale session stays";
}

TEST_F(AuthManagerTest, EmptyTokenIsValidForTheManagerButNotTheSharedStore)
{
    store(session("", 3600));
    auto m = manager();
    EXPECT_EQ(test::await(m->getValidToken()), QString());
    EXPECT_EQ(SharedAuthStore::validIDToken(), std::nullopt);
}

TEST_F(AuthManagerTest, RefreshOfAStaleSession)
{
    struct Row
    {
        const char *expiresIn;
        qint64 lifetimeMs;
    };
    for (const Row row : {Row{"3600", 3600000}, Row{"abc", 3600000}, Row{"120.5", 120500}, Row{"", 3600000},
                          Row{" 60", 3600000}}) {
        SCOPED_TRACE(row.expiresIn);
        identity.clearRequests();
        identity.route("POST", QStringLiteral("/v1/token"),
                       FakeWebService::Answer::json(200, QByteArray(R"({"id_token":"new","refresh_token":"r2","expires_in":")") +
                                                             row.expiresIn + R"(","user_id":"U2","other":1})"));
        store(session("stale", 30, QStringLiteral("a+b/c=d&e f")));
        auto m = manager();
        QSignalSpy changed(m.get(), &AuthManager::authChanged);
        EXPECT_EQ(test::await(m->getValidToken()), QStringLiteral("new"));

        ASSERT_EQ(identity.requestCount(), 1);
        const auto req = identity.lastRequest();
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.query, QStringLiteral("key=") + QLatin1String(apiKey));
        EXPECT_EQ(req.header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_FALSE(req.hasHeader("Authorization"));
        EXPECT_EQ(req.body, "grant_type=refresh_token&refresh_token=a%2Bb%2Fc%3Dd%26e%20f");

        const StoredAuth renewed{QStringLiteral("new"), wallEpoch.addMSecs(row.lifetimeMs), QStringLiteral("U2"),
                                 QStringLiteral("old@example.org"), QStringLiteral("r2")};
        EXPECT_EQ(m->auth(), renewed);
        EXPECT_EQ(storedSession(), renewed);
        EXPECT_EQ(changed.size(), 1);
    }
}

TEST_F(AuthManagerTest, FailedRefreshLeavesTheStaleSession)
{
    const QList<FakeWebService::Answer> answers = {
        FakeWebService::Answer::json(500, R"({"id_token":"new","refresh_token":"r2","expires_in":"1","user_id":"U"})"),
        FakeWebService::Answer::json(401, "{}"),
        FakeWebService::Answer::json(200, R"({"id_token":"new","refresh_token":"r2","expires_in":"3600"})"),
        FakeWebService::Answer::json(200, R"({"id_token":"new","refresh_token":"r2","expires_in":3600,"user_id":"U"})"),
        FakeWebService::Answer::json(200, "not json"),
        FakeWebService::Answer::drop(),
    };
    for (qsizetype i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        identity.route("POST", QStringLiteral("/v1/token"), answers[i]);
        store(session("stale", 0));
        auto m = manager();
        QSignalSpy changed(m.get(), &AuthManager::authChanged);
        EXPECT_EQ(test::await(m->getValidToken()), std::nullopt);
        EXPECT_EQ(m->auth(), session("stale", 0));
        EXPECT_EQ(storedSession(), session("stale", 0));
        EXPECT_EQ(changed.size(), 0);
    }

    // No refresh token at all: nothing is sent.
    identity.clearRequests();
    store(session("stale", 0, std::nullopt));
    EXPECT_EQ(test::await(manager()->getValidToken()), std::nullopt);
    EXPECT_EQ(identity.requestCount(), 0);
}

TEST_F(AuthManagerTest, RefreshEndingAfterSignOutOrNewSignInDoesNotRestoreTheOldSession)
{
    FakeWebService::Answer slow = FakeWebService::Answer::json(
        200, R"({"id_token":"new","refresh_token":"r2","expires_in":"3600","user_id":"old-user"})");
    slow.delayMs = 200;
    identity.route("POST", QStringLiteral("/v1/token"), slow);

    store(session("stale", 0));
    auto m = manager();
    auto refreshing = m->getValidToken();
    ASSERT_TRUE(test::waitUntil([&] { return identity.requestCount() == 1; }));
    m->signOut();
    EXPECT_EQ(test::await(std::move(refreshing)), std::nullopt);
    EXPECT_FALSE(m->auth());
    EXPECT_FALSE(Keychain::load());

    store(session("stale", 0));
    m = manager();
    auto again = m->getValidToken();
    ASSERT_TRUE(test::waitUntil([&] { return identity.requestCount() == 2; }));
    m->startLogin();
    ASSERT_TRUE(m->handleCallbackURL(QStringLiteral("norvel://auth?token=T&expires_at=1867225600000&user_id=U")));
    EXPECT_EQ(test::await(std::move(again)), std::nullopt);
    EXPECT_EQ(m->auth()->idToken, QStringLiteral("T"));
    EXPECT_EQ(storedSession()->userId, QStringLiteral("U"));
}

TEST_F(AuthManagerTest, SignOutPublishesNothingBeforeTheItemGoes)
{
    store(session("fresh", 3600));
    auto m = manager();
    std::optional<bool> itemPresentWhenAnnounced;
    QObject::connect(m.get(), &AuthManager::authChanged, [&] {
        EXPECT_FALSE(m->auth());
        itemPresentWhenAnnounced = Keychain::load().has_value();
    });
    m->signOut();
    EXPECT_EQ(itemPresentWhenAnnounced, true);
    EXPECT_FALSE(Keychain::load());
    EXPECT_EQ(SharedAuthStore::validIDToken(), std::nullopt);
    EXPECT_EQ(identity.requestCount(), 0);
}

// A session with a refresh token is renewed before it stops counting as
// valid, so the gates that ask isAuthenticated() stay open for a signed-in
// user; each renewal schedules the next.
TEST_F(AuthManagerTest, RenewsASessionAheadOfItsMargin)
{
    identity.route("POST", QStringLiteral("/v1/token"), renewedAnswer());
    store(session("fresh", 3600));
    auto m = manager();
    // Five minutes before the margin (3600 - 60 - 300 s).
    clock.advanceMs(3239 * 1000);
    test::spin(50);
    EXPECT_EQ(identity.requestCount(), 0);
    clock.advanceMs(1000);
    ASSERT_TRUE(test::waitUntil([&] { return m->auth()->idToken == QStringLiteral("renewed"); }));
    EXPECT_EQ(identity.requestCount(), 1);
    EXPECT_EQ(identity.lastRequest().body, "grant_type=refresh_token&refresh_token=r1");
    EXPECT_EQ(storedSession()->refreshToken, QStringLiteral("r2"));

    // Past the first token's margin the user is still signed in, and the
    // renewed session is renewed in its turn.
    clock.advanceMs(600 * 1000);
    EXPECT_TRUE(m->isAuthenticated());
    EXPECT_EQ(identity.requestCount(), 1);
    const QDateTime firstRenewal = m->auth()->expiresAt;
    clock.advanceMs(3240 * 1000 - 600 * 1000);
    ASSERT_TRUE(test::waitUntil([&] { return m->auth()->expiresAt > firstRenewal; }));
    EXPECT_EQ(identity.requestCount(), 2);
    EXPECT_EQ(identity.lastRequest().body, "grant_type=refresh_token&refresh_token=r2");
}

// A renewal that fails is tried again while the session is still valid;
// once it is stale the renewal is left to getValidToken(), and the gates
// ask for a sign-in.
TEST_F(AuthManagerTest, AFailedRenewalIsRetriedUntilTheMarginThenLeftAlone)
{
    identity.route("POST", QStringLiteral("/v1/token"), FakeWebService::Answer::json(400, "{}"));
    store(session("fresh", 3600));
    auto m = manager();
    clock.advanceMs(3240 * 1000);
    ASSERT_TRUE(test::waitUntil([&] { return identity.requestCount() == 1; }));
    ASSERT_TRUE(test::waitUntil([&] { return logLines.contains(QStringLiteral("[Norvel] oturum yenilenemedi, yeniden denenecek")); }));
    clock.advanceMs(AuthManager::renewRetrySecs * 1000);
    ASSERT_TRUE(test::waitUntil([&] { return identity.requestCount() == 2; }));
    EXPECT_EQ(m->auth(), session("fresh", 3600)) << "a failure changes nothing";

    for (int minute = 0; minute < 15; ++minute) {
        test::spin(20);
        clock.advanceMs(60 * 1000);
    }
    test::spin(100);
    EXPECT_FALSE(m->isAuthenticated());
    const int settled = identity.requestCount();
    clock.advanceMs(3600 * 1000);
    test::spin(100);
    EXPECT_EQ(identity.requestCount(), settled) << "nothing is sent while nobody asks for a token";
    EXPECT_EQ(m->auth(), session("fresh", 3600));
}

// A renewal that ends after a sign-out does not sign the user in again.
TEST_F(AuthManagerTest, ARenewalEndingAfterSignOutDoesNotRestoreTheSession)
{
    FakeWebService::Answer slow = renewedAnswer();
    slow.delayMs = 200;
    identity.route("POST", QStringLiteral("/v1/token"), slow);
    store(session("fresh", 3600));
    auto m = manager();
    clock.advanceMs(3240 * 1000);
    ASSERT_TRUE(test::waitUntil([&] { return identity.requestCount() == 1; }));
    m->signOut();
    test::spin(500);
    EXPECT_FALSE(m->auth());
    EXPECT_FALSE(Keychain::load());
    clock.advanceMs(3600 * 1000);
    test::spin(100);
    EXPECT_EQ(identity.requestCount(), 1);
}

// A session that lasts a year (the development service's) is renewed in its
// last minutes all the same: the system clock's timers cannot wait a year.
TEST_F(AuthManagerTest, ALongSessionIsRenewedInTime)
{
    identity.route("POST", QStringLiteral("/v1/token"), renewedAnswer());
    constexpr qint64 year = 365LL * 24 * 3600;
    store(session("fresh", year));
    auto m = manager();
    clock.advanceMs((year - 60 - AuthManager::renewAheadSecs - 1) * 1000);
    test::spin(50);
    EXPECT_EQ(identity.requestCount(), 0);
    clock.advanceMs(1000);
    EXPECT_TRUE(test::waitUntil([&] { return m->auth()->idToken == QStringLiteral("renewed"); }));
    EXPECT_EQ(identity.requestCount(), 1);
}

// A provider that hands out lifetimes shorter than the renewal's lead (six
// minutes) is asked no sooner than halfway to the margin: each renewed
// session is renewed once, in its turn, never again and again.
TEST_F(AuthManagerTest, AShortSessionIsRenewedNoSoonerThanHalfway)
{
    struct Row
    {
        qint64 lifetimeSecs;
        // Halfway from the session's start to its margin (lifetime - 60 s).
        qint64 renewedAfterSecs;
    };
    const Row rows[] = {{150, 45}, {420, 180}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.lifetimeSecs);
        identity.route(
            "POST", QStringLiteral("/v1/token"),
            FakeWebService::Answer::json(200, R"({"id_token":"renewed","refresh_token":"r2","expires_in":")" +
                                                  QByteArray::number(row.lifetimeSecs) + R"(","user_id":"old-user"})"));
        store(StoredAuth{QStringLiteral("fresh"), clock.nowUtc().addSecs(row.lifetimeSecs), QStringLiteral("old-user"),
                         QStringLiteral("old@example.org"), QStringLiteral("r1")});
        auto m = manager();
        const int before = identity.requestCount();
        for (int renewal = 1; renewal <= 3; ++renewal) {
            SCOPED_TRACE(renewal);
            clock.advanceMs((row.renewedAfterSecs - 1) * 1000);
            test::spin(100);
            EXPECT_EQ(identity.requestCount(), before + renewal - 1);
            clock.advanceMs(1000);
            ASSERT_TRUE(test::waitUntil([&] {
                return identity.requestCount() == before + renewal &&
                       m->auth()->expiresAt == clock.nowUtc().addSecs(row.lifetimeSecs);
            }));
            EXPECT_TRUE(m->isAuthenticated());
        }
        test::spin(100);
        EXPECT_EQ(identity.requestCount(), before + 3);
    }
}
