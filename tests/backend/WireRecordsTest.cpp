#include "backend/WireRecords.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace norvel;

namespace {

// Key order carries no meaning on the wire, so written objects are compared
// as unordered JSON; equality also pins the exact key set (no stray nulls).
nlohmann::json unordered(const QByteArray &bytes)
{
    return nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
}

std::string s(const QString &text) { return text.toStdString(); }

using Decoder = std::function<void(const QByteArray &)>;

template<typename R>
Decoder decoder()
{
    return [](const QByteArray &body) { (void)decodeJson<R>(body); };
}

AgentAPIMessage message(const char *role, const char *content, std::optional<QString> ts = std::nullopt)
{
    return {QString::fromUtf8(role), QString::fromUtf8(content), std::move(ts)};
}

} // namespace

TEST(WireRecordsTest, WrittenRecordsHaveExactlyTheirKeys)
{
    WordsBatchRequest minimalBatch{{{QStringLiteral("run")}, {QStringLiteral("give up")}},
                                   QStringLiteral("I give up and run."), std::nullopt,
                                   QStringLiteral("share_sheet"), std::nullopt};
    WordsBatchRequest fullBatch = minimalBatch;
    fullBatch.sourceURL = QStringLiteral("https://example.org/a");
    fullBatch.sourceType = QStringLiteral("agent");
    fullBatch.generationMode = QStringLiteral("");
    WordsBatchRequest emptyBatch{{}, QStringLiteral("x"), std::nullopt, QStringLiteral("agent"), std::nullopt};

    AgentChatRequest bareChat{QStringLiteral("Hi"), {}, std::nullopt, std::nullopt, 0, false, false};
    AgentChatRequest fullChat{QStringLiteral("And now?"),
                              {message("user", "Hello"), message("assistant", "Hi there")},
                              QStringLiteral("software-engineer"),
                              QStringLiteral("B1"),
                              1234,
                              true,
                              false};

    AgentSessionRequest bareSession{std::nullopt, QStringLiteral("s"), std::nullopt,
                                    QStringLiteral("2026-01-02T03:04:05Z"), QStringLiteral("2026-01-02T03:09:00Z"), {}};
    AgentSessionRequest fullSession{QStringLiteral("0F6A3A6E-2B43-4F5C-9A53-3C1B8B0C4D11"),
                                    QStringLiteral("Talked about work."),
                                    QStringLiteral("teacher"),
                                    QStringLiteral("2026-01-02T03:04:05Z"),
                                    QStringLiteral("2026-01-02T03:09:00Z"),
                                    {message("user", "Hello", QStringLiteral("2026-01-02T03:04:06Z"))}};

    const struct
    {
        const char *name;
        QByteArray written;
        const char *expected;
    } cases[] = {
        {"translate", encodeJson(TranslateRequest{QStringLiteral("Merhaba dünya"), QStringLiteral("tr"), QStringLiteral("en")}),
         R"({"text":"Merhaba dünya","source_lang":"tr","target_lang":"en"})"},
        {"chunk", encodeJson(SentenceChunkRequest{QStringLiteral("Break a leg.")}), R"({"sentence":"Break a leg."})"},
        {"batch without url and mode", encodeJson(minimalBatch),
         R"({"items":[{"original_text":"run"},{"original_text":"give up"}],
             "source_sentence":"I give up and run.","source_type":"share_sheet"})"},
        {"batch with every field", encodeJson(fullBatch),
         R"({"items":[{"original_text":"run"},{"original_text":"give up"}],"source_sentence":"I give up and run.",
             "source_url":"https://example.org/a","source_type":"agent","generation_mode":""})"},
        {"batch with no items", encodeJson(emptyBatch), R"({"items":[],"source_sentence":"x","source_type":"agent"})"},
        {"message without ts", encodeJson(message("user", "Hello")), R"({"role":"user","content":"Hello"})"},
        {"message with ts", encodeJson(message("assistant", "Hi", QStringLiteral("2026-01-02T03:04:05Z"))),
         R"({"role":"assistant","content":"Hi","ts":"2026-01-02T03:04:05Z"})"},
        {"chat with empty history and no profile", encodeJson(bareChat),
         R"({"message":"Hi","history":[],"known_word_count":0,"dnd_mode":false,"is_proactive":false})"},
        {"chat with history and profile", encodeJson(fullChat),
         R"({"message":"And now?","history":[{"role":"user","content":"Hello"},{"role":"assistant","content":"Hi there"}],
             "profession_slug":"software-engineer","cefr_level":"B1","known_word_count":1234,"dnd_mode":true,
             "is_proactive":false})"},
        {"session without id and profession", encodeJson(bareSession),
         R"({"summary":"s","started_at":"2026-01-02T03:04:05Z","ended_at":"2026-01-02T03:09:00Z","history":[]})"},
        {"session with every field", encodeJson(fullSession),
         R"({"id":"0F6A3A6E-2B43-4F5C-9A53-3C1B8B0C4D11","summary":"Talked about work.","profession_slug":"teacher",
             "started_at":"2026-01-02T03:04:05Z","ended_at":"2026-01-02T03:09:00Z",
             "history":[{"role":"user","content":"Hello","ts":"2026-01-02T03:04:06Z"}]})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unordered(c.written), nlohmann::json::parse(c.expected));
    }
}

