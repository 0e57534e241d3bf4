#pragma once

#include "backend/AuthManager.h"
#include "backend/Keychain.h"
#include "backend/StoredAuth.h"
#include "translate/AppState.h"

#include "support/MemorySecretStore.h"

#include <QDateTime>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace norvel::test {

// A keyring in memory, a stored session as the test wants it, and an AppState
// whose browser hand-off is recorded instead of opening a browser.
class PopoverTestBase : public ::testing::Test
{
protected:
    enum class Session { None, Fresh, Expired, FreshNoEmail };

    void SetUp() override { Keychain::resetForTesting(); }
    void TearDown() override { Keychain::resetForTesting(); }

    static void storeSession(Session session, const QString &email = QStringLiteral("ayse@example.com"))
    {
        if (session == Session::None)
            return;
        StoredAuth auth;
        auth.idToken = QStringLiteral("id-token");
        auth.userId = QStringLiteral("user-1");
        auth.expiresAt = QDateTime::currentDateTimeUtc().addSecs(session == Session::Expired ? 30 : 3600);
        if (session != Session::FreshNoEmail)
            auth.email = email;
        auth.refreshToken = QStringLiteral("refresh");
        ASSERT_TRUE(Keychain::save(auth.encode()));
    }

    // The sign-in as the browser completes it: started, then called back.
    static void signIn(AuthManager *auth)
    {
        auth->startLogin();
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("token"), QStringLiteral("id-token"));
        query.addQueryItem(QStringLiteral("expires_at"),
                           QString::number(QDateTime::currentDateTimeUtc().addSecs(3600).toMSecsSinceEpoch()));
        query.addQueryItem(QStringLiteral("user_id"), QStringLiteral("user-1"));
        query.addQueryItem(QStringLiteral("email"), QStringLiteral("ayse@example.com"));
        query.addQueryItem(QStringLiteral("refresh_token"), QStringLiteral("refresh"));
        ASSERT_TRUE(auth->handleCallbackURL(QStringLiteral("norvel://auth?") + query.toString(QUrl::FullyEncoded)));
    }

    // tokenOrigin: the identity provider's token endpoint; by default one
    // that refuses every connection.
    AppState *makeAppState(QObject *parent = nullptr, const QString &tokenOrigin = QStringLiteral("http://127.0.0.1:9"))
    {
        auto *auth = new AuthManager(tokenOrigin, [this](const QUrl &url) {
            opened << url;
            return browserOpens;
        });
        return new AppState(auth, parent);
    }

    MemorySecretStore store;
    QList<QUrl> opened;
    // Whether the recorded hand-off counts as a browser that took the page.
    bool browserOpens = true;
};

} // namespace norvel::test
