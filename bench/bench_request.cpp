// One web-service exchange through the request core, end to end on loopback:
// URL and headers, JSON encoding, HTTP over Qt Network, status mapping and
// decoding of a ~2 KB answer.

#include "backend/NorvelAPI.h"

#include "support/FakeWebService.h"
#include "support/TestUtil.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace norvel;
using norvel::test::FakeWebService;

namespace {

struct Chunk
{
    QString text, type, meaningTr;
    qint64 start = 0, end = 0;
};

struct ChunkAnswer
{
    QString sentence;
    std::vector<Chunk> chunks;
    bool cacheHit = false;

    static ChunkAnswer fromJson(const JsonReader &r)
    {
        ChunkAnswer a;
        a.sentence = r.requiredString("sentence");
        a.chunks = r.requiredArray<Chunk>("chunks", [](const JsonReader &c) {
            return Chunk{c.requiredString("text"), c.requiredString("type"),
                         c.optionalString("meaning_tr").value_or(QString()), c.requiredInteger("start"),
                         c.requiredInteger("end")};
        });
        a.cacheHit = r.requiredBool("cache_hit");
        return a;
    }
};

struct SentenceBody
{
    QString sentence;
    Json toJson() const
    {
        Json j;
        j["sentence"] = toUtf8(sentence);
        return j;
    }
};

QByteArray answerOfAbout2KB()
{
    Json chunks = Json::array();
    for (int i = 0; i < 18; ++i)
        chunks.push_back({{"text", "word" + std::to_string(i)},
                          {"type", "phrase"},
                          {"start", i * 6},
                          {"end", i * 6 + 5},
                          {"meaning_tr", "anlamı ğüşiöç " + std::to_string(i)},
                          {"source", "llm"}});
    Json answer = {{"sentence", "The quick brown fox jumps over the lazy dog near the river bank today."},
                   {"chunks", chunks},
                   {"cache_hit", false},
                   {"llm_used", true}};
    return dumpJson(answer);
}

void BM_RequestRoundTrip(benchmark::State &state)
{
    FakeWebService web;
    if (!web.listen()) {
        state.SkipWithError("cannot listen on loopback");
        return;
    }
    const QByteArray answer = answerOfAbout2KB();
    web.route("POST", "/api/v1/sentence/chunk", FakeWebService::Answer::json(200, answer));
    test::ScopedEnv env("NORVEL_API_BASE", web.origin().toUtf8());
    const SentenceBody body{QStringLiteral("The quick brown fox jumps over the lazy dog.")};

    for (auto _ : state) {
        ChunkAnswer a = test::await(NorvelAPI::request<ChunkAnswer, SentenceBody>(
            QStringLiteral("/api/v1/sentence/chunk"), QStringLiteral("POST"), body, QStringLiteral("id-token"),
            {{QStringLiteral("X-AI-Provider"), QStringLiteral("openai")}}, 3));
        benchmark::DoNotOptimize(a);
        web.clearRequests();
    }
    state.counters["answer_bytes"] = double(answer.size());
}
BENCHMARK(BM_RequestRoundTrip)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
