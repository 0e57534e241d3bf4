#pragma once

#include "platform/Async.h"

#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace norvel {

class AuthManager;

// The sign-in the coach's background work sends with: a valid identity token
// and the account it belongs to. The controller's AuthManager is asked while
// it exists (which may refresh the token); without one the stored session is
// read, and never refreshed.
struct SessionCredentials
{
    QString token;
    QString userId;

    // None when signed out, when no valid token can be had, or when the
    // AuthManager went away while the token was being fetched. A refresh of
    // the token is sent under cancel: the work's own lifetime, so that
    // whatever ends the work (the quit) also ends the refresh it waits for.
    static QCoro::Task<std::optional<SessionCredentials>> fetch(QPointer<AuthManager> authManager,
                                                                platform::CancelToken cancel);
    // The account signed in now (empty when none), without any network work.
    static QString currentUserId(const AuthManager *authManager);

    // A token that stops a request when owner is destroyed, so background
    // work of a controller that went away ends instead of waiting on the
    // network (its coroutine then finds its guard empty).
    static platform::CancelToken cancelledWhenGone(QObject *owner);
};

} // namespace norvel
