#include "backend/Keychain.h"
#include "backend/NorvelAPI.h"
#include "platform/Preferences.h"

#include "support/FakeWebService.h"
#include "support/TestUtil.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace norvel;
using norvel::test::FakeWebService;
using Answer = FakeWebService::Answer;
using Kind = NorvelAPIError::Kind;

namespace {

const QRegularExpression uuidPattern(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
const QString token = QStringLiteral("tok");

nlohmann::json unordered(const QByteArray &bytes)
{
    return nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
}

template<typename E>
std::optional<E> errorOf(const std::exception_ptr &e)
{
    if (!e)
        return std::nullopt;
    try {
        std::rethrow_exception(e);
    } catch (const E &err) {
        return err;
    } catch (...) {
        ADD_FAILURE() << "unexpected error: " << describeException(e).toStdString();
    }
    return std::nullopt;
}

// Runs any endpoint call for the table, dropping its result after a check.
template<typename T>
QCoro::Task<void> checked(QCoro::Task<T> task, std::function<void(const T &)> check)
{
    T value = co_await std::move(task);
    check(value);
}

class EndpointsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(web.listen());
        api = std::make_unique<test::ScopedEnv>("NORVEL_API_BASE", web.origin().toUtf8());
        platform::Preferences::resetStandard();
        NorvelAPI::testing::setRequestObserver([this](const platform::HttpRequest &r) { sent << r; });
    }
    void TearDown() override
    {
        NorvelAPI::testing::setRequestObserver(nullptr);
        platform::Preferences::resetStandard();
    }

    void setUpOwnProvider()
    {
        platform::Preferences::standard().setString(QStringLiteral("norvel.byo.provider"), QStringLiteral("openai"));
        ASSERT_TRUE(Keychain::byoSave(QStringLiteral("openai"), QStringLiteral("sk-own")));
    }

    FakeWebService web;
    std::unique_ptr<test::ScopedEnv> api;
    QList<platform::HttpRequest> sent;
};

struct Row
{
    const char *name;
    QByteArray method;
    const char *path;
    qint64 timeoutMs;
    const char *body; // nullptr: no body
    QByteArrayList headers; // of the optional ones, exactly these
    const char *answer;
    std::function<QCoro::Task<void>()> run;
};

const AgentChatRequest chat{QStringLiteral("Hi"), {{QStringLiteral("user"), QStringLiteral("Hello"), std::nullopt}},
                            std::nullopt, QStringLiteral("B1"), 12, false, true};
const AgentSessionRequest sessionRequest{std::nullopt, QStringLiteral("sum"), std::nullopt, QStringLiteral("a"),
                                         QStringLiteral("b"), {}};
const WordsBatchRequest batch{{{QStringLiteral("run")}}, QStringLiteral("I run."), std::nullopt,
                              QStringLiteral("selection"), QStringLiteral("full")};

} // namespace

