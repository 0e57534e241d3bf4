#include "backend/AuthManager.h"

namespace norvel {

QString AuthManager::defaultSecureTokenOrigin() { return QStringLiteral("https://securetoken.googleapis.com"); }
AuthManager::AuthManager(QObject *parent) : QObject(parent) {}
AuthManager::AuthManager(QString tokenOrigin, UrlOpener opener, QObject *parent)
    : QObject(parent), m_tokenOrigin(std::move(tokenOrigin)), m_opener(std::move(opener)) {}
AuthManager::~AuthManager() = default;
bool AuthManager::isAuthenticated() const { return false; }
QCoro::Task<std::optional<QString>> AuthManager::getValidToken() { co_return std::nullopt; }
bool AuthManager::handleCallbackURL(const QString &) { return false; }
void AuthManager::startLogin() {}
void AuthManager::signOut() {}
bool AuthManager::isSignInPending() const { return false; }

std::optional<QString> SharedAuthStore::validIDToken() { return std::nullopt; }

} // namespace norvel
