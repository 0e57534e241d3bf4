#include "platform/HttpTransport.h"
#include "platform/Log.h"

#include "support/FakeWebService.h"
#include "support/TestUtil.h"

#include <QBuffer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace norvel;
using namespace norvel::platform;
using norvel::test::FakeWebService;
using Answer = FakeWebService::Answer;

namespace {
HttpRequest get(const QString &url, int timeoutMs = 5000)
{
    HttpRequest r;
    r.url = QUrl(url);
    r.timeout = std::chrono::milliseconds(timeoutMs);
    r.headers = {{"Authorization", "Bearer secret-token"}};
    return r;
}

TransportError::Kind kindOf(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const TransportError &t) {
        return t.kind();
    }
}
} // namespace

TEST(HttpTransportTest, StatusesComeBackAsAnswersWithTheirBodies)
{
    FakeWebService web;
    ASSERT_TRUE(web.listen());
    web.route("GET", "/x", Answer::json(500, QByteArray("\xff\xfe", 2)));
    const HttpResponse r = test::await(HttpTransport::send(get(web.origin() + "/x")));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, QByteArray("\xff\xfe", 2));
    EXPECT_EQ(web.lastRequest().header("Authorization"), "Bearer secret-token");
}

TEST(HttpTransportTest, TimeoutCancellationAndDropAreToldApart)
{
    FakeWebService web;
    ASSERT_TRUE(web.listen());
    web.route("GET", "/stall", Answer::stall());
    web.route("GET", "/drop", Answer::drop());

    EXPECT_EQ(kindOf(test::awaitError(HttpTransport::send(get(web.origin() + "/stall", 200)))),
              TransportError::Kind::Timeout);

    HttpRequest cancelled = get(web.origin() + "/stall", 10000);
    QTimer::singleShot(100, [token = cancelled.cancel] { token.cancel(); });
    EXPECT_EQ(kindOf(test::awaitError(HttpTransport::send(cancelled))), TransportError::Kind::Cancelled);

    EXPECT_EQ(kindOf(test::awaitError(HttpTransport::send(get(web.origin() + "/drop")))),
              TransportError::Kind::Transport);
}

TEST(HttpTransportTest, TransportFailuresSpeakTurkishAndLogQtsText)
{
    FakeWebService web;
    ASSERT_TRUE(web.listen());
    web.route("GET", "/drop", Answer::drop());
    // A port nobody listens on: taken, then freed.
    QTcpServer gone;
    ASSERT_TRUE(gone.listen(QHostAddress::LocalHost));
    const quint16 freed = gone.serverPort();
    gone.close();

    // A server that answers a TLS greeting in plain HTTP, as a misconfigured port does.
    QTcpServer plain;
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost));
    QObject::connect(&plain, &QTcpServer::newConnection, [&plain] {
        while (QTcpSocket *s = plain.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                s->readAll();
                s->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
            });
        }
    });

    QStringList lines;
    Log::setSink([&](const QString &line) { lines << line; });
    const struct
    {
        const char *name;
        QString url;
        QString text;
    } cases[] = {
        {"refused", QStringLiteral("http://127.0.0.1:%1/x").arg(freed), QStringLiteral("Bağlantı reddedildi")},
        {"closed", web.origin() + "/drop", QStringLiteral("Bağlantı beklenmedik şekilde kapandı")},
        // TLS spoken to a server that answers in plain HTTP.
        {"tls", QStringLiteral("https://127.0.0.1:%1/x").arg(plain.serverPort()), QStringLiteral("Güvenli bağlantı kurulamadı")},
        {"host not found", QStringLiteral("http://norvel-test.invalid/x"), QStringLiteral("Sunucu bulunamadı")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        HttpRequest r = get(c.url);
        r.plainHttpHosts = {QStringLiteral("norvel-test.invalid")};
        try {
            test::await(HttpTransport::send(r));
            ADD_FAILURE() << "no error";
        } catch (const TransportError &e) {
            EXPECT_EQ(e.kind(), TransportError::Kind::Transport);
            EXPECT_EQ(e.errorDescription(), c.text);
        }
        // Qt's English text stays in the log, with the host but not the path or the token.
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[HttpTransport] ") + QUrl(c.url).host())) << lines[0].toStdString();
        EXPECT_FALSE(lines[0].contains(QStringLiteral("secret-token")));

        // A caller that reports the failure itself gets the same error, and no line.
        lines.clear();
        r.logFailures = false;
        const auto quiet = test::awaitError(HttpTransport::send(r));
        EXPECT_EQ(describeException(quiet), c.text);
        EXPECT_TRUE(lines.isEmpty()) << lines.join(QLatin1Char('\n')).toStdString();
    }
    Log::setSink(nullptr);
}