TEST_F(EndpointsTest, EachCallSendsItsRequest)
{
    setUpOwnProvider();
    const char *wordsAnswer = R"({"items":[{"original_text":"run","status":"duplicate"}],"idempotency_key":"k","cached":false})";
    const Row rows[] = {
        {"cleanDictation", "POST", "/api/v1/dictation/clean", 6000, R"({"text":"  um raw  ","fix_grammar":true})",
         {"X-AI-Provider", "X-AI-Key"}, R"({"text":""})",
         [] {
             return checked<QString>(NorvelAPI::cleanDictation(QStringLiteral("  um raw  "), true, token, 6),
                                     [](const QString &t) { EXPECT_EQ(t, QString()); });
         }},
        {"agentChat", "POST", "/api/v1/agent/chat", 60000,
         R"({"message":"Hi","history":[{"role":"user","content":"Hello"}],"cefr_level":"B1","known_word_count":12,
             "dnd_mode":false,"is_proactive":true})",
         {}, R"({"reply":"Hey","words_to_learn":["a"],"dnd_acknowledged":true})",
         [] {
             return checked<AgentChatResponse>(NorvelAPI::agentChat(chat, token), [](const AgentChatResponse &r) {
                 EXPECT_EQ(r.reply, QStringLiteral("Hey"));
             });
         }},
        {"fetchAgentMemory", "GET", "/api/v1/agent/memory", 15000, nullptr, {}, R"({"known_word_count":7})",
         [] {
             return checked<AgentMemoryResponse>(NorvelAPI::fetchAgentMemory(token), [](const AgentMemoryResponse &r) {
                 EXPECT_EQ(r.knownWordCount, 7);
             });
         }},
        {"saveAgentSession", "POST", "/api/v1/agent/sessions", 30000,
         R"({"summary":"sum","started_at":"a","ended_at":"b","history":[]})", {}, R"({"id":"S-1"})",
         [] {
             return checked<QString>(NorvelAPI::saveAgentSession(sessionRequest, token),
                                     [](const QString &id) { EXPECT_EQ(id, QStringLiteral("S-1")); });
         }},
        {"addWordFromAgent", "POST", "/api/v1/words/batch", 30000,
         R"({"items":[{"original_text":" Run "}],"source_sentence":" I Run. ","source_type":"agent"})",
         {"Idempotency-Key"}, wordsAnswer,
         [] { return NorvelAPI::addWordFromAgent(QStringLiteral(" Run "), QStringLiteral(" I Run. "), token); }},
        {"translate", "POST", "/api/v1/translate", 25000, R"({"text":"hi","source_lang":"en","target_lang":"tr"})",
         {"X-AI-Provider", "X-AI-Key"}, R"({"text":"selam","source_lang":"en","target_lang":"tr"})",
         [] {
             return checked<TranslateResponse>(
                 NorvelAPI::translate({QStringLiteral("hi"), QStringLiteral("en"), QStringLiteral("tr")}, token),
                 [](const TranslateResponse &r) { EXPECT_EQ(r.text, QStringLiteral("selam")); });
         }},
        {"chunkSentence", "POST", "/api/v1/sentence/chunk", 3000, R"({"sentence":"I run."})", {},
         R"({"sentence":"I run.","chunks":[],"cache_hit":true,"llm_used":false})",
         [] {
             return checked<SentenceChunkResponse>(NorvelAPI::chunkSentence({QStringLiteral("I run.")}, token),
                                                   [](const SentenceChunkResponse &r) { EXPECT_TRUE(r.cacheHit); });
         }},
        {"saveWords", "POST", "/api/v1/words/batch", 30000,
         R"({"items":[{"original_text":"run"}],"source_sentence":"I run.","source_type":"selection",
             "generation_mode":"full"})",
         {"Idempotency-Key"}, wordsAnswer,
         [] {
             return checked<WordsBatchResponse>(NorvelAPI::saveWords(batch, token), [](const WordsBatchResponse &r) {
                 ASSERT_EQ(r.items.size(), 1u);
                 EXPECT_EQ(r.items[0].status, QStringLiteral("duplicate"));
             });
         }},
        {"fetchSettings", "GET", "/api/v1/me/settings", 30000, nullptr, {"X-Norvel-Platform"},
         R"({"word_generation":"none","agent_generate_reply":true,"agent_speak_reply":false,"agent_save_words":true,
             "agent_save_conversation":false,"agent_record_audio":true})",
         [] {
             return checked<RemoteSettings>(NorvelAPI::fetchSettings(token), [](const RemoteSettings &r) {
                 EXPECT_EQ(r.wordGeneration, QStringLiteral("none"));
                 EXPECT_FALSE(r.agentSpeakReply);
             });
         }},
        {"validateBYOKey", "POST", "/api/v1/ai/validate-key", 20000, "{}", {"X-AI-Provider", "X-AI-Key"},
         R"({"valid":false,"detail":"bad key"})",
         [] {
             return checked<NorvelAPI::ValidateKeyResponse>(
                 NorvelAPI::validateBYOKey(QStringLiteral("anthropic"), QStringLiteral("sk-typed"),
                                           QStringLiteral("   "), QStringLiteral("\t\n "), token),
                 [](const NorvelAPI::ValidateKeyResponse &r) {
                     EXPECT_FALSE(r.valid);
                     EXPECT_EQ(r.detail, QStringLiteral("bad key"));
                 });
         }},
    };
    const QByteArrayList optionalHeaders = {"X-AI-Provider", "X-AI-Key",       "X-AI-Base-URL",
                                            "X-AI-Model",    "Idempotency-Key", "X-Norvel-Platform"};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        web.clearRequests();
        sent.clear();
        web.route(row.method, QString::fromUtf8(row.path), Answer::json(200, row.answer));
        test::await(row.run());

        ASSERT_EQ(web.requestCount(), 1);
        const auto req = web.lastRequest();
        EXPECT_EQ(req.method, row.method);
        EXPECT_EQ(req.path, QString::fromUtf8(row.path));
        EXPECT_EQ(req.header("Authorization"), "Bearer tok");
        EXPECT_EQ(req.header("Content-Type"), "application/json");
        if (row.body) {
            EXPECT_EQ(unordered(req.body), unordered(row.body));
        } else {
            EXPECT_TRUE(req.body.isEmpty());
        }
        for (const QByteArray &h : optionalHeaders)
            EXPECT_EQ(req.hasHeader(h), row.headers.contains(h)) << h.toStdString();
        if (req.hasHeader("Idempotency-Key")) {
            EXPECT_TRUE(uuidPattern.match(QString::fromLatin1(req.header("Idempotency-Key"))).hasMatch());
        }
        if (req.hasHeader("X-Norvel-Platform")) {
            EXPECT_EQ(req.header("X-Norvel-Platform"), "macos");
        }
        if (QByteArray(row.name) == "validateBYOKey") {
            EXPECT_EQ(req.header("X-AI-Provider"), "anthropic");
            EXPECT_EQ(req.header("X-AI-Key"), "sk-typed");
        } else if (req.hasHeader("X-AI-Key")) {
            EXPECT_EQ(req.header("X-AI-Key"), "sk-own");
        }
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].timeout.count(), row.timeoutMs);
    }
}

