#include "backend/NorvelAPI.h"

#include "backend/Constants.h"
#include "backend/LocalAI.h"
#include "platform/Preferences.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <mutex>

namespace norvel::NorvelAPI {
namespace {
using platform::HttpRequest;

std::mutex g_observerMutex;
testing::RequestObserver g_observer;

void observe(const HttpRequest &request)
{
    std::scoped_lock lock(g_observerMutex);
    if (g_observer)
        g_observer(request);
}

// One exchange through the request core with an already encoded body.
template<typename R>
QCoro::Task<R> call(QString path, QString method, std::optional<QByteArray> body, QString token, HeaderMap headers,
                    double timeoutSeconds, platform::CancelToken cancel)
{
    HttpRequest request = detail::prepare(path, method, token, headers, timeoutSeconds, std::move(cancel));
    request.body = std::move(body);
    observe(request);
    auto sending = detail::exchange(std::move(request));
    const QByteArray answer = co_await std::move(sending);
    co_return detail::decodeAnswer<R>(answer);
}

const QString post = QStringLiteral("POST");
const QString get = QStringLiteral("GET");

struct CleanBody
{
    QString text;
    bool fixGrammar;
    Json toJson() const { return Json{{"text", toUtf8(text)}, {"fix_grammar", fixGrammar}}; }
};

struct IDResponse
{
    QString id;
    static IDResponse fromJson(const JsonReader &reader) { return {reader.requiredString("id")}; }
};

QString uuidTextOf(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

// Reads the recording and frames it; runs on a worker thread.
struct UploadBody
{
    QByteArray bytes;
    std::optional<QString> readError;
};

UploadBody buildUploadBody(const QString &filePath, const QByteArray &boundary, const QByteArray &sessionText,
                           qint64 durationMs)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, file.errorString()};
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {{}, file.errorString()};

    QByteArray body;
    body.reserve(content.size() + 512);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"duration_ms\"\r\n\r\n";
    body += QByteArray::number(durationMs) + "\r\n";
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + sessionText + ".m4a\"\r\n";
    body += "Content-Type: audio/mp4\r\n\r\n";
    body += content;
    body += "\r\n--" + boundary + "--\r\n";
    return {std::move(body), std::nullopt};
}

bool savedStatus(const QString &status)
{
    return status == QLatin1String("created") || status == QLatin1String("duplicate");
}

} // namespace

DictationCleanResponse DictationCleanResponse::fromJson(const JsonReader &reader)
{
    return {reader.requiredString("text")};
}

ValidateKeyResponse ValidateKeyResponse::fromJson(const JsonReader &reader)
{
    return {reader.requiredBool("valid"), reader.requiredString("detail")};
}

QString FileReadError::errorDescription() const
{
    return QStringLiteral("Kayıt dosyası okunamadı: ") + m_reason;
}

QString WordSaveError::errorDescription() const
{
    QString text = QStringLiteral("Kelime kaydedilemedi: ") + m_word;
    if (m_message && !m_message->isEmpty())
        text += QStringLiteral(" (") + *m_message + QLatin1Char(')');
    return text;
}

QCoro::Task<QString> cleanDictation(QString text, bool fixGrammar, QString token, double timeoutSeconds,
                                    platform::CancelToken cancel)
{
    auto calling = call<DictationCleanResponse>(QStringLiteral("/api/v1/dictation/clean"), post,
                                                encodeJson(CleanBody{text, fixGrammar}), token, byoHeaders(),
                                                timeoutSeconds, std::move(cancel));
    DictationCleanResponse answer = co_await std::move(calling);
    co_return std::move(answer.text);
}

QCoro::Task<AgentChatResponse> agentChat(AgentChatRequest request, QString token, platform::CancelToken cancel)
{
    auto calling = call<AgentChatResponse>(QStringLiteral("/api/v1/agent/chat"), post, encodeJson(request), token, {},
                                           60, std::move(cancel));
    co_return co_await std::move(calling);
}

QCoro::Task<AgentMemoryResponse> fetchAgentMemory(QString token, platform::CancelToken cancel)
{
    auto calling = call<AgentMemoryResponse>(QStringLiteral("/api/v1/agent/memory"), get, std::nullopt, token, {}, 15,
                                             std::move(cancel));
    co_return co_await std::move(calling);
}

QCoro::Task<QString> saveAgentSession(AgentSessionRequest request, QString token, platform::CancelToken cancel)
{
    auto calling = call<IDResponse>(QStringLiteral("/api/v1/agent/sessions"), post, encodeJson(request), token, {}, 30,
                                    std::move(cancel));
    IDResponse answer = co_await std::move(calling);
    co_return std::move(answer.id);
}