TEST(WireRecordsTest, ReadRecordsCarryEveryField)
{
    const auto chunks = decodeJson<SentenceChunkResponse>(R"({
        "sentence":"Break a leg.","cache_hit":true,"llm_used":false,
        "chunks":[{"text":"break a leg","type":"idiom","start":0,"end":11,"meaning_tr":"bol şans","source":"llm"},
                  {"text":"leg","type":"word","start":-1,"end":9223372036854775807,"source":"dict"}]})");
    EXPECT_EQ(s(chunks.sentence), "Break a leg.");
    EXPECT_TRUE(chunks.cacheHit);
    EXPECT_FALSE(chunks.llmUsed);
    ASSERT_EQ(chunks.chunks.size(), 2u);
    EXPECT_EQ(s(chunks.chunks[0].text), "break a leg");
    EXPECT_EQ(s(chunks.chunks[0].type), "idiom");
    EXPECT_EQ(chunks.chunks[0].end, 11);
    EXPECT_EQ(s(chunks.chunks[0].meaningTr.value_or(QStringLiteral("-"))), "bol şans");
    EXPECT_EQ(s(chunks.chunks[0].source), "llm");
    EXPECT_EQ(chunks.chunks[1].start, -1);
    EXPECT_EQ(chunks.chunks[1].end, INT64_MAX);
    EXPECT_FALSE(chunks.chunks[1].meaningTr);

    const auto batch = decodeJson<WordsBatchResponse>(R"({"idempotency_key":"K","cached":false,"items":[
        {"original_text":"run","status":"created","word_id":"w1"},
        {"original_text":"leg","status":"duplicate","existing_created_at":"2025-05-01T00:00:00Z"},
        {"original_text":"zzz","status":"error","error_message":"bad word"}]})");
    EXPECT_EQ(s(batch.idempotencyKey), "K");
    EXPECT_FALSE(batch.cached);
    ASSERT_EQ(batch.items.size(), 3u);
    EXPECT_EQ(s(batch.items[1].existingCreatedAt.value_or(QString())), "2025-05-01T00:00:00Z");
    EXPECT_EQ(s(batch.items[2].errorMessage.value_or(QString())), "bad word");
    EXPECT_EQ(s(batch.items[2].status), "error");

    const auto translated = decodeJson<TranslateResponse>(R"({"text":"Hello","source_lang":"tr","target_lang":"en"})");
    EXPECT_EQ(s(translated.text), "Hello");
    EXPECT_EQ(s(translated.sourceLang), "tr");
    EXPECT_EQ(s(translated.targetLang), "en");

    const auto chat = decodeJson<AgentChatResponse>(
        R"({"reply":"Sure.","words_to_learn":["deadline","cope with"],"dnd_acknowledged":true})");
    EXPECT_EQ(s(chat.reply), "Sure.");
    EXPECT_EQ(chat.wordsToLearn, (QStringList{QStringLiteral("deadline"), QStringLiteral("cope with")}));
    EXPECT_TRUE(chat.dndAcknowledged);
    EXPECT_TRUE(decodeJson<AgentChatResponse>(R"({"reply":"","words_to_learn":[],"dnd_acknowledged":false})")
                    .wordsToLearn.isEmpty());

    const auto memory = decodeJson<AgentMemoryResponse>(
        R"({"profession_slug":"nurse","cefr_level":"A2","known_word_count":77})");
    EXPECT_EQ(s(memory.professionSlug.value_or(QString())), "nurse");
    EXPECT_EQ(s(memory.cefrLevel.value_or(QString())), "A2");
    EXPECT_EQ(memory.knownWordCount, 77);

    const auto settings = decodeJson<RemoteSettings>(R"({"word_generation":"anything goes",
        "agent_generate_reply":true,"agent_speak_reply":false,"agent_save_words":true,
        "agent_save_conversation":false,"agent_record_audio":true})");
    EXPECT_EQ(s(settings.wordGeneration), "anything goes");
    EXPECT_TRUE(settings.agentGenerateReply);
    EXPECT_FALSE(settings.agentSpeakReply);
    EXPECT_TRUE(settings.agentSaveWords);
    EXPECT_FALSE(settings.agentSaveConversation);
    EXPECT_TRUE(settings.agentRecordAudio);
}

