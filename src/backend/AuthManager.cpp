#include "backend/AuthManager.h"

#include "backend/Constants.h"
#include "backend/Keychain.h"
#include "backend/LocalAI.h"
#include "platform/Async.h"
#include "platform/BrowserOpen.h"
#include "platform/Clock.h"
#include "platform/HttpTransport.h"
#include "platform/Log.h"

#include <QHash>
#include <QPointer>
#include <QUrlQuery>

#include <charconv>
#include <cmath>

namespace norvel {

namespace {

constexpr auto callbackScheme = "norvel";
constexpr auto callbackHost = "auth";
constexpr auto callbackUrl = "norvel://auth";
constexpr double defaultLifetimeSecs = 3600.0;

QDateTime now()
{
    return platform::Clock::instance().nowUtc();
}

// A floating-point number in the POSIX locale's syntax covering the whole text:
// no leading or trailing white space, empty text fails. Independent of the
// process locale (Qt sets it from the environment). Only finite values count.
std::optional<double> parsePosixDouble(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return std::nullopt;
    const char *first = bytes.constData();
    const char *last = first + bytes.size();
    // from_chars takes no "+" sign; the POSIX syntax does.
    if (*first == '+') {
        ++first;
        if (first == last || *first == '+' || *first == '-')
            return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec != std::errc() || end != last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QDateTime addSeconds(const QDateTime &base, double seconds)
{
    const double ms = seconds * 1000.0;
    if (!std::isfinite(ms) || std::fabs(ms) > 8.0e15)
        return {};
    return base.addMSecs(qint64(std::llround(ms)));
}

// The host as written in the raw text: the authority between "scheme://" and
// the first "/", "?" or "#", without user info and port. QUrl lower-cases
// scheme and host, so the exact comparison needs the raw text.
std::optional<QString> rawHost(const QString &url, qsizetype schemeEnd)
{
    if (url.mid(schemeEnd, 3) != QLatin1String("://"))
        return std::nullopt;
    const qsizetype start = schemeEnd + 3;
    qsizetype end = start;
    while (end < url.size() && url[end] != u'/' && url[end] != u'?' && url[end] != u'#')
        ++end;
    QString authority = url.mid(start, end - start);
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0)
        authority = authority.mid(at + 1);
    const qsizetype colon = authority.indexOf(u':');
    if (colon >= 0)
        authority = authority.left(colon);
    return authority;
}

void logIgnoredCallback(const char *reason)
{
    // Never the URL itself: it carries the tokens.
    nlog(QStringLiteral("[Norvel] oturum açma dönüşü yok sayıldı: ") + QString::fromUtf8(reason));
}

} // namespace

QString AuthManager::defaultSecureTokenOrigin()
{
    return QStringLiteral("https://securetoken.googleapis.com");
}

AuthManager::AuthManager(QObject *parent)
    : AuthManager(defaultSecureTokenOrigin(), &platform::openUrlUnlogged, parent)
{
}

AuthManager::AuthManager(QString tokenOrigin, UrlOpener opener, QObject *parent)
    : QObject(parent), m_auth(loadFromKeychain()), m_tokenOrigin(std::move(tokenOrigin)), m_opener(std::move(opener))
{
    scheduleRenewal();
}

AuthManager::~AuthManager() = default;

bool AuthManager::isAuthenticated() const
{
    return m_auth && m_auth->isValidAt(now());
}

bool AuthManager::isRenewable() const
{
    return m_auth && !m_auth->isValidAt(now()) && m_auth->refreshToken && !m_auth->refreshToken->isEmpty();
}

qint64 AuthManager::msUntilStale() const
{
    return m_auth ? now().msecsTo(m_auth->expiresAt) - StoredAuth::validityMarginSecs * 1000 : 0;
}

void AuthManager::scheduleRenewal(std::optional<qint64> afterMs)
{
    m_renewal.reset();
    if (!m_auth || !m_auth->refreshToken || m_auth->refreshToken->isEmpty())
        return;
    // Stale already: the next getValidToken() renews it.
    const qint64 left = msUntilStale();
    if (left <= 0)
        return;
    // Never sooner than halfway: a provider that hands out short lifetimes
    // must not be asked again and again.
    const qint64 delay = afterMs ? std::min(*afterMs, left) : std::max(left - renewAheadSecs * 1000, left / 2);
    // A timer holds an int of milliseconds: a session that lasts longer than
    // a day is looked at again each day until its renewal falls due.
    constexpr qint64 dayMs = 24 * 3600 * 1000;
    if (delay > dayMs) {
        m_renewal = platform::Clock::instance().schedule(platform::Millis(dayMs), false, this, [this] {
            scheduleRenewal();
        });
        return;
    }
    m_renewal = platform::Clock::instance().schedule(platform::Millis(delay), false, this, [this] { renewAhead(); });
}

void AuthManager::renewAhead()
{
    if (!m_auth || !m_auth->refreshToken || m_auth->refreshToken->isEmpty())
        return;
    const StoredAuth renewing = *m_auth;
    QPointer<AuthManager> self(this);
    platform::spawn(this, [self, renewing]() -> QCoro::Task<void> {
        if (!self || self->m_auth != renewing)
            co_return;
        auto refreshing = self->refreshIdToken(*renewing.refreshToken, {});
        const std::optional<QString> token = co_await std::move(refreshing);
        // A success published a session, which scheduled the next renewal;
        // after a sign-out or a new sign-in there is nothing to retry.
        if (!self || token || self->m_auth != renewing)
            co_return;
        nlog(QStringLiteral("[Norvel] oturum yenilenemedi, yeniden denenecek"));
        self->scheduleRenewal(renewRetrySecs * 1000);
    });
}

QCoro::Task<std::optional<QString>> AuthManager::getValidToken(platform::CancelToken cancel)
{
    if (!m_auth)
        co_return std::nullopt;
    if (m_auth->isValidAt(now())) {
        // QCoro 0.8 moves from an lvalue co_returned into another type (here
        // optional<QString>), which would empty the published token: copy first.
        std::optional<QString> token = m_auth->idToken;
        co_return token;
    }
    if (!m_auth->refreshToken || m_auth->refreshToken->isEmpty())
        co_return std::nullopt;
    auto refreshing = refreshIdToken(*m_auth->refreshToken, std::move(cancel));
    co_return co_await std::move(refreshing);
}

QCoro::Task<std::optional<QString>> AuthManager::refreshIdToken(QString refreshToken, platform::CancelToken cancel)
{
    const std::optional<QString> key = Constants::firebaseApiKey();
    if (!key)
        co_return std::nullopt;
    const QUrl url(m_tokenOrigin + QStringLiteral("/v1/token?key=") + *key, QUrl::StrictMode);
    if (!url.isValid())
        co_return std::nullopt;

    platform::HttpRequest request;
    request.url = url;
    request.method = "POST";
    request.timeout = std::chrono::seconds(60);
    request.cancel = std::move(cancel);
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // Form encoding: everything but the unreserved characters is escaped, so a
    // token holding "&", "=" or "+" reaches the provider intact.
    request.body = QByteArrayLiteral("grant_type=refresh_token&refresh_token=") +
                   QUrl::toPercentEncoding(refreshToken);

    const quint64 generation = m_generation;
    QPointer<AuthManager> self(this);
    platform::HttpResponse response;
    try {
        auto sending = platform::HttpTransport::send(std::move(request));
        response = co_await std::move(sending);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    if (!self)
        co_return std::nullopt;
    if (response.status < 200 || response.status > 299)
        co_return std::nullopt;

    QString idToken, newRefreshToken, expiresIn, userId;
    try {
        const Json object = parseJsonObject(response.body);
        const JsonReader reader(object);
        idToken = reader.requiredString("id_token");
        newRefreshToken = reader.requiredString("refresh_token");
        expiresIn = reader.requiredString("expires_in");
        userId = reader.requiredString("user_id");
    } catch (const DecodingError &) {
        co_return std::nullopt;
    }

    // A sign-out or another sign-in while the request was out wins over it.
    if (generation != m_generation || !m_auth)
        co_return std::nullopt;

    const double lifetime = parsePosixDouble(expiresIn).value_or(defaultLifetimeSecs);
    StoredAuth renewed;
    renewed.idToken = idToken;
    renewed.expiresAt = addSeconds(now(), lifetime);
    if (!renewed.expiresAt.isValid())
        renewed.expiresAt = addSeconds(now(), defaultLifetimeSecs);
    renewed.userId = userId;
    renewed.email = m_auth->email;
    renewed.refreshToken = newRefreshToken;
    save(renewed);
    co_return std::optional<QString>(idToken);
}

bool AuthManager::handleCallbackURL(const QString &url)
{
    const qsizetype colon = url.indexOf(u':');
    if (colon <= 0 || url.left(colon) != QLatin1String(callbackScheme)) {
        logIgnoredCallback("adres tanınmadı");
        return false;
    }
    const std::optional<QString> host = rawHost(url, colon);
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!host || *host != QLatin1String(callbackHost) || !parsed.isValid() || parsed.host() != QLatin1String(callbackHost)) {
        logIgnoredCallback("adres tanınmadı");
        return false;
    }
    if (!isSignInPending()) {
        logIgnoredCallback("bekleyen oturum açma yok");
        return false;
    }
    if (!parsed.hasQuery()) {
        logIgnoredCallback("eksik alan");
        return false;
    }

    QHash<QString, QString> items;
    const QUrlQuery query(parsed);
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (value.isNull()) // a name without "="
            continue;
        items.insert(name, value);
    }
    if (!items.contains(QStringLiteral("token")) || !items.contains(QStringLiteral("expires_at")) ||
        !items.contains(QStringLiteral("user_id"))) {
        logIgnoredCallback("eksik alan");
        return false;
    }
    const std::optional<double> expiresMs = parsePosixDouble(items.value(QStringLiteral("expires_at")));
    const QDateTime expiresAt =
        expiresMs ? addSeconds(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC), *expiresMs / 1000.0) : QDateTime();
    if (!expiresAt.isValid()) {
        logIgnoredCallback("geçersiz süre");
        return false;
    }