TEST(HttpTransportTest, RedirectsStayWithinTheOrigin)
{
    FakeWebService web, other;
    ASSERT_TRUE(web.listen());
    ASSERT_TRUE(other.listen(QStringLiteral("127.0.0.2")));
    other.route("GET", "/steal", Answer::json(200, "{}"));
    web.route("GET", "/same", Answer::redirect(web.origin() + "/target"));
    web.route("GET", "/target", Answer::json(200, "{\"ok\":true}"));
    web.route("GET", "/away", Answer::redirect(other.origin() + "/steal"));

    const HttpResponse same = test::await(HttpTransport::send(get(web.origin() + "/same")));
    EXPECT_EQ(same.status, 200);
    EXPECT_EQ(web.lastRequest().header("Authorization"), "Bearer secret-token");

    const HttpResponse away = test::await(HttpTransport::send(get(web.origin() + "/away")));
    EXPECT_EQ(away.status, 302);
    test::spin(50);
    EXPECT_EQ(other.requestCount(), 0) << "the bearer token must not follow a redirect to another host";

    // A request without credentials may ask to follow its file to another host.
    HttpRequest download;
    download.url = QUrl(web.origin() + "/away");
    download.followRedirectsAcrossOrigins = true;
    EXPECT_EQ(test::await(HttpTransport::send(download)).status, 200);
    EXPECT_EQ(other.requestCount(), 1);
}

TEST(HttpTransportTest, UnusableAddressesSendNothing)
{
    const char *bad[] = {"http://example.com/api", "ftp://127.0.0.1/x", "/relative/path", "https:///nohost"};
    for (const char *url : bad) {
        SCOPED_TRACE(url);
        auto err = test::awaitError(HttpTransport::send(get(QString::fromLatin1(url))));
        ASSERT_TRUE(err);
        EXPECT_THROW(std::rethrow_exception(err), UrlError);
    }
    for (const char *host : {"localhost", "127.0.0.1", "127.8.9.10", "::1", "[::1]"})
        EXPECT_TRUE(HttpTransport::isLoopbackHost(QString::fromLatin1(host))) << host;
    for (const char *host : {"example.com", "10.0.0.1", "localhost.example.com", "128.0.0.1"})
        EXPECT_FALSE(HttpTransport::isLoopbackHost(QString::fromLatin1(host))) << host;
    EXPECT_NO_THROW(HttpTransport::checkUrl(QUrl("http://host.docker.internal:8080/v1"),
                                            {QStringLiteral("host.docker.internal")}));
}

TEST(HttpTransportTest, DownloadStreamsIntoTheSinkWithProgress)
{
    FakeWebService web;
    ASSERT_TRUE(web.listen());
    Answer big;
    big.body = QByteArray(300000, 'm');
    web.route("GET", "/model.bin", big);
    web.route("GET", "/missing.bin", Answer::json(404, "nope"));

    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    qint64 lastReceived = 0, lastTotal = 0;
    const HttpResponse ok = test::await(HttpTransport::download(get(web.origin() + "/model.bin"), &sink,
                                                                [&](qint64 r, qint64 t) {
                                                                    lastReceived = r;
                                                                    lastTotal = t;
                                                                }));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(sink.data(), big.body);
    EXPECT_EQ(lastReceived, 300000);
    EXPECT_EQ(lastTotal, 300000);

    QBuffer untouched;
    untouched.open(QIODevice::WriteOnly);
    const HttpResponse missing = test::await(HttpTransport::download(get(web.origin() + "/missing.bin"), &untouched));
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(untouched.data().isEmpty());
}

TEST(HttpTransportTest, HeaderValuesCannotStartHeadersOfTheirOwn)
{
    FakeWebService web;
    ASSERT_TRUE(web.listen());
    web.route("GET", "/x", Answer::json(200, "{}"));
    const QList<HttpHeader> bad[] = {{{"x-api-key", "sk-123\r\nX-Evil: 1"}},
                                     {{"X-AI-Model", QByteArray("m\n", 2)}},
                                     {{"Bad Name", "v"}}};
    for (const auto &headers : bad) {
        HttpRequest r = get(web.origin() + "/x");
        r.headers = headers;
        auto err = test::awaitError(HttpTransport::send(r));
        ASSERT_TRUE(err);
        const QString text = describeException(err);
        EXPECT_TRUE(text.startsWith(QStringLiteral("Geçersiz istek başlığı: "))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("sk-123")));
    }
    HttpRequest tab = get(web.origin() + "/x");
    tab.headers = {{"X-Note", "a\tb"}};
    EXPECT_EQ(test::await(HttpTransport::send(tab)).status, 200);
    EXPECT_EQ(web.requestCount(), 1) << "only the valid request may reach the server";
}