TEST(WireRecordsTest, OptionalsReadAbsentWhenMissingOrNull)
{
    const auto chunk = [](const char *extra) {
        const QByteArray body = QByteArray(R"({"sentence":"a","cache_hit":false,"llm_used":true,"chunks":[)"
                                           R"({"text":"a","type":"w","start":0,"end":1,"source":"d")")
                                + extra + "}]}";
        return decodeJson<SentenceChunkResponse>(body).chunks.at(0).meaningTr;
    };
    EXPECT_FALSE(chunk(""));
    EXPECT_FALSE(chunk(R"(,"meaning_tr":null)"));
    EXPECT_EQ(chunk(R"(,"meaning_tr":"")"), QString());

    const auto onlyCount = decodeJson<AgentMemoryResponse>(R"({"known_word_count":0})");
    EXPECT_FALSE(onlyCount.professionSlug);
    EXPECT_FALSE(onlyCount.cefrLevel);
    const auto nulls = decodeJson<AgentMemoryResponse>(
        R"({"profession_slug":null,"cefr_level":null,"known_word_count":3})");
    EXPECT_FALSE(nulls.professionSlug);
    EXPECT_FALSE(nulls.cefrLevel);

    const auto result = decodeJson<WordsBatchResponse>(R"({"idempotency_key":"k","cached":true,"items":[
        {"original_text":"a","status":"created","word_id":null,"existing_created_at":null,"error_message":null}]})");
    EXPECT_FALSE(result.items.at(0).wordId);
    EXPECT_FALSE(result.items.at(0).existingCreatedAt);
    EXPECT_FALSE(result.items.at(0).errorMessage);
}

TEST(WireRecordsTest, WordResultIdentity)
{
    const struct
    {
        const char *item;
        const char *id;
    } cases[] = {
        {R"({"original_text":"run","status":"created","word_id":"w-42"})", "w-42"},
        {R"({"original_text":"run","status":"created","word_id":""})", ""},
        {R"({"original_text":"run","status":"created"})", "run-created"},
        {R"({"original_text":"give up","status":"duplicate","word_id":null})", "give up-duplicate"},
        {R"({"original_text":"","status":""})", "-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.item);
        const QByteArray body = QByteArray(R"({"idempotency_key":"k","cached":false,"items":[)") + c.item + "]}";
        EXPECT_EQ(s(decodeJson<WordsBatchResponse>(body).items.at(0).id()), c.id);
    }
}

TEST(WireRecordsTest, UnknownKeysAreIgnored)
{
    const auto translated = decodeJson<TranslateResponse>(
        R"({"detected":"tr","text":"Hi","source_lang":"tr","target_lang":"en","extra":{"nested":[1,null]}})");
    EXPECT_EQ(s(translated.text), "Hi");

    const auto chunks = decodeJson<SentenceChunkResponse>(R"({"sentence":"a","cache_hit":false,"llm_used":false,
        "version":2,"chunks":[{"text":"a","type":"w","start":0,"end":1,"source":"d","score":0.5,"meaningTr":7}]})");
    ASSERT_EQ(chunks.chunks.size(), 1u);
    // A camelCase spelling of an optional key is just another unknown key.
    EXPECT_FALSE(chunks.chunks[0].meaningTr);
}

