#include "platform/HttpTransport.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>

#include <QCoro/QCoroNetworkReply>

#include <memory>

namespace norvel::platform {

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

QString UrlError::errorDescription() const
{
    QString text = m_code == Code::BadURL ? QStringLiteral("Geçersiz adres") : QStringLiteral("Sunucudan geçersiz yanıt");
    if (!m_detail.isEmpty())
        text += QStringLiteral(": ") + m_detail;
    return text;
}

namespace HttpTransport {
namespace {

QPointer<QNetworkAccessManager> g_mainManager;

// Runs at the start of the application object's teardown. The manager's HTTP
// thread must stop while the application object still exists: as a mere child
// of the application it would be deleted only after the application is gone,
// and an event that thread delivers in between crashes or leaks.
void deleteMainManager()
{
    delete g_mainManager.data();
}

QNetworkAccessManager *manager()
{
    // One manager per thread, as Qt requires; the main thread's dies with the application.
    thread_local QPointer<QNetworkAccessManager> mgr;
    if (!mgr) {
        QObject *parent = QCoreApplication::instance();
        const bool mainThread = parent && parent->thread() == QThread::currentThread();
        if (!mainThread)
            parent = QThread::currentThread();
        mgr = new QNetworkAccessManager(parent);
        mgr->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
        mgr->setAutoDeleteReplies(false);
        if (mainThread) {
            g_mainManager = mgr;
            qAddPostRoutine(deleteMainManager);
        }
    }
    return mgr;
}

// The short Turkish text a user sees for a transport failure. Qt's own English
// text only goes into the log line, with the host it concerns.
QString transportText(QNetworkReply *reply, bool log)
{
    if (log)
        nlog(QStringLiteral("[HttpTransport] %1: %2").arg(reply->url().host(), reply->errorString()));
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Bağlantı reddedildi");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("Bağlantı beklenmedik şekilde kapandı");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Sunucu bulunamadı");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("Güvenli bağlantı kurulamadı");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("İstek zaman aşımına uğradı");
    default:
        return QStringLiteral("Ağ hatası");
    }
}

struct ReplyDeleter
{
    void operator()(QNetworkReply *r) const
    {
        if (r)
            r->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

QNetworkRequest buildRequest(const HttpRequest &req)
{
    QNetworkRequest nr(req.url);
    nr.setAttribute(QNetworkRequest::RedirectPolicyAttribute, req.followRedirectsAcrossOrigins
                                                                  ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                                  : QNetworkRequest::SameOriginRedirectPolicy);
    nr.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    nr.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    nr.setTransferTimeout(int(std::max<qint64>(1, req.timeout.count())));
    for (const auto &[name, value] : req.headers)
        nr.setRawHeader(name, value);
    return nr;
}

// Sends and waits; on return the reply has finished. Throws TransportError for
// transport failures.
QCoro::Task<ReplyPtr> exchange(const HttpRequest &req, std::function<void(QNetworkReply *)> onStart)
{
    checkUrl(req.url, req.plainHttpHosts);
    for (const auto &[name, value] : req.headers) {
        // The value never goes into the text: it may be a key.
        if (!isValidHeader(name, value))
            throw MessageError(QStringLiteral("Geçersiz istek başlığı: ") + QString::fromLatin1(name.toPercentEncoding()));
    }
    if (req.cancel.isCancelled())
        throw TransportError(TransportError::Kind::Cancelled, QStringLiteral("İstek iptal edildi"));

    const QNetworkRequest nr = buildRequest(req);
    ReplyPtr reply(req.body ? manager()->sendCustomRequest(nr, req.method, *req.body)
                            : manager()->sendCustomRequest(nr, req.method));
    auto cancelled = std::make_shared<bool>(false);
    QPointer<QNetworkReply> weak(reply.get());
    auto conn = req.cancel.onCancel(reply.get(), [weak, cancelled] {
        *cancelled = true;
        if (weak)
            weak->abort();
    });
    if (onStart)
        onStart(reply.get());
    if (!reply->isFinished())
        co_await qCoro(reply.get()).waitForFinished();
    QObject::disconnect(conn);

    const auto err = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (*cancelled || req.cancel.isCancelled())
        throw TransportError(TransportError::Kind::Cancelled, QStringLiteral("İstek iptal edildi"));
    // Qt reports its own transfer time-out as a cancellation; only we know we did not cancel.
    if (err == QNetworkReply::OperationCanceledError || err == QNetworkReply::TimeoutError)
        throw TransportError(TransportError::Kind::Timeout, QStringLiteral("İstek zaman aşımına uğradı"));
    if (!status.isValid()) {
        if (err != QNetworkReply::NoError)
            throw TransportError(TransportError::Kind::Transport, transportText(reply.get(), req.logFailures));
        throw TransportError(TransportError::Kind::BadServerResponse,
                             UrlError(UrlError::Code::BadServerResponse).errorDescription());
    }
    // A status arrived: 4xx and 5xx are answers, not transport failures. A body
    // cut off mid-way is a transport failure all the same.
    if (err == QNetworkReply::RemoteHostClosedError || err == QNetworkReply::ProtocolFailure
        || err == QNetworkReply::UnknownNetworkError)
        throw TransportError(TransportError::Kind::Transport, transportText(reply.get(), req.logFailures));
    co_return reply;
}

HttpResponse toResponse(QNetworkReply *reply)
{
    HttpResponse r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    for (const auto &pair : reply->rawHeaderPairs())
        r.headers.append({pair.first, pair.second});
    return r;
}
} // namespace

bool isValidHeader(const QByteArray &name, const QByteArray &value)
{
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                        || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7f)
            return false;
    }
    return true;
}