    StoredAuth auth;
    auth.idToken = items.value(QStringLiteral("token"));
    auth.expiresAt = expiresAt;
    auth.userId = items.value(QStringLiteral("user_id"));
    if (items.contains(QStringLiteral("email")))
        auth.email = items.value(QStringLiteral("email"));
    if (items.contains(QStringLiteral("refresh_token")))
        auth.refreshToken = items.value(QStringLiteral("refresh_token"));

    m_signInPendingUntilMs.reset();
    ++m_generation;
    save(auth);
    return true;
}

AuthManager::LoginStart AuthManager::startLogin()
{
    QUrl url(Constants::webBase() + QStringLiteral("/extension-auth"), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return {};
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("platform"), QStringLiteral("mac"));
    query.addQueryItem(QStringLiteral("callback"), QLatin1String(callbackUrl));
    url.setQuery(query);
    if (!url.isValid())
        return {};
    // The page that hands back the session follows the rule the API origin
    // follows: plain http only to this machine.
    try {
        platform::HttpTransport::checkUrl(url, {QString::fromLatin1(LocalAI::containerHostAlias)});
    } catch (const platform::UrlError &e) {
        nlog(QStringLiteral("[Norvel] oturum açma sayfası açılmadı: ") + e.errorDescription());
        return {};
    }
    m_signInPendingUntilMs = platform::Clock::instance().monotonicMs() + pendingSignInSecs * 1000;
    m_pendingLogin = {url, false};
    const bool opened = m_opener && m_opener(url);
    m_pendingLogin.opened = opened;
    if (!opened)
        nlog(QStringLiteral("[Norvel] oturum açma sayfası için tarayıcı açılamadı"));
    else
        Q_EMIT signInPageOpened();
    return {url, opened};
}

