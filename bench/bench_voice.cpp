// System-voice rendering for the session recording, and the tempo change of
// the on-device voice's player, both per second of speech.
#include "platform/TimeStretch.h"
#include "voice/SystemVoiceRenderer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <future>

using namespace norvel;

namespace {

const QString kReply = QStringLiteral("That sounds great. When you describe your weekend, try using the past simple: "
                                      "I visited my grandmother, and we cooked dinner together.");

double renderOnce()
{
    std::promise<double> seconds;
    auto future = seconds.get_future();
    SystemVoiceRenderer::render(
        kReply, QStringLiteral("en-US"), 0.5f, std::nullopt,
        [&seconds](std::vector<float> samples, double rate) { seconds.set_value(double(samples.size()) / rate); });
    return future.get();
}

// "speech_s_per_s" is seconds of speech rendered per wall-clock second.
void BM_SystemVoiceRender(benchmark::State &state)
{
    renderOnce(); // the library's start-up is not part of a render
    double speech = 0;
    for (auto _ : state)
        speech += renderOnce();
    state.counters["speech_s"] = speech / double(state.iterations());
    state.counters["speech_s_per_s"] = benchmark::Counter(speech, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SystemVoiceRender)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TimeStretchOneAndAHalf(benchmark::State &state)
{
    std::vector<float> chunk(2400);
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = 0.3f * float(std::sin(double(i) * 0.05));
    double speech = 0;
    for (auto _ : state) {
        auto stretch = platform::TimeStretch::create(24000, 1.5);
        for (int i = 0; i < 100; ++i) // 10 s of speech at 24 kHz
            benchmark::DoNotOptimize(stretch->process(chunk));
        benchmark::DoNotOptimize(stretch->flush());
        speech += 10.0;
    }
    state.counters["speech_s_per_s"] = benchmark::Counter(speech, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TimeStretchOneAndAHalf)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
