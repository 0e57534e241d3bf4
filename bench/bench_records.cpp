// Cost of turning web-service replies into records and coach sessions into
// request bodies: these run on the main thread for every translation, word
// save and coach turn.

#include "backend/WireRecords.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

using namespace norvel;

namespace {

QByteArray chunkReply()
{
    Json chunks = Json::array();
    const char *words[] = {"take", "into account", "the", "deadline", "we", "agreed", "on",
                           "last", "week", "before", "moving", "forward"};
    qint64 pos = 0;
    int i = 0;
    for (const char *w : words) {
        const auto len = qint64(std::strlen(w));
        Json c = {{"text", w}, {"type", i % 3 == 1 ? "phrase" : "word"}, {"start", pos}, {"end", pos + len},
                  {"source", i % 2 ? "llm" : "dictionary"}};
        if (i % 4 != 3)
            c["meaning_tr"] = "hesaba katmak, son tarih";
        chunks.push_back(std::move(c));
        pos += len + 1;
        ++i;
    }
    Json body = {{"sentence", "Take into account the deadline we agreed on last week before moving forward."},
                 {"chunks", std::move(chunks)}, {"cache_hit", false}, {"llm_used", true}};
    return dumpJson(body);
}

QByteArray batchReply()
{
    Json items = Json::array();
    for (int i = 0; i < 10; ++i) {
        Json item = {{"original_text", "word number " + std::to_string(i)},
                     {"status", i % 3 == 0 ? "duplicate" : "created"}};
        if (i % 3 == 0)
            item["existing_created_at"] = "2026-03-04T05:06:07Z";
        else
            item["word_id"] = "3f1c2b9a-6d4e-4b7a-9c1e-" + std::to_string(100000000000 + i);
        items.push_back(std::move(item));
    }
    Json body = {{"items", std::move(items)}, {"idempotency_key", "6B1C6F3E-2F4B-4F7C-8E1A-9D2B3C4D5E6F"},
                 {"cached", false}};
    return dumpJson(body);
}

QByteArray chatReply()
{
    Json body = {{"reply", "That sounds like a busy week! When you say you are swamped, do you mean you have too "
                           "many tasks, or that the tasks are hard? Try: \"I'm swamped with work this week.\""},
                 {"words_to_learn", {"swamped", "workload", "deadline"}},
                 {"dnd_acknowledged", false}};
    return dumpJson(body);
}

AgentSessionRequest sessionRequest()
{
    AgentSessionRequest r;
    r.id = QStringLiteral("0F6A3A6E-2B43-4F5C-9A53-3C1B8B0C4D11");
    r.summary = QStringLiteral("The learner talked about a busy week at work and practised phrasal verbs.");
    r.professionSlug = QStringLiteral("software-engineer");
    r.startedAt = QStringLiteral("2026-01-02T03:04:05Z");
    r.endedAt = QStringLiteral("2026-01-02T03:19:41Z");
    for (int i = 0; i < 20; ++i) {
        const bool user = i % 2 == 0;
        r.history.push_back({user ? QStringLiteral("user") : QStringLiteral("assistant"),
                             user ? QStringLiteral("I had a meeting today and it was çok uzun, I was tired after it.")
                                  : QStringLiteral("Long meetings can be exhausting. You could say: \"The meeting "
                                                   "dragged on and I was worn out afterwards.\""),
                             QStringLiteral("2026-01-02T03:%1:00Z").arg(4 + i, 2, 10, QLatin1Char('0'))});
    }
    return r;
}

template<typename R>
void decodeBench(benchmark::State &state, const QByteArray &body)
{
    for (auto _ : state) {
        R record = decodeJson<R>(body);
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(qint64(state.iterations()) * body.size());
}

// Parsing alone, to tell the JSON parser's share from the record building.
void BM_ParseSentenceChunkReply(benchmark::State &state)
{
    const QByteArray body = chunkReply();
    for (auto _ : state) {
        Json parsed = parseJsonObject(body);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(qint64(state.iterations()) * body.size());
}

void BM_DecodeSentenceChunkResponse(benchmark::State &state) { decodeBench<SentenceChunkResponse>(state, chunkReply()); }
void BM_DecodeWordsBatchResponse(benchmark::State &state) { decodeBench<WordsBatchResponse>(state, batchReply()); }
void BM_DecodeAgentChatResponse(benchmark::State &state) { decodeBench<AgentChatResponse>(state, chatReply()); }

void BM_EncodeAgentSessionRequest(benchmark::State &state)
{
    const AgentSessionRequest request = sessionRequest();
    qint64 bytes = 0;
    for (auto _ : state) {
        QByteArray body = encodeJson(request);
        bytes += body.size();
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(bytes);
}

} // namespace

BENCHMARK(BM_ParseSentenceChunkReply);
BENCHMARK(BM_DecodeSentenceChunkResponse);
BENCHMARK(BM_DecodeWordsBatchResponse);
BENCHMARK(BM_DecodeAgentChatResponse);
BENCHMARK(BM_EncodeAgentSessionRequest);

BENCHMARK_MAIN();
