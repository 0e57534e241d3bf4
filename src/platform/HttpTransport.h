#pragma once

#include "platform/Async.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <utility>

class QIODevice;

namespace norvel::platform {

using HttpHeader = std::pair<QByteArray, QByteArray>;

struct HttpRequest
{
    QUrl url;
    QByteArray method = "GET";
    // Applied in order; a later header replaces an earlier one of the same name
    // (names compare without case).
    QList<HttpHeader> headers;
    std::optional<QByteArray> body;
    // The longest the exchange may go without progress, not a limit on its length.
    std::chrono::milliseconds timeout{60000};
    CancelToken cancel;
    // Hosts besides loopback that may be reached over plain http.
    QStringList plainHttpHosts;
    // Follow redirects to other origins too (never from https to http). Only for
    // requests that carry no credentials, such as public file downloads whose
    // host hands the file to a content network.
    bool followRedirectsAcrossOrigins = false;
    // Off for a caller that expects failures and reports them itself, such as
    // a poll that waits for a local server to come up.
    bool logFailures = true;
};

struct HttpResponse
{
    int status = 0;
    QByteArray body;
    QList<HttpHeader> headers;
    QByteArray header(const QByteArray &name) const;
};

// An address that cannot be used: not an absolute http(s) URL with a host, or
// plain http to a host that is not loopback. Nothing was sent.
class UrlError : public Error
{
public:
    enum class Code { BadURL, BadServerResponse };
    explicit UrlError(Code code, QString detail = {}) : m_code(code), m_detail(std::move(detail)) {}
    Code code() const { return m_code; }
    QString errorDescription() const override;

private:
    Code m_code;
    QString m_detail;
};

// The exchange failed after it started. Tells a time-out from a cancellation
// from every other transport failure.
class TransportError : public Error
{
public:
    enum class Kind { Timeout, Cancelled, Transport, BadServerResponse };
    TransportError(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) {}
    Kind kind() const { return m_kind; }
    QString errorDescription() const override { return m_message; }

private:
    Kind m_kind;
    QString m_message;
};

// HTTP(S) over Qt Network on the calling thread's event loop. Redirects are
// followed only within the same origin, so bearer tokens and provider keys never
// reach another host. Any status comes back as a response; only transport
// failures throw.
namespace HttpTransport {

// Throws UrlError (before anything is sent) or TransportError.
QCoro::Task<HttpResponse> send(HttpRequest request);

// Streams the body of a 2xx answer into sink, reporting (received, total) with
// total -1 when unknown. Any other status returns with an empty body and nothing
// written.
QCoro::Task<HttpResponse> download(HttpRequest request, QIODevice *sink,
                                   std::function<void(qint64, qint64)> progress = {});

// A header name that is an HTTP token and a value without control characters
// (tab aside): a line break in a stored key or model name must not start a
// header of its own. send() and download() refuse anything else before sending.
bool isValidHeader(const QByteArray &name, const QByteArray &value);

// localhost, 127.0.0.0/8 and ::1.
bool isLoopbackHost(const QString &host);

// Checks what send() checks, without sending: throws UrlError.
void checkUrl(const QUrl &url, const QStringList &plainHttpHosts = {});

} // namespace HttpTransport
} // namespace norvel::platform
