#pragma once

#include "backend/JsonCoding.h"
#include "backend/NorvelAPIError.h"
#include "backend/WireRecords.h"
#include "platform/Async.h"
#include "platform/HttpTransport.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <functional>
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
// Failures: platform::UrlError for an unusable address and MessageError for a
// header holding control characters (both before anything is sent);
// NorvelAPIError for everything after sending started.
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

// ---- Endpoints of the web service --------------------------------------------
// Each call takes the caller's id token and never reads or refreshes the session.
// Each also takes a cancel token: once it is cancelled the call ends at once
// with NorvelAPIError::network of kind Cancelled, whatever its time-out.
// Failures: platform::UrlError for an unusable address (nothing sent), a
// MessageError for a header value that cannot be sent, NorvelAPIError after
// sending started.

struct DictationCleanResponse
{
    QString text;
    static DictationCleanResponse fromJson(const JsonReader &reader);
};

struct ValidateKeyResponse
{
    bool valid = false;
    QString detail;
    static ValidateKeyResponse fromJson(const JsonReader &reader);
};

// The recording could not be read; nothing was sent.
class FileReadError : public Error
{
public:
    FileReadError(QString path, QString reason) : m_path(std::move(path)), m_reason(std::move(reason)) {}
    QString path() const { return m_path; }
    QString errorDescription() const override;

private:
    QString m_path;
    QString m_reason;
};

// The service answered a coach word save, but reported the word as failed.
class WordSaveError : public Error
{
public:
    WordSaveError(QString word, QString status, std::optional<QString> message)
        : m_word(std::move(word)), m_status(std::move(status)), m_message(std::move(message)) {}
    QString word() const { return m_word; }
    QString status() const { return m_status; }
    QString errorDescription() const override;

private:
    QString m_word;
    QString m_status;
    std::optional<QString> m_message;
};

// POST "/api/v1/dictation/clean" with the own-provider headers; the answer's
// text exactly as received.
QCoro::Task<QString> cleanDictation(QString text, bool fixGrammar, QString token, double timeoutSeconds,
                                    platform::CancelToken cancel = {});
// POST "/api/v1/agent/chat", 60 s.
QCoro::Task<AgentChatResponse> agentChat(AgentChatRequest request, QString token, platform::CancelToken cancel = {});
// GET "/api/v1/agent/memory", 15 s.
QCoro::Task<AgentMemoryResponse> fetchAgentMemory(QString token, platform::CancelToken cancel = {});
// POST "/api/v1/agent/sessions", 30 s; the id the service gives the session.
QCoro::Task<QString> saveAgentSession(AgentSessionRequest request, QString token, platform::CancelToken cancel = {});
// PUT "/api/v1/agent/sessions/<SESSION UUID>/recording", 120 s: the whole file
// as multipart form data ("duration_ms", then "file" named "<SESSION UUID>.m4a").
// The file is read and the body built off the main thread. Also throws
// FileReadError (nothing sent).
QCoro::Task<void> uploadAgentRecording(QUuid sessionId, QString filePath, qint64 durationMs, QString token,
                                       platform::CancelToken cancel = {});
// POST "/api/v1/words/batch" with one word of the coach, "source_type" "agent"
// and the stored generation mode, 30 s. Throws WordSaveError when the service
// reports the word with a status other than "created" or "duplicate".
QCoro::Task<void> addWordFromAgent(QString lemma, QString sourceSentence, QString token,
                                   platform::CancelToken cancel = {});
// POST "/api/v1/translate" with the own-provider headers, 25 s.
QCoro::Task<TranslateResponse> translate(TranslateRequest request, QString token, platform::CancelToken cancel = {});
// POST "/api/v1/sentence/chunk", 3 s.
QCoro::Task<SentenceChunkResponse> chunkSentence(SentenceChunkRequest request, QString token,
                                                 platform::CancelToken cancel = {});
// POST "/api/v1/words/batch" with a new "Idempotency-Key", 30 s.
QCoro::Task<WordsBatchResponse> saveWords(WordsBatchRequest request, QString token, platform::CancelToken cancel = {});
// GET "/api/v1/me/settings" with "X-Norvel-Platform", 30 s.
QCoro::Task<RemoteSettings> fetchSettings(QString token, platform::CancelToken cancel = {});
// POST "/api/v1/ai/validate-key" with the given (unsaved) account in headers, 20 s.
QCoro::Task<ValidateKeyResponse> validateBYOKey(QString provider, QString key, QString baseURL, QString model,
                                                QString token, platform::CancelToken cancel = {});

namespace testing {
// Sees every endpoint request just before it is sent (tests check time-outs).
using RequestObserver = std::function<void(const platform::HttpRequest &)>;
void setRequestObserver(RequestObserver observer);
} // namespace testing

} // namespace NorvelAPI
} // namespace norvel