QCoro::Task<void> uploadAgentRecording(QUuid sessionId, QString filePath, qint64 durationMs, QString token,
                                       platform::CancelToken cancel)
{
    const QString sessionText = uuidTextOf(sessionId);
    HttpRequest request;
    request.url = QUrl(Constants::apiBase() + QStringLiteral("/api/v1/agent/sessions/") + sessionText +
                           QStringLiteral("/recording"),
                       QUrl::StrictMode);
    request.plainHttpHosts = {QString::fromLatin1(LocalAI::containerHostAlias)};
    platform::HttpTransport::checkUrl(request.url, request.plainHttpHosts);

    // A call cancelled before it starts does not read the recording at all; one
    // cancelled while reading ends in the transport before anything is sent.
    if (cancel.isCancelled())
        throw NorvelAPIError::network(
            platform::TransportError(platform::TransportError::Kind::Cancelled, QStringLiteral("İstek iptal edildi")));
    const QByteArray boundary = "norvel-" + uuidText().toLatin1();
    auto reading = QtConcurrent::run(buildUploadBody, filePath, boundary, sessionText.toLatin1(), durationMs);
    UploadBody body = co_await std::move(reading);
    if (body.readError)
        throw FileReadError(filePath, *body.readError);

    request.method = "PUT";
    request.timeout = std::chrono::seconds(120);
    request.headers = {{"Authorization", "Bearer " + token.toUtf8()},
                       {"Content-Type", "multipart/form-data; boundary=" + boundary}};
    // A token with a line break must not start a header of its own.
    for (const char c : request.headers[0].second)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            throw MessageError(QStringLiteral("Geçersiz istek başlığı: Authorization"));
    request.body = std::move(body.bytes);
    request.cancel = std::move(cancel);
    observe(request);
    auto sending = detail::exchange(std::move(request));
    co_await std::move(sending); // a 2xx answer's body is of no use
}

QCoro::Task<void> addWordFromAgent(QString lemma, QString sourceSentence, QString token,
                                   platform::CancelToken cancel)
{
    WordsBatchRequest request;
    request.items = {WordsBatchItem{lemma}};
    request.sourceSentence = sourceSentence;
    request.sourceType = QStringLiteral("agent");
    request.generationMode =
        platform::Preferences::standard().stringValue(QStringLiteral("norvel.words.generationMode"));
    auto calling = call<WordsBatchResponse>(QStringLiteral("/api/v1/words/batch"), post, encodeJson(request), token,
                                            {{QStringLiteral("Idempotency-Key"), uuidText()}}, 30, std::move(cancel));
    const WordsBatchResponse answer = co_await std::move(calling);
    // A word the service reports as failed is not saved: say so instead of
    // letting it pass as a success.
    for (const WordsBatchItemResult &item : answer.items)
        if (!savedStatus(item.status))
            throw WordSaveError(item.originalText, item.status, item.errorMessage);
}

QCoro::Task<TranslateResponse> translate(TranslateRequest request, QString token, platform::CancelToken cancel)
{
    auto calling = call<TranslateResponse>(QStringLiteral("/api/v1/translate"), post, encodeJson(request), token,
                                           byoHeaders(), 25, std::move(cancel));
    co_return co_await std::move(calling);
}

QCoro::Task<SentenceChunkResponse> chunkSentence(SentenceChunkRequest request, QString token,
                                                 platform::CancelToken cancel)
{
    auto calling = call<SentenceChunkResponse>(QStringLiteral("/api/v1/sentence/chunk"), post, encodeJson(request),
                                               token, {}, 3, std::move(cancel));
    co_return co_await std::move(calling);
}

QCoro::Task<WordsBatchResponse> saveWords(WordsBatchRequest request, QString token, platform::CancelToken cancel)
{
    auto calling = call<WordsBatchResponse>(QStringLiteral("/api/v1/words/batch"), post, encodeJson(request), token,
                                            {{QStringLiteral("Idempotency-Key"), uuidText()}}, 30, std::move(cancel));
    co_return co_await std::move(calling);
}

QCoro::Task<RemoteSettings> fetchSettings(QString token, platform::CancelToken cancel)
{
    auto calling = call<RemoteSettings>(QStringLiteral("/api/v1/me/settings"), get, std::nullopt, token,
                                        {{QStringLiteral("X-Norvel-Platform"), QStringLiteral("macos")}}, 30,
                                        std::move(cancel));
    co_return co_await std::move(calling);
}

QCoro::Task<ValidateKeyResponse> validateBYOKey(QString provider, QString key, QString baseURL, QString model,
                                                QString token, platform::CancelToken cancel)
{
    HeaderMap headers{{QStringLiteral("X-AI-Provider"), provider}, {QStringLiteral("X-AI-Key"), key}};
    if (const QString base = baseURL.trimmed(); !base.isEmpty())
        headers.insert(QStringLiteral("X-AI-Base-URL"), base);
    if (const QString m = model.trimmed(); !m.isEmpty())
        headers.insert(QStringLiteral("X-AI-Model"), m);
    auto calling = call<ValidateKeyResponse>(QStringLiteral("/api/v1/ai/validate-key"), post, QByteArray("{}"), token,
                                             headers, 20, std::move(cancel));
    co_return co_await std::move(calling);
}

namespace testing {
void setRequestObserver(RequestObserver observer)
{
    std::scoped_lock lock(g_observerMutex);
    g_observer = std::move(observer);
}
} // namespace testing

} // namespace norvel::NorvelAPI
