/*
 * A scripted HTTP/1.1 server for tests, built on QTcpServer. Bytes from each socket gather in
 * m_buffers until a full request is parsed; the request is then appended to m_requests and
 * answered. The answer comes from the handler routed under its "METHOD path" key, or from the
 * fallback. The reply is sent at once, after the answer's delay, or parked in m_held while that
 * key is held, until release() sends it. m_unanswered holds the sockets that have no complete
 * reply yet, so a client that disconnects first is counted in m_cutOff.
 */
#include "support/FakeWebService.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace norvel::test {
namespace {
// The query is not part of the key, so "GET /items?x=1" matches the route "GET /items".
QString routeKey(const QByteArray &method, const QString &path)
{
    return QString::fromLatin1(method) + QLatin1Char(' ') + path;
}

// Codes not listed get a generic phrase: 418 goes out as "HTTP/1.1 418 Status".
QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}
} // namespace

// The first header with that name wins, whatever its case. An absent header gives an empty array,
// just as an empty value does; hasHeader() tells the two apart.
QByteArray FakeWebService::Request::header(const QByteArray &name) const
{
    for (const auto &[k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

bool FakeWebService::Request::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Only Content-Type is set here; respond() adds Content-Length from the body.
FakeWebService::Answer FakeWebService::Answer::json(int status, QByteArray body)
{
    Answer a;
    a.status = status;
    a.body = std::move(body);
    a.headers = {{"Content-Type", "application/json"}};
    return a;
}

FakeWebService::Answer FakeWebService::Answer::redirect(const QString &location, int status)
{
    Answer a;
    a.status = status;
    a.headers = {{"Location", location.toUtf8()}};
    return a;
}

// respond() sends the start as a single chunk and never the closing zero-size chunk, so the client
// keeps waiting for more.
FakeWebService::Answer FakeWebService::Answer::endless(int status, QByteArray start)
{
    Answer a;
    a.status = status;
    a.body = std::move(start);
    a.mode = Mode::Endless;
    return a;
}

// The headers announce Content-Length 2 from the "{}" body, but the body is never written.
FakeWebService::Answer FakeWebService::Answer::stall()
{
    Answer a;
    a.body = "{}";
    a.mode = Mode::StallAfterHeaders;
    return a;
}

// The socket is aborted without any status line.
FakeWebService::Answer FakeWebService::Answer::drop()
{
    Answer a;
    a.mode = Mode::Drop;
    return a;
}

FakeWebService::FakeWebService(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeWebService::onConnection);
    m_fallback = [](const Request &) { return Answer::json(404, R"({"detail":"not found"})"); };
}

FakeWebService::~FakeWebService() = default;

// With port 0 the system picks a free port, which port() and origin() then report.
bool FakeWebService::listen(const QString &address, quint16 port) { return m_server.listen(QHostAddress(address), port); }

void FakeWebService::close() { m_server.close(); }

QString FakeWebService::origin() const
{
    return QStringLiteral("http://%1:%2").arg(m_server.serverAddress().toString()).arg(m_server.serverPort());
}

quint16 FakeWebService::port() const { return m_server.serverPort(); }

void FakeWebService::route(const QByteArray &method, const QString &path, Answer answer)
{
    // The answer is copied into the handler, so every matching request gets the same answer.
    // Inserting under an existing key replaces the earlier route.
    m_routes.insert(routeKey(method, path), [answer](const Request &) { return answer; });
}

void FakeWebService::route(const QByteArray &method, const QString &path, Handler handler)
{
    m_routes.insert(routeKey(method, path), std::move(handler));
}

void FakeWebService::setFallback(Handler handler) { m_fallback = std::move(handler); }

void FakeWebService::hold(const QByteArray &method, const QString &path) { m_holding.insert(routeKey(method, path)); }

// A negative count sends every held reply and also stops holding, so later requests go straight
// through. Entries whose socket is gone are dropped without counting: release(m, p, 1) with a dead
// first entry sends the second one.
void FakeWebService::release(const QByteArray &method, const QString &path, int count)
{
    const QString key = routeKey(method, path);
    if (count < 0)
        m_holding.remove(key);
    QList<Held> &held = m_held[key];
    int sent = 0;
    while (!held.isEmpty() && (count < 0 || sent < count)) {
        const Held next = held.takeFirst();
        if (!next.socket)
            continue; // its client gave up; it counts for nothing
        next.send();
        ++sent;
    }
}

void FakeWebService::stopHolding(const QByteArray &method, const QString &path)
{
    m_holding.remove(routeKey(method, path));
}

// Dead entries stay in the list until release() takes them; they are only skipped here.
int FakeWebService::heldCount(const QByteArray &method, const QString &path) const
{
    int live = 0;
    for (const Held &held : m_held.value(routeKey(method, path)))
        if (held.socket && held.socket->state() == QAbstractSocket::ConnectedState)
            ++live;
    return live;
}

// The sockets are parented to the service, so any still open go with it.
void FakeWebService::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            if (m_unanswered.remove(socket)) {
                ++m_cutOff;
                Q_EMIT requestCutOff();
            }
            socket->deleteLater();
        });
    }
}