TEST_F(EndpointsTest, EveryWordSaveHasItsOwnIdempotencyKey)
{
    web.route("POST", QStringLiteral("/api/v1/words/batch"),
              Answer::json(200, R"({"items":[],"idempotency_key":"k","cached":true})"));
    test::await(NorvelAPI::saveWords(batch, token));
    test::await(NorvelAPI::saveWords(batch, token));
    test::await(NorvelAPI::addWordFromAgent(QStringLiteral("a"), QStringLiteral("b"), token));
    test::await(NorvelAPI::addWordFromAgent(QStringLiteral("a"), QStringLiteral("b"), token));
    QSet<QByteArray> keys;
    for (const auto &r : web.requests())
        keys.insert(r.header("Idempotency-Key"));
    EXPECT_EQ(keys.size(), 4);
}

TEST_F(EndpointsTest, CoachWordSaveSendsTheModeAndReportsFailedWords)
{
    platform::Preferences::standard().setString(QStringLiteral("norvel.words.generationMode"), QStringLiteral(" text_only"));
    const char *path = "/api/v1/words/batch";
    web.route("POST", QString::fromUtf8(path),
              Answer::json(200, R"({"items":[{"original_text":"run","status":"created"}],"idempotency_key":"k","cached":false})"));
    test::await(NorvelAPI::addWordFromAgent(QStringLiteral("run"), QStringLiteral("I run."), token));
    EXPECT_EQ(unordered(web.lastRequest().body)["generation_mode"], " text_only");

    web.route("POST", QString::fromUtf8(path),
              Answer::json(200, R"({"items":[{"original_text":"run","status":"error","error_message":"quota"}],
                                    "idempotency_key":"k","cached":false})"));
    const auto failed = errorOf<NorvelAPI::WordSaveError>(
        test::awaitError(NorvelAPI::addWordFromAgent(QStringLiteral("run"), QStringLiteral("I run."), token)));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->word(), QStringLiteral("run"));
    EXPECT_EQ(failed->errorDescription(), QStringLiteral("Kelime kaydedilemedi: run (quota)"));
}

TEST_F(EndpointsTest, AnswersThatDoNotDecodeOrAreRefused)
{
    struct Case
    {
        const char *path;
        Answer answer;
        Kind kind;
        std::function<QCoro::Task<void>()> run;
    };
    auto session = [] { return checked<QString>(NorvelAPI::saveAgentSession(sessionRequest, token), [](auto &) {}); };
    auto validate = [] {
        return checked<NorvelAPI::ValidateKeyResponse>(
            NorvelAPI::validateBYOKey(QStringLiteral("openai"), QStringLiteral("k"), {}, {}, token), [](auto &) {});
    };
    auto settings = [] { return checked<RemoteSettings>(NorvelAPI::fetchSettings(token), [](auto &) {}); };
    const Case cases[] = {
        {"/api/v1/agent/sessions", Answer::json(201, R"({"id":42})"), Kind::Decoding, session},
        {"/api/v1/agent/sessions", Answer::json(200, R"({})"), Kind::Decoding, session},
        {"/api/v1/ai/validate-key", Answer::json(200, R"({"valid":true})"), Kind::Decoding, validate},
        {"/api/v1/me/settings", Answer::json(401, R"({"id":"x"})"), Kind::Unauthorized, settings},
        {"/api/v1/agent/sessions", Answer::json(503, "busy"), Kind::Http, session},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        web.route(c.answer.status == 401 ? "GET" : "POST", QString::fromUtf8(c.path), c.answer);
        const auto error = errorOf<NorvelAPIError>(test::awaitError(c.run()));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), c.kind);
    }
}