TEST(WireRecordsTest, WholeNumbersReadAsIntegersHoweverWritten)
{
    const struct
    {
        const char *written;
        qint64 value;
    } cases[] = {
        {"5", 5},
        {"5.0", 5},
        {"1e2", 100},
        {"1E+2", 100},
        {"-0.0", 0},
        {"-3.0", -3},
        {"250e-1", 25},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808.0", INT64_MIN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.written);
        const QByteArray memory = QByteArray(R"({"known_word_count":)") + c.written + "}";
        EXPECT_EQ(decodeJson<AgentMemoryResponse>(memory).knownWordCount, c.value);
        const QByteArray chunks = QByteArray(R"({"sentence":"a","cache_hit":false,"llm_used":false,"chunks":[)") +
                                  R"({"text":"a","type":"w","source":"d","start":)" + c.written + R"(,"end":)" +
                                  c.written + "}]}";
        const auto decoded = decodeJson<SentenceChunkResponse>(chunks);
        ASSERT_EQ(decoded.chunks.size(), 1u);
        EXPECT_EQ(decoded.chunks[0].start, c.value);
        EXPECT_EQ(decoded.chunks[0].end, c.value);
    }
}

TEST(WireRecordsTest, BadBodiesFailWithThePathAtFault)
{
    const QByteArray chunkOk = R"({"text":"a","type":"w","start":0,"end":1,"source":"d"})";
    const auto chunkBody = [](const QByteArray &chunks) -> QByteArray {
        return QByteArray(R"({"sentence":"a","cache_hit":false,"llm_used":false,"chunks":[)") + chunks + "]}";
    };
    const auto chunkWith = [&](const char *field) -> QByteArray {
        return chunkBody(QByteArray(R"({"text":"a","type":"w","source":"d",)") + field + "}");
    };
    const auto resultBody = [](const char *items) -> QByteArray {
        return QByteArray(R"({"idempotency_key":"k","cached":false,"items":[)") + items + "]}";
    };
    const QByteArray settingsPrefix = R"({"word_generation":"x","agent_generate_reply":true,"agent_speak_reply":true,)"
                                      R"("agent_save_words":true,"agent_save_conversation":true)";

    const struct
    {
        const char *name;
        Decoder decode;
        QByteArray body;
        const char *path;
        const char *reason;
    } cases[] = {
        // Required fields: missing, null, wrong type, other spelling.
        {"translate lacks target_lang", decoder<TranslateResponse>(), R"({"text":"a","source_lang":"en"})",
         "target_lang", "missing"},
        {"translate text null", decoder<TranslateResponse>(), R"({"text":null,"source_lang":"en","target_lang":"tr"})",
         "text", "null"},
        {"translate text is a number", decoder<TranslateResponse>(), R"({"text":5,"source_lang":"en","target_lang":"tr"})",
         "text", "expected string"},
        {"translate camelCase key", decoder<TranslateResponse>(), R"({"text":"a","sourceLang":"en","target_lang":"tr"})",
         "source_lang", "missing"},
        {"chunk response cache_hit as 1", decoder<SentenceChunkResponse>(),
         R"({"sentence":"a","cache_hit":1,"llm_used":false,"chunks":[]})", "cache_hit", "expected bool"},
        {"chunk response llm_used as text", decoder<SentenceChunkResponse>(),
         R"({"sentence":"a","cache_hit":true,"llm_used":"false","chunks":[]})", "llm_used", "expected bool"},
        {"chunk response camelCase cacheHit", decoder<SentenceChunkResponse>(),
         R"({"sentence":"a","cacheHit":true,"llm_used":false,"chunks":[]})", "cache_hit", "missing"},
        {"chunk response chunks missing", decoder<SentenceChunkResponse>(),
         R"({"sentence":"a","cache_hit":true,"llm_used":false})", "chunks", "missing"},
        {"chunk response chunks is an object", decoder<SentenceChunkResponse>(),
         R"({"sentence":"a","cache_hit":true,"llm_used":false,"chunks":{}})", "chunks", "expected array"},
        // One bad list element fails the whole body.
        {"third chunk lacks source", decoder<SentenceChunkResponse>(),
         chunkBody(chunkOk + "," + chunkOk + R"(,{"text":"a","type":"w","start":0,"end":1})"), "chunks[2].source",
         "missing"},
        {"chunk element is not an object", decoder<SentenceChunkResponse>(), chunkBody(chunkOk + ",1"), "chunks[1]",
         "expected object"},
        {"chunk meaning_tr of wrong type", decoder<SentenceChunkResponse>(), chunkWith(R"("start":0,"end":1,"meaning_tr":7)"),
         "chunks[0].meaning_tr", "expected string"},
        // Integers must be whole numbers within the signed 64-bit range,
        // however they are written.
        {"start as float", decoder<SentenceChunkResponse>(), chunkWith(R"("start":1.5,"end":2)"), "chunks[0].start",
         "expected integer"},
        {"start as small fraction in exponent form", decoder<SentenceChunkResponse>(),
         chunkWith(R"("start":25e-1,"end":4)"), "chunks[0].start", "expected integer"},
        {"end as whole float beyond int64", decoder<SentenceChunkResponse>(), chunkWith(R"("start":0,"end":1e19)"),
         "chunks[0].end", "expected integer"},
        {"end as exactly 2^63", decoder<SentenceChunkResponse>(),
         chunkWith(R"("start":0,"end":9223372036854775808.0)"), "chunks[0].end", "expected integer"},
        {"known_word_count beyond double range", decoder<AgentMemoryResponse>(), R"({"known_word_count":1e400})", "",
         "malformed"},
        {"end as bool", decoder<SentenceChunkResponse>(), chunkWith(R"("start":0,"end":true)"), "chunks[0].end",
         "expected integer"},
        {"end as text", decoder<SentenceChunkResponse>(), chunkWith(R"("start":0,"end":"4")"), "chunks[0].end",
         "expected integer"},
        {"end beyond int64", decoder<SentenceChunkResponse>(), chunkWith(R"("start":0,"end":9223372036854775808)"),
         "chunks[0].end", "expected integer"},
        {"known_word_count beyond uint64", decoder<AgentMemoryResponse>(),
         R"({"known_word_count":18446744073709551616})", "known_word_count", "expected integer"},
        {"memory lacks known_word_count", decoder<AgentMemoryResponse>(), R"({"profession_slug":"x","cefr_level":"B2"})",
         "known_word_count", "missing"},
        {"memory camelCase knownWordCount", decoder<AgentMemoryResponse>(), R"({"knownWordCount":3})",
         "known_word_count", "missing"},
        {"memory profession of wrong type", decoder<AgentMemoryResponse>(),
         R"({"profession_slug":["x"],"known_word_count":1})", "profession_slug", "expected string"},
        // Word results.
        {"second result lacks status", decoder<WordsBatchResponse>(),
         resultBody(R"({"original_text":"a","status":"created"},{"original_text":"b"})"), "items[1].status", "missing"},
        {"word_id as number", decoder<WordsBatchResponse>(),
         resultBody(R"({"original_text":"a","status":"created","word_id":12})"), "items[0].word_id", "expected string"},
        {"batch lacks cached", decoder<WordsBatchResponse>(), R"({"idempotency_key":"k","items":[]})", "cached",
         "missing"},
        {"batch items null", decoder<WordsBatchResponse>(), R"({"idempotency_key":"k","cached":true,"items":null})",
         "items", "null"},
        // Coach reply.
        {"chat lacks words_to_learn", decoder<AgentChatResponse>(), R"({"reply":"a","dnd_acknowledged":false})",
         "words_to_learn", "missing"},
        {"chat word of wrong type", decoder<AgentChatResponse>(),
         R"({"reply":"a","words_to_learn":["ok",3],"dnd_acknowledged":false})", "words_to_learn[1]", "expected string"},
        {"chat null word", decoder<AgentChatResponse>(),
         R"({"reply":"a","words_to_learn":[null],"dnd_acknowledged":false})", "words_to_learn[0]", "expected string"},
        // Settings: every field required.
        {"settings lack record flag", decoder<RemoteSettings>(), settingsPrefix + "}", "agent_record_audio", "missing"},
        {"settings flag as text", decoder<RemoteSettings>(), settingsPrefix + R"(,"agent_record_audio":"yes"})",
         "agent_record_audio", "expected bool"},
        // Bodies that are no JSON object at all.
        {"empty body", decoder<TranslateResponse>(), "", "", "empty"},
        {"truncated body", decoder<TranslateResponse>(), R"({"text":"a")", "", "malformed"},
        {"not JSON", decoder<AgentChatResponse>(), "<html>502</html>", "", "malformed"},
        {"array body", decoder<AgentMemoryResponse>(), "[]", "", "expected object"},
        {"null body", decoder<AgentMemoryResponse>(), "null", "", "expected object"},
        {"string body", decoder<RemoteSettings>(), R"("ok")", "", "expected object"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.decode(c.body);
            ADD_FAILURE() << "decoded without error";
        } catch (const DecodingError &e) {
            EXPECT_EQ(s(e.path()), c.path);
            EXPECT_NE(s(e.reason()).find(c.reason), std::string::npos) << s(e.reason());
            // The description is what the request core passes on; it must name the path.
            EXPECT_NE(s(e.errorDescription()).find(c.path), std::string::npos);
        }
    }
}