// The loop answers several requests that arrive in one read. It returns, keeping the bytes
// buffered, when the headers or body are incomplete: with headers ending at offset 40 and
// Content-Length 5, it needs 40+4+5 = 49 bytes. Without Content-Length the body is taken as empty.
void FakeWebService::onReadable(QTcpSocket *socket)
{
    QByteArray &buf = m_buffers[socket];
    buf += socket->readAll();
    for (;;) {
        const qsizetype headerEnd = buf.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        // Splitting on '\n' and then trimming also strips each line's '\r'.
        const QList<QByteArray> lines = buf.left(headerEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        Request req;
        req.method = first.value(0);
        // Path and query stay percent-encoded, so routes must be registered in encoded form.
        const QUrl target(QString::fromLatin1(first.value(1)));
        req.path = target.path(QUrl::FullyEncoded);
        req.query = target.query(QUrl::FullyEncoded);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            req.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        if (buf.size() < headerEnd + 4 + length)
            return;
        req.body = buf.mid(headerEnd + 4, length);
        buf.remove(0, headerEnd + 4 + length);
        m_requests.append(req);
        Q_EMIT requestReceived();
        respond(socket, req);
    }
}

void FakeWebService::respond(QTcpSocket *socket, const Request &request)
{
    // The handler runs now, at arrival, even when the reply is held or delayed.
    const auto it = m_routes.constFind(routeKey(request.method, request.path));
    const Answer answer = it != m_routes.constEnd() ? (*it)(request) : m_fallback(request);
    QPointer<QTcpSocket> guard(socket);
    // Endless and stall replies never leave this set, so a client that gives up on them counts as
    // cut off.
    m_unanswered.insert(socket);
    auto send = [this, guard, answer] {
        // A delayed or held send may run after the socket has been deleted.
        if (!guard)
            return;
        if (answer.mode == Answer::Mode::Drop) {
            m_unanswered.remove(guard.data());
            guard->abort();
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reason(answer.status) + "\r\n";
        bool hasLength = false;
        for (const auto &[k, v] : answer.headers) {
            out += k + ": " + v + "\r\n";
            hasLength = hasLength || k.compare("Content-Length", Qt::CaseInsensitive) == 0;
        }
        // An explicit Content-Length header in the answer stops the computed one from being added.
        if (answer.mode == Answer::Mode::Endless)
            out += "Transfer-Encoding: chunked\r\n";
        else if (!hasLength)
            out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        if (answer.mode == Answer::Mode::Endless) {
            // One chunk, and never the last.
            guard->write(out + QByteArray::number(answer.body.size(), 16) + "\r\n" + answer.body + "\r\n");
            return;
        }
        if (answer.mode == Answer::Mode::StallAfterHeaders) {
            guard->write(out); // the body never comes
            return;
        }
        out += answer.body;
        m_unanswered.remove(guard.data());
        guard->write(out);
        guard->disconnectFromHost();
    };
    const QString key = routeKey(request.method, request.path);
    // Holding takes precedence over the delay; release() calls send directly, so the delay is
    // ignored for held replies.
    if (m_holding.contains(key))
        m_held[key].append(Held{guard, send});
    else if (answer.delayMs > 0)
        QTimer::singleShot(answer.delayMs, this, send);
    else
        send();
}

} // namespace norvel::test