bool isLoopbackHost(const QString &host)
{
    QString h = host;
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    if (h.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress addr;
    if (!addr.setAddress(h))
        return false;
    return addr.isLoopback();
}

void checkUrl(const QUrl &url, const QStringList &plainHttpHosts)
{
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        throw UrlError(UrlError::Code::BadURL, url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("https"))
        return;
    if (scheme == QLatin1String("http")) {
        if (isLoopbackHost(url.host()) || plainHttpHosts.contains(url.host(), Qt::CaseInsensitive))
            return;
        throw UrlError(UrlError::Code::BadURL,
                       QStringLiteral("şifresiz http yalnızca bu bilgisayardaki adreslere izinli (%1)").arg(url.host()));
    }
    throw UrlError(UrlError::Code::BadURL, QStringLiteral("desteklenmeyen şema %1").arg(scheme));
}

QCoro::Task<HttpResponse> send(HttpRequest request)
{
    ReplyPtr reply = co_await exchange(request, {});
    HttpResponse r = toResponse(reply.get());
    r.body = reply->readAll();
    co_return r;
}

QCoro::Task<HttpResponse> download(HttpRequest request, QIODevice *sink, std::function<void(qint64, qint64)> progress)
{
    auto writeFailed = std::make_shared<bool>(false);
    auto onStart = [sink, progress, writeFailed](QNetworkReply *reply) {
        auto pump = [reply, sink, writeFailed] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status < 200 || status > 299 || *writeFailed)
                return;
            const QByteArray chunk = reply->readAll();
            if (!chunk.isEmpty() && sink->write(chunk) != chunk.size()) {
                *writeFailed = true;
                reply->abort();
            }
        };
        QObject::connect(reply, &QNetworkReply::readyRead, reply, pump);
        QObject::connect(reply, &QNetworkReply::finished, reply, pump);
        if (progress)
            QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                             [progress](qint64 received, qint64 total) { progress(received, total); });
    };
    std::optional<ReplyPtr> reply;
    try {
        reply = co_await exchange(request, onStart);
    } catch (const TransportError &) {
        if (*writeFailed)
            throw TransportError(TransportError::Kind::Transport, QStringLiteral("Dosyaya yazılamadı: ") + sink->errorString());
        throw;
    }
    if (*writeFailed)
        throw TransportError(TransportError::Kind::Transport, QStringLiteral("Dosyaya yazılamadı: ") + sink->errorString());
    HttpResponse r = toResponse(reply->get());
    if (r.status < 200 || r.status > 299)
        r.body = (*reply)->readAll();
    co_return r;
}

} // namespace HttpTransport
} // namespace norvel::platform