TEST_F(EndpointsTest, ValidateKeySendsTrimmedBaseAndModel)
{
    web.route("POST", QStringLiteral("/api/v1/ai/validate-key"), Answer::json(200, R"({"valid":true,"detail":""})"));
    const auto r = test::await(NorvelAPI::validateBYOKey(QStringLiteral("custom"), QStringLiteral("k"),
                                                         QStringLiteral(" http://llm.local/v1\n"),
                                                         QStringLiteral("\tgpt-x "), token));
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(web.lastRequest().header("X-AI-Base-URL"), "http://llm.local/v1");
    EXPECT_EQ(web.lastRequest().header("X-AI-Model"), "gpt-x");
}

// ---- Recording upload ----------------------------------------------------------

namespace {
QByteArray expectedUpload(const QByteArray &boundary, const QByteArray &session, const QByteArray &duration,
                          const QByteArray &content)
{
    return "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"duration_ms\"\r\n\r\n" + duration +
           "\r\n" + "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"" + session +
           ".m4a\"\r\n" + "Content-Type: audio/mp4\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
}
} // namespace

TEST_F(EndpointsTest, UploadSendsTheMultipartBodyByteForByte)
{
    QTemporaryDir dir;
    const QUuid session = QUuid::fromString(QStringLiteral("{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}"));
    const QByteArray sessionText = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    const QString route = QStringLiteral("/api/v1/agent/sessions/") + QLatin1String(sessionText) + QStringLiteral("/recording");
    web.route("PUT", route, Answer::json(200, "not json at all"));

    struct Case
    {
        QByteArray content;
        qint64 durationMs;
        QByteArray durationText;
    };
    QByteArray binary("\x00\x01\r\n--\xff", 7);
    const Case cases[] = {{binary, 1234, "1234"}, {{}, 0, "0"}, {"x", -5, "-5"}};
    QSet<QByteArray> boundaries;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.durationText.toStdString());
        web.clearRequests();
        sent.clear();
        const QString file = dir.filePath(QStringLiteral("on-disk-name.wav"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.content);
        f.close();

        test::await(NorvelAPI::uploadAgentRecording(session, file, c.durationMs, token));
        ASSERT_EQ(web.requestCount(), 1);
        const auto req = web.lastRequest();
        EXPECT_EQ(req.method, "PUT");
        EXPECT_EQ(req.path, route);
        EXPECT_EQ(req.header("Authorization"), "Bearer tok");
        const QByteArray type = req.header("Content-Type");
        ASSERT_TRUE(type.startsWith("multipart/form-data; boundary=norvel-"));
        const QByteArray boundary = type.mid(int(qstrlen("multipart/form-data; boundary=")));
        EXPECT_EQ(boundary.size(), 43);
        EXPECT_TRUE(uuidPattern.match(QString::fromLatin1(boundary.mid(7))).hasMatch());
        boundaries.insert(boundary);
        EXPECT_EQ(req.body, expectedUpload(boundary, sessionText, c.durationText, c.content));
        for (const char *h : {"Idempotency-Key", "X-AI-Key", "X-Norvel-Platform"})
            EXPECT_FALSE(req.hasHeader(h));
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].timeout.count(), 120000);
        EXPECT_TRUE(QFile::exists(file)) << "the recording stays";
    }
    EXPECT_EQ(boundaries.size(), 3);
}

TEST_F(EndpointsTest, UploadStatusHandling)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("rec.m4a"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("audio");
    f.close();
    const QUuid session = QUuid::createUuid();
    const QString route = QStringLiteral("/api/v1/agent/sessions/") + session.toString(QUuid::WithoutBraces).toUpper() +
                          QStringLiteral("/recording");

    struct Case
    {
        Answer answer;
        std::optional<Kind> kind;
        qint64 status = 0;
        QString body;
    };
    const Case cases[] = {
        {Answer::json(204, {}), std::nullopt, 0, {}},
        {Answer::json(401, "nope"), Kind::Unauthorized, 0, {}},
        {Answer::json(413, "too large"), Kind::Http, 413, QStringLiteral("too large")},
        {Answer::drop(), Kind::Network, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer.status);
        web.route("PUT", route, c.answer);
        const auto error = test::awaitError(NorvelAPI::uploadAgentRecording(session, file, 10, token));
        if (!c.kind) {
            EXPECT_FALSE(error);
            continue;
        }
        const auto apiError = errorOf<NorvelAPIError>(error);
        ASSERT_TRUE(apiError);
        EXPECT_EQ(apiError->kind(), *c.kind);
        EXPECT_EQ(apiError->status(), c.status);
        EXPECT_EQ(apiError->body(), c.body);
    }
}

