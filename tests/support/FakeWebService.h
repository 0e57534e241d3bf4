#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <utility>

class QTcpSocket;

namespace norvel::test {

using Header = std::pair<QByteArray, QByteArray>;

// A real HTTP/1.1 server on 127.0.0.1 for tests: it records every request it
// receives (method, path, query, headers, body, in order) and answers from a
// script: any status and bytes, a delay, a redirect, an answer that stalls after
// its headers, or a dropped connection. It runs on the test's event loop.
class FakeWebService : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QString path;  // without the query
        QString query; // without "?"
        QList<Header> headers;
        QByteArray body;
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
    };

    struct Answer
    {
        // Endless: the body as a chunk of a chunked answer whose last chunk
        // never comes, as a body without a length that never ends.
        enum class Mode { Normal, StallAfterHeaders, Drop, Endless };
        int status = 200;
        QByteArray body;
        QList<Header> headers;
        int delayMs = 0;
        Mode mode = Mode::Normal;

        static Answer json(int status, QByteArray body);
        static Answer redirect(const QString &location, int status = 302);
        static Answer stall();
        static Answer drop();
        static Answer endless(int status, QByteArray start);
    };

    using Handler = std::function<Answer(const Request &)>;

    explicit FakeWebService(QObject *parent = nullptr);
    ~FakeWebService() override;

    // Listens on 127.0.0.1 (or the given loopback address) on the given port, or a free one.
    bool listen(const QString &address = QStringLiteral("127.0.0.1"), quint16 port = 0);
    // Stops listening; connections already made stay.
    void close();
    QString origin() const; // "http://127.0.0.1:<port>"
    quint16 port() const;

    void route(const QByteArray &method, const QString &path, Answer answer);
    void route(const QByteArray &method, const QString &path, Handler handler);
    // Answer for requests no route matches (404 by default).
    void setFallback(Handler handler);

    // Answers to requests for method and path are kept back (the request is
    // recorded at once) until release() sends them, oldest first; a held
    // answer can never overtake what the test does in between.
    void hold(const QByteArray &method, const QString &path);
    // Sends up to count held answers (all by default) and stops holding when
    // none is left to send and count was all.
    void release(const QByteArray &method, const QString &path, int count = -1);
    // Answers to later requests go out again as they come; those already
    // held stay held until release().
    void stopHolding(const QByteArray &method, const QString &path);
    // Held answers whose client still waits for them.
    int heldCount(const QByteArray &method, const QString &path) const;

    QList<Request> requests() const { return m_requests; }
    Request lastRequest() const { return m_requests.isEmpty() ? Request{} : m_requests.last(); }
    int requestCount() const { return int(m_requests.size()); }
    void clearRequests() { m_requests.clear(); }
    // Requests whose client closed the connection before the whole answer was
    // sent (a cancelled or timed-out call).
    int cutOffCount() const { return m_cutOff; }

Q_SIGNALS:
    void requestReceived();
    void requestCutOff();

private:
    void onConnection();
    void onReadable(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Request &request);

    QTcpServer m_server;
    QHash<QString, Handler> m_routes;
    Handler m_fallback;
    QList<Request> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QSet<QTcpSocket *> m_unanswered;
    QSet<QString> m_holding;
    struct Held
    {
        QPointer<QTcpSocket> socket; // empty once the client has gone
        std::function<void()> send;
    };
    QHash<QString, QList<Held>> m_held;
    int m_cutOff = 0;
};

} // namespace norvel::test
