// The translate key pressed in the last minute of the identity token, with a
// refresh token stored: the token is renewed at the identity provider (a
// loopback stand-in here) before the sign-in is asked for, on a real X
// server with a program whose selection is read. A provider that does not
// answer holds the press only for a moment.
#include "app/AppDelegate.h"
#include "backend/AuthManager.h"
#include "backend/Keychain.h"
#include "backend/StoredAuth.h"
#include "translate/AppState.h"
#include "translate/PopupController.h"

#include "SelectionProgramTest.h"

#include <memory>

#include <gtest/gtest.h>

using namespace norvel;
using namespace norvel::test;

namespace {

const QString signInShown = QStringLiteral("[Hotkey] oturum açık değil — giriş gösteriliyor");

// The web service's origin is also the identity provider's token endpoint.
using TranslateHotkeyRenewalTest = SelectionProgramTest;

// A stored sign-in whose token is in its last minute: its next use renews it.
bool saveSignInInItsLastMinute()
{
    StoredAuth auth;
    auth.idToken = QStringLiteral("id-token-ending");
    auth.expiresAt = QDateTime::currentDateTimeUtc().addSecs(30);
    auth.userId = QStringLiteral("u1");
    auth.refreshToken = QStringLiteral("r1");
    return Keychain::save(auth.encode());
}

} // namespace

TEST_F(TranslateHotkeyRenewalTest, AKeyInTheTokensLastMinuteRenewsItFirst)
{
    struct Row
    {
        const char *name;
        FakeWebService::Answer refresh;
        bool translates;
        // The provider keeps its answer back until the popup has shown.
        bool stalled = false;
    };
    const Row rows[] = {
        {"renewed", FakeWebService::Answer::json(200, R"({"id_token":"id-token-renewed","refresh_token":"r2",
                                                         "expires_in":"3600","user_id":"u1"})"),
         true},
        {"refused", FakeWebService::Answer::json(400, R"({"error":{"message":"TOKEN_EXPIRED"}})"), false},
        // The press goes on by the session as it is once its wait is over;
        // the renewal lands later, in the background.
        {"stalled", FakeWebService::Answer::json(200, R"({"id_token":"id-token-renewed","refresh_token":"r2",
                                                         "expires_in":"3600","user_id":"u1"})"),
         false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        web.clearRequests();
        logs.clear();
        web.route("POST", QStringLiteral("/v1/token"), row.refresh);
        if (row.stalled)
            web.hold("POST", QStringLiteral("/v1/token"));
        ASSERT_TRUE(saveSignInInItsLastMinute());

        AppDelegate delegate(new AppState(new AuthManager(web.origin(), [](const QUrl &) { return true; })));
        delegate.popup()->setAppState(delegate.appState());
        ASSERT_FALSE(delegate.appState()->authManager()->isAuthenticated());
        bool shown = false;
        QObject::connect(delegate.popup(), &PopupController::shown, [&] { shown = true; });

        delegate.handleHotkey();
        ASSERT_TRUE(waitUntil([&] { return shown; }, 8000)) << log();
        EXPECT_EQ(requestsTo(QStringLiteral("/v1/token")).size(), 1);
        if (row.translates) {
            EXPECT_FALSE(logs.contains(signInShown)) << log();
            EXPECT_TRUE(delegate.appState()->authManager()->isAuthenticated());
            EXPECT_EQ(delegate.appState()->selectedText(), QStringLiteral("copy me"));
            ASSERT_TRUE(waitUntil([&] { return !requestsTo(QStringLiteral("/api/v1/translate")).isEmpty(); })) << log();
            EXPECT_EQ(requestsTo(QStringLiteral("/api/v1/translate")).first().header("Authorization"),
                      "Bearer id-token-renewed");
        } else {
            EXPECT_TRUE(logs.contains(signInShown)) << log();
            EXPECT_FALSE(delegate.appState()->authManager()->isAuthenticated());
            EXPECT_TRUE(requestsTo(QStringLiteral("/api/v1/translate")).isEmpty());
        }
        if (row.stalled) {
            EXPECT_EQ(web.heldCount("POST", QStringLiteral("/v1/token")), 1);
            web.release("POST", QStringLiteral("/v1/token"));
            EXPECT_TRUE(waitUntil([&] { return delegate.appState()->authManager()->isAuthenticated(); })) << log();
            EXPECT_EQ(requestsTo(QStringLiteral("/v1/token")).size(), 1);
        }
        EXPECT_TRUE(waitUntil([&] {
            return !delegate.appState()->translationLoading() && !delegate.appState()->chipsLoading();
        }));
    }
}

// A renewal the provider still holds when the program quits, or when the
// delegate goes: its request is stopped, and nothing of it is left waiting
// (the sanitizer build's leak check at the exit finds nothing).
TEST_F(TranslateHotkeyRenewalTest, ARenewalStillHeldEndsWithTheQuitAndWithTheDelegate)
{
    struct Row
    {
        const char *name;
        bool quit;
    };
    const Row rows[] = {{"the quit", true}, {"the delegate's end", false}};
    const QString token = QStringLiteral("/v1/token");
    web.route("POST", token,
              FakeWebService::Answer::json(200, R"({"id_token":"id-token-renewed","refresh_token":"r2",
                                                   "expires_in":"3600","user_id":"u1"})"));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        web.hold("POST", token);
        ASSERT_TRUE(saveSignInInItsLastMinute());

        auto delegate = std::make_unique<AppDelegate>(
            new AppState(new AuthManager(web.origin(), [](const QUrl &) { return true; })));
        delegate->popup()->setAppState(delegate->appState());
        bool shown = false;
        QObject::connect(delegate->popup(), &PopupController::shown, [&] { shown = true; });
        delegate->handleHotkey();
        // The press went on without the renewal, which is still held.
        ASSERT_TRUE(waitUntil([&] { return shown; }, 8000)) << log();
        ASSERT_EQ(web.heldCount("POST", token), 1);

        if (row.quit)
            delegate->applicationWillTerminate();
        else
            delegate.reset();
        EXPECT_TRUE(waitUntil([&] { return web.heldCount("POST", token) == 0; }, 10000)) << log();
        delegate.reset();
        web.stopHolding("POST", token);
        web.release("POST", token);
    }
}