TEST_F(EndpointsTest, UploadFailsBeforeSendingForAnUnreadableFileOrABadAddress)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("gone.m4a"));
    const auto readError = errorOf<NorvelAPI::FileReadError>(
        test::awaitError(NorvelAPI::uploadAgentRecording(QUuid::createUuid(), missing, 1, token)));
    ASSERT_TRUE(readError);
    EXPECT_EQ(readError->path(), missing);

    test::ScopedEnv badBase("NORVEL_API_BASE", QByteArray("http://example.org"));
    const auto urlError = errorOf<platform::UrlError>(
        test::awaitError(NorvelAPI::uploadAgentRecording(QUuid::createUuid(), missing, 1, token)));
    ASSERT_TRUE(urlError);
    EXPECT_EQ(urlError->code(), platform::UrlError::Code::BadURL);
    EXPECT_EQ(web.requestCount(), 0);
}

// ---- Cancellation --------------------------------------------------------------

TEST_F(EndpointsTest, ACancelledCallEndsAtOnceAsACancellation)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("rec.m4a"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("audio");
    f.close();
    // The service takes every request and never finishes an answer: only the
    // cancellation can end the call before its time-out.
    web.setFallback([](const FakeWebService::Request &) { return Answer::stall(); });

    using Call = std::function<QCoro::Task<void>(platform::CancelToken)>;
    auto drop = [](auto task) -> QCoro::Task<void> { co_await std::move(task); };
    const std::pair<const char *, Call> calls[] = {
        {"cleanDictation", [&](auto c) { return drop(NorvelAPI::cleanDictation(QStringLiteral("a"), true, token, 6, c)); }},
        {"agentChat", [&](auto c) { return drop(NorvelAPI::agentChat(chat, token, c)); }},
        {"fetchAgentMemory", [&](auto c) { return drop(NorvelAPI::fetchAgentMemory(token, c)); }},
        {"saveAgentSession", [&](auto c) { return drop(NorvelAPI::saveAgentSession(sessionRequest, token, c)); }},
        {"uploadAgentRecording",
         [&](auto c) { return NorvelAPI::uploadAgentRecording(QUuid::createUuid(), file, 5, token, c); }},
        {"addWordFromAgent",
         [&](auto c) { return NorvelAPI::addWordFromAgent(QStringLiteral("a"), QStringLiteral("b"), token, c); }},
        {"translate",
         [&](auto c) {
             return drop(NorvelAPI::translate({QStringLiteral("hi"), QStringLiteral("en"), QStringLiteral("tr")}, token, c));
         }},
        {"chunkSentence", [&](auto c) { return drop(NorvelAPI::chunkSentence({QStringLiteral("I run.")}, token, c)); }},
        {"saveWords", [&](auto c) { return drop(NorvelAPI::saveWords(batch, token, c)); }},
        {"fetchSettings", [&](auto c) { return drop(NorvelAPI::fetchSettings(token, c)); }},
        {"validateBYOKey",
         [&](auto c) {
             return drop(NorvelAPI::validateBYOKey(QStringLiteral("openai"), QStringLiteral("k"), {}, {}, token, c));
         }},
    };
    auto expectCancelled = [](const std::exception_ptr &e) {
        const auto error = errorOf<NorvelAPIError>(e);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Kind::Network);
        EXPECT_EQ(error->transportKind(), platform::TransportError::Kind::Cancelled);
    };
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        // Cancelled while the service is answering.
        web.clearRequests();
        platform::CancelToken cancel;
        const auto conn = QObject::connect(&web, &FakeWebService::requestReceived, [cancel] { cancel.cancel(); });
        expectCancelled(test::awaitError(call(cancel)));
        QObject::disconnect(conn);
        EXPECT_EQ(web.requestCount(), 1);

        // Cancelled before it starts: nothing is sent.
        web.clearRequests();
        platform::CancelToken early;
        early.cancel();
        expectCancelled(test::awaitError(call(early)));
        test::spin(20);
        EXPECT_EQ(web.requestCount(), 0);
    }
}