void AuthManager::signOut()
{
    ++m_generation;
    publish(std::nullopt);
    Keychain::remove();
}

bool AuthManager::isSignInPending() const
{
    return m_signInPendingUntilMs && platform::Clock::instance().monotonicMs() < *m_signInPendingUntilMs;
}

std::optional<AuthManager::LoginStart> AuthManager::pendingSignIn() const
{
    if (!isSignInPending())
        return std::nullopt;
    return m_pendingLogin;
}

void AuthManager::save(const StoredAuth &auth)
{
    publish(auth);
    const QByteArray bytes = auth.encode();
    if (bytes.isEmpty())
        return;
    if (!Keychain::save(bytes))
        nlog(QStringLiteral("[Norvel] oturum anahtarlığa yazılamadı"));
}

void AuthManager::publish(std::optional<StoredAuth> auth)
{
    m_auth = std::move(auth);
    scheduleRenewal();
    Q_EMIT authChanged();
}

std::optional<StoredAuth> AuthManager::loadFromKeychain()
{
    const std::optional<QByteArray> bytes = Keychain::load();
    if (!bytes)
        return std::nullopt;
    return StoredAuth::decode(*bytes);
}

std::optional<QString> SharedAuthStore::validIDToken()
{
    const std::optional<QByteArray> bytes = Keychain::load();
    if (!bytes)
        return std::nullopt;
    const std::optional<StoredAuth> auth = StoredAuth::decode(*bytes);
    if (!auth || auth->idToken.isEmpty() || !auth->isValidAt(platform::Clock::instance().nowUtc()))
        return std::nullopt;
    return auth->idToken;
}

} // namespace norvel
