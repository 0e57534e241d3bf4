// One web-service exchange through the request core, end to end on loopback:
// URL and headers, JSON encoding, HTTP over Qt Network, status mapping and
// decoding of a ~2 KB answer.

#include "backend/NorvelAPI.h"
#include "backend/WireRecords.h"

#include "support/FakeWebService.h"
#include "support/TestUtil.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace norvel;
using norvel::test::FakeWebService;

namespace {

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
    const SentenceChunkRequest body{QStringLiteral("The quick brown fox jumps over the lazy dog.")};

    for (auto _ : state) {
        SentenceChunkResponse a = test::await(NorvelAPI::request<SentenceChunkResponse, SentenceChunkRequest>(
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
