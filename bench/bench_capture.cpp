// The microphone's tap path (48 kHz stereo → 16 kHz mono conversion, level
// meter, voice gate) and the recorder's AAC encoding, per second of audio.
#include "platform/AacWriter.h"
#include "platform/AudioInput.h"
#include "voice/MicrophoneManager.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace norvel;

namespace {

// A capture stream fed by the benchmark instead of a sound server.
class FedStream : public platform::AudioCaptureStream
{
public:
    quint64 id() const override { return 1; }
    int bindDevice(const QString &) override { return 0; }
    platform::AudioFormat inputFormat() override { return {48000, 2}; }
    bool start(Tap tap, QString *) override
    {
        m_tap = std::move(tap);
        return true;
    }
    void stop() override { m_tap = nullptr; }
    bool isRunning() const override { return bool(m_tap); }
    void feed(const std::vector<float> &interleaved)
    {
        for (size_t off = 0; off + 2048 <= interleaved.size(); off += 2048)
            m_tap(interleaved.data() + off, 1024);
    }
    Tap m_tap;
};

class FedInput : public platform::AudioInput
{
public:
    std::optional<QString> defaultInputDevice() override { return QStringLiteral("bench"); }
    std::optional<QString> builtInInputDevice() override { return std::nullopt; }
    QString deviceName(const QString &) override { return QStringLiteral("bench"); }
    std::unique_ptr<platform::AudioCaptureStream> createStream() override
    {
        auto s = std::make_unique<FedStream>();
        last = s.get();
        return s;
    }
    FedStream *last = nullptr;
};

std::vector<float> stereoSpeechLike(size_t frames)
{
    std::vector<float> v(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        const float s = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t)));
        v[2 * i] = s;
        v[2 * i + 1] = 0.8f * s;
    }
    return v;
}

void BM_CapturePathPerSecondOf48kStereo(benchmark::State &state)
{
    FedInput input;
    platform::AudioInput::setInstance(&input);
    MicrophoneManager mic(nullptr);
    float lastLevel = 0;
    mic.onLevel = [&](float v) { lastLevel = v; };
    // 46 tap buffers of 1024 frames ≈ one second (47 104 frames).
    const auto second = stereoSpeechLike(46 * 1024);
    mic.startListening();
    int seconds = 0;
    for (auto _ : state) {
        input.last->feed(second);
        // Keep the utterance well below its length limit.
        if (++seconds == 300) {
            state.PauseTiming();
            mic.stopListening();
            mic.startListening();
            seconds = 0;
            state.ResumeTiming();
        }
    }
    benchmark::DoNotOptimize(lastLevel);
    mic.stopListening();
    platform::AudioInput::setInstance(nullptr);
    state.SetItemsProcessed(state.iterations() * 46 * 1024);
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * (46 * 1024) / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CapturePathPerSecondOf48kStereo)->Unit(benchmark::kMicrosecond);

void BM_AacEncodePerSecondOf24kMono(benchmark::State &state)
{
    QTemporaryDir dir;
    QString error;
    auto writer = platform::AacWriter::create(dir.filePath(QStringLiteral("bench.m4a")), &error);
    if (!writer) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    std::vector<float> second(24000);
    for (size_t i = 0; i < second.size(); ++i)
        second[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 300 * static_cast<double>(i) / 24000.0));
    for (auto _ : state) {
        if (!writer->write(second.data(), second.size(), &error)) {
            state.SkipWithError(error.toStdString().c_str());
            break;
        }
    }
    writer->close(&error);
    state.SetItemsProcessed(state.iterations() * 24000);
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AacEncodePerSecondOf24kMono)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
