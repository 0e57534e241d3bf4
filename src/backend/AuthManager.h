#pragma once

#include "backend/StoredAuth.h"
#include "platform/Async.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace norvel::platform {
class Timer;
}

namespace norvel {

// The observable owner of the signed-in session; one per process, used on the
// main thread only. It loads the stored session when created, hands out a valid
// identity token (refreshing it at the identity provider when it is about to
// expire), opens the browser sign-in page, takes the sign-in callback and signs
// out.
//
// authChanged() is emitted after every publication of auth (the value is
// already in place when the signal arrives), also when the new value equals the
// old one.
class AuthManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY authChanged)

public:
    // Opens a URL in the user's browser; returns whether that was handed on.
    using UrlOpener = std::function<bool(const QUrl &)>;

    // The identity provider's public secure-token origin.
    static QString defaultSecureTokenOrigin();
    // How long a sign-in started by startLogin() waits for its callback.
    static constexpr qint64 pendingSignInSecs = 15 * 60;
    // A session with a refresh token is renewed this long before it would
    // stop counting as valid (or halfway there, when that is later), so a
    // signed-in user is not shown the sign-in only because the hour passed.
    static constexpr qint64 renewAheadSecs = 5 * 60;
    // A renewal that failed is tried again after this, while still in time.
    static constexpr qint64 renewRetrySecs = 60;

    // tokenOrigin: origin of the identity provider's token service (tests pass a
    // loopback server). opener: the browser hand-off; the default uses the
    // desktop's URL handler and keeps the page's address out of the log.
    explicit AuthManager(QObject *parent = nullptr);
    AuthManager(QString tokenOrigin, UrlOpener opener, QObject *parent = nullptr);
    ~AuthManager() override;

    // The published session; absent when signed out.
    const std::optional<StoredAuth> &auth() const { return m_auth; }
    // A session is published and valid by the 60 s margin; never refreshes.
    bool isAuthenticated() const;

    // The identity token to send now, refreshed when it expires within 60 s;
    // absent when signed out, without a refresh token, or when the refresh fails
    // or is stopped through cancel. Never throws.
    QCoro::Task<std::optional<QString>> getValidToken(platform::CancelToken cancel = {});

    // Takes a "norvel://auth?token=…&expires_at=…&user_id=…[&email=…][&refresh_token=…]"
    // callback. Accepted only while a sign-in started by startLogin() is pending
    // (15 minutes, ended by the first accepted callback); anything else changes
    // nothing. Returns whether the callback was accepted.
    bool handleCallbackURL(const QString &url);

    // What came of startLogin().
    struct LoginStart
    {
        // The sign-in page; empty when no sign-in started (no usable web origin).
        QUrl page;
        // Whether a browser took the page. When none could be started, the
        // sign-in still waits for its callback: the user may open the page
        // by hand.
        bool opened = false;
    };

    // Opens the web site's sign-in page and starts the pending sign-in window.
    LoginStart startLogin();

    // Publishes no session, then deletes the keyring item.
    void signOut();

    // Whether a sign-in started by startLogin() still waits for its callback.
    bool isSignInPending() const;
    // What startLogin() gave for the sign-in that still waits for its
    // callback; none when none waits. A browser that "took" the page may
    // still not show it (the desktop's handler starts, then fails), so the
    // page stays on offer while the sign-in waits.
    std::optional<LoginStart> pendingSignIn() const;

    // A published session past its validity that a refresh may renew:
    // getValidToken() would ask the identity provider.
    bool isRenewable() const;

Q_SIGNALS:
    void authChanged();
    // startLogin() handed the sign-in page to a browser.
    void signInPageOpened();

private:
    QCoro::Task<std::optional<QString>> refreshIdToken(QString refreshToken, platform::CancelToken cancel);
    void save(const StoredAuth &auth);
    void publish(std::optional<StoredAuth> auth);
    static std::optional<StoredAuth> loadFromKeychain();
    // Milliseconds until the published session stops counting as valid.
    qint64 msUntilStale() const;
    void scheduleRenewal(std::optional<qint64> afterMs = std::nullopt);
    void renewAhead();

    std::optional<StoredAuth> m_auth;
    QString m_tokenOrigin;
    UrlOpener m_opener;
    // Monotonic deadline (Clock::monotonicMs) of the pending sign-in: the wall
    // clock may be set right while the user signs in.
    std::optional<qint64> m_signInPendingUntilMs;
    // The page of that sign-in, and whether a browser was handed it.
    LoginStart m_pendingLogin;
    // Bumped when the session's identity changes (an accepted callback, a
    // sign-out); a refresh saves its answer only when the generation it started
    // under is still current, so a sign-out or a new sign-in is never undone by
    // it. Refreshes of the same session are not coalesced: the last answer wins.
    quint64 m_generation = 0;
    std::unique_ptr<platform::Timer> m_renewal;
};

// A read-only check of the stored session for callers without an AuthManager.
namespace SharedAuthStore {
// The stored identity token when it is not empty and valid by the 60 s margin;
// never refreshes, publishes or writes.
std::optional<QString> validIDToken();
} // namespace SharedAuthStore

} // namespace norvel
