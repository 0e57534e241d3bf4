#pragma once

#include "backend/JsonCoding.h"
#include "backend/NorvelAPIError.h"
#include "platform/Async.h"
#include "platform/HttpTransport.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <utility>

namespace norvel {

// The web service's client: stateless calls that send the caller's bearer
// token and JSON, and give back decoded records or throw NorvelAPIError.
namespace NorvelAPI {

// Header name -> value. Names are unique; nothing depends on their order.
using HeaderMap = QMap<QString, QString>;

namespace detail {

// Builds the request for Constants::apiBase() + path with the fixed headers and
// then extraHeaders (each replacing a header of the same name, whatever its
// case). Throws platform::UrlError for an unusable address and MessageError for
// a header that could smuggle another header in; nothing is sent then.
platform::HttpRequest prepare(const QString &path, const QString &method, const QString &token,
                              const HeaderMap &extraHeaders, double timeoutSeconds, platform::CancelToken cancel);

// Sends and maps the outcome: the body of a 2xx answer, or NorvelAPIError
// (network, unauthorized, http).
QCoro::Task<QByteArray> exchange(platform::HttpRequest request);

// Decodes a 2xx body into R, or throws NorvelAPIError::decoding.
template<typename R>
R decodeAnswer(const QByteArray &bytes)
{
    try {
        return decodeJson<R>(bytes);
    } catch (const DecodingError &e) {
        throw NorvelAPIError::decoding(e);
    } catch (const nlohmann::json::exception &e) {
        throw NorvelAPIError::decoding(DecodingError({}, QString::fromUtf8(e.what())));
    }
}

} // namespace detail

// One JSON exchange with the service: method and path below the API origin, an
// optional body record B (compact JSON), the bearer token, further headers and
// the longest wait without progress (seconds). Gives the decoded answer R.
// Failures: platform::UrlError for an unusable address (unwrapped, nothing
// sent); NorvelAPIError for everything after sending started.
template<typename R, typename B>
QCoro::Task<R> request(QString path, QString method, std::optional<B> body, QString token,
                       HeaderMap extraHeaders, double timeoutSeconds, platform::CancelToken cancel = {})
{
    platform::HttpRequest req = detail::prepare(path, method, token, extraHeaders, timeoutSeconds, std::move(cancel));
    if (body)
        req.body = encodeJson(*body);
    auto sending = detail::exchange(std::move(req));
    const QByteArray answer = co_await std::move(sending);
    co_return detail::decodeAnswer<R>(answer);
}

// The same without a body (the GET calls).
template<typename R>
QCoro::Task<R> request(QString path, QString method, QString token, HeaderMap extraHeaders, double timeoutSeconds,
                       platform::CancelToken cancel = {})
{
    platform::HttpRequest req = detail::prepare(path, method, token, extraHeaders, timeoutSeconds, std::move(cancel));
    auto sending = detail::exchange(std::move(req));
    const QByteArray answer = co_await std::move(sending);
    co_return detail::decodeAnswer<R>(answer);
}

// The headers that let the service use the user's own language-model account:
// "X-AI-Provider" and "X-AI-Key", plus "X-AI-Base-URL" and "X-AI-Model" when
// set; empty when no own provider with a stored key is set up. Read afresh on
// every call; never fails.
HeaderMap byoHeaders();

// A new random UUID as the service expects it: upper case, 8-4-4-4-12.
QString uuidText();

} // namespace NorvelAPI
} // namespace norvel
