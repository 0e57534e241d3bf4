#include "backend/NorvelAPI.h"

#include "backend/Constants.h"
#include "backend/Keychain.h"
#include "backend/LocalAI.h"
#include "platform/Preferences.h"

#include <QStringDecoder>
#include <QUrl>
#include <QUuid>

#include <cmath>

namespace norvel::NorvelAPI {
namespace {
using platform::HttpRequest;
using platform::HttpTransport::checkUrl;

void setHeader(QList<platform::HttpHeader> &headers, const QString &name, const QString &value)
{
    const QByteArray n = name.toUtf8();
    const QByteArray v = value.toUtf8();
    // The value never goes into the text: it may be a key.
    if (!platform::HttpTransport::isValidHeader(n, v))
        throw MessageError(QStringLiteral("Geçersiz istek başlığı: ") + QString::fromLatin1(n.toPercentEncoding()));
    headers.removeIf([&](const platform::HttpHeader &h) { return h.first.compare(n, Qt::CaseInsensitive) == 0; });
    headers.append({n, v});
}

std::chrono::milliseconds timeoutOf(double seconds)
{
    if (!(seconds > 0.001)) // also NaN
        return std::chrono::milliseconds(1);
    if (seconds > 86400.0 * 24)
        seconds = 86400.0 * 24;
    return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

// The whole body as UTF-8, or empty text when the bytes are not valid UTF-8
// (no replacement characters).
QString utf8OrEmpty(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return QString();
    return text;
}

QString trimmedPreference(const platform::Preferences &prefs, const QString &key)
{
    return prefs.stringValue(key).value_or(QString()).trimmed();
}
} // namespace

namespace detail {

HttpRequest prepare(const QString &path, const QString &method, const QString &token, const HeaderMap &extraHeaders,
                    double timeoutSeconds, platform::CancelToken cancel)
{
    HttpRequest req;
    // Plain concatenation: the origin carries no final "/" and the path its leading one.
    req.url = QUrl(Constants::apiBase() + path, QUrl::StrictMode);
    // An origin from the environment may be anything; refuse it before any header
    // or body is built, and unwrapped, so the caller sees the address at fault.
    req.plainHttpHosts = {QString::fromLatin1(LocalAI::containerHostAlias)};
    checkUrl(req.url, req.plainHttpHosts);
    req.method = method.toUtf8();
    setHeader(req.headers, QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
    setHeader(req.headers, QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    for (auto it = extraHeaders.cbegin(); it != extraHeaders.cend(); ++it)
        setHeader(req.headers, it.key(), it.value());
    req.timeout = timeoutOf(timeoutSeconds);
    req.cancel = std::move(cancel);
    return req;
}

QCoro::Task<QByteArray> exchange(HttpRequest request)
{
    platform::HttpResponse response;
    try {
        auto sending = platform::HttpTransport::send(std::move(request));
        response = co_await std::move(sending);
    } catch (const platform::TransportError &e) {
        throw NorvelAPIError::network(e);
    }
    // 401 goes before every other status test; its body is not looked at.
    if (response.status == 401)
        throw NorvelAPIError::unauthorized();
    if (response.status >= 200 && response.status <= 299)
        co_return response.body;
    throw NorvelAPIError::http(response.status, utf8OrEmpty(response.body));
}

} // namespace detail

HeaderMap byoHeaders()
{
    platform::Preferences &prefs = platform::Preferences::standard();
    const QString provider = prefs.stringValue(QStringLiteral("norvel.byo.provider")).value_or(QStringLiteral("none"));
    if (provider.isEmpty() || provider == QLatin1String("none"))
        return {};
    const std::optional<QString> key = Keychain::byoLoad(provider);
    if (!key || key->isEmpty())
        return {};

    HeaderMap headers{{QStringLiteral("X-AI-Provider"), provider}, {QStringLiteral("X-AI-Key"), *key}};
    const QString base = trimmedPreference(prefs, QStringLiteral("norvel.byo.baseurl.") + provider);
    if (!base.isEmpty())
        headers.insert(QStringLiteral("X-AI-Base-URL"), base);
    const QString model = trimmedPreference(prefs, QStringLiteral("norvel.byo.model.") + provider);
    if (!model.isEmpty())
        headers.insert(QStringLiteral("X-AI-Model"), model);
    return headers;
}

QString uuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

} // namespace norvel::NorvelAPI
