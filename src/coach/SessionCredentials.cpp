#include "coach/SessionCredentials.h"

#include "backend/AuthManager.h"
#include "backend/Keychain.h"
#include "backend/StoredAuth.h"
#include "platform/Clock.h"

namespace norvel {

namespace {

void cancelOnDestruction(QObject *owner, const platform::CancelToken &token)
{
    platform::detail::CancelState *state = token.state();
    QObject::connect(owner, &QObject::destroyed, state, [state] {
        if (!state->cancelled.exchange(true))
            Q_EMIT state->cancelRequested();
    });
}

std::optional<StoredAuth> storedSession()
{
    const std::optional<QByteArray> bytes = Keychain::load();
    if (!bytes)
        return std::nullopt;
    return StoredAuth::decode(*bytes);
}

} // namespace

QCoro::Task<std::optional<SessionCredentials>> SessionCredentials::fetch(QPointer<AuthManager> authManager,
                                                                         platform::CancelToken cancel)
{
    if (authManager) {
        auto fetching = authManager->getValidToken(std::move(cancel));
        const std::optional<QString> token = co_await std::move(fetching);
        if (!token || !authManager || !authManager->auth())
            co_return std::nullopt;
        co_return SessionCredentials{*token, authManager->auth()->userId};
    }
    // The same rule as SharedAuthStore::validIDToken(), keeping the account.
    const std::optional<StoredAuth> stored = storedSession();
    if (!stored || stored->idToken.isEmpty() || !stored->isValidAt(platform::Clock::instance().nowUtc()))
        co_return std::nullopt;
    co_return SessionCredentials{stored->idToken, stored->userId};
}

QString SessionCredentials::currentUserId(const AuthManager *authManager)
{
    if (authManager)
        return authManager->auth() ? authManager->auth()->userId : QString();
    const std::optional<StoredAuth> stored = storedSession();
    return stored ? stored->userId : QString();
}

platform::CancelToken SessionCredentials::cancelledWhenGone(QObject *owner)
{
    platform::CancelToken token;
    // At once, from the owner's destruction: the event loop may not run again
    // (the quit, a test's end). Guards are already empty by then, so a request
    // that ends inside this call touches nothing of the owner. The connection
    // lives as long as the token's state (the work's copies), so finished work
    // leaves nothing behind on a long-lived owner.
    cancelOnDestruction(owner, token);
    return token;
}

} // namespace norvel
