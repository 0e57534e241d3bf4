// Capture and cues on a real sound server: the test wrapper starts its own
// PulseAudio with a null sink "norvel_null" and a 440 Hz sine source.
#include "platform/AudioInput.h"
#include "platform/linux/PulseAudioInput.h"
#include "platform/Log.h"
#include "platform/SystemSounds.h"
#include "voice/MicrophoneManager.h"

#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <atomic>
#include <cmath>
#include <mutex>

using namespace norvel;

namespace {

bool pactl(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The tone's frequency from its zero crossings.
double frequencyOf(const std::vector<float> &s, double rate)
{
    int crossings = 0;
    for (size_t i = 1; i < s.size(); ++i)
        crossings += (s[i - 1] < 0) != (s[i] < 0);
    return crossings / 2.0 / (static_cast<double>(s.size()) / rate);
}

std::vector<float> lastSamples(const std::vector<float> &s, size_t n)
{
    if (s.size() <= n)
        return s;
    return std::vector<float>(s.end() - static_cast<std::ptrdiff_t>(n), s.end());
}

} // namespace

TEST(PulseCapture, DeliversThe16kSineAndFollowsANewDefaultSource)
{
    ASSERT_TRUE(pactl({QStringLiteral("set-default-source"), QStringLiteral("norvel_sine")}));
    MicrophoneManager mic(nullptr);
    std::atomic<int> levels{0};
    mic.onLevel = [&](float) { ++levels; };
    mic.startListening();
    EXPECT_EQ(mic.state(), MicState::listening);
    EXPECT_NE(mic.activeInputName(), QStringLiteral("bilinmiyor"));

    // The sine source is loud enough to open the voice gate.
    ASSERT_TRUE(test::waitUntil([&] { return mic.capturedSamplesForTest().size() >= 16000; }, 10000));
    const auto first = lastSamples(mic.capturedSamplesForTest(), 12000);
    EXPECT_NEAR(frequencyOf(first, 16000), 440.0, 8.0);
    EXPECT_GT(levels.load(), 0);
    const QString firstName = mic.activeInputName();

    // A second source becomes the default: capture rebinds to it.
    ASSERT_TRUE(pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                       QStringLiteral("source_name=norvel_sine2"), QStringLiteral("rate=44100"),
                       QStringLiteral("frequency=1000")}));
    ASSERT_TRUE(pactl({QStringLiteral("set-default-source"), QStringLiteral("norvel_sine2")}));
    ASSERT_TRUE(test::waitUntil([&] { return mic.activeInputName() != firstName; }, 10000));
    ASSERT_TRUE(test::waitUntil([&] { return mic.capturedSamplesForTest().size() >= 16000; }, 10000));
    EXPECT_NEAR(frequencyOf(lastSamples(mic.capturedSamplesForTest(), 12000), 16000), 1000.0, 12.0);
    EXPECT_EQ(mic.state(), MicState::listening);
    mic.stopListening();
}

TEST(PulseCapture, AVanishingSourceRestartsCaptureOnWhatIsLeft)
{
    QProcess load;
    load.start(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                                         QStringLiteral("source_name=norvel_gone"), QStringLiteral("frequency=700")});
    ASSERT_TRUE(load.waitForFinished(10000));
    const QString module = QString::fromUtf8(load.readAllStandardOutput()).trimmed();
    ASSERT_FALSE(module.isEmpty());
    ASSERT_TRUE(pactl({QStringLiteral("set-default-source"), QStringLiteral("norvel_gone")}));

    QStringList logs;
    std::mutex logMutex;
    platform::Log::setSink([&](const QString &l) {
        std::lock_guard lock(logMutex);
        logs << l;
    });
    MicrophoneManager mic(nullptr);
    QStringList errors;
    mic.onError = [&](const QString &e) { errors << e; };
    mic.startListening();
    ASSERT_TRUE(test::waitUntil([&] { return mic.capturedSamplesForTest().size() >= 8000; }, 10000));
    EXPECT_NEAR(frequencyOf(lastSamples(mic.capturedSamplesForTest(), 8000), 16000), 700.0, 10.0);

    ASSERT_TRUE(pactl({QStringLiteral("unload-module"), module}));
    // The stream dies with its source; capture comes back on the remaining default.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto s = mic.capturedSamplesForTest();
            return s.size() > 24000 && std::abs(frequencyOf(lastSamples(s, 8000), 16000) - 440.0) < 10.0;
        },
        10000));
    EXPECT_EQ(mic.state(), MicState::listening);
    EXPECT_TRUE(errors.isEmpty());
    mic.stopListening();
    platform::Log::setSink(nullptr);
}

TEST(PulseCapture, SourcesAndTheirFormats)
{
    auto &input = platform::AudioInput::instance();
    ASSERT_TRUE(pactl({QStringLiteral("set-default-source"), QStringLiteral("norvel_sine")}));
    EXPECT_EQ(input.defaultInputDevice(), QStringLiteral("norvel_sine"));
    EXPECT_EQ(input.builtInInputDevice(), std::nullopt); // virtual sources only
    EXPECT_EQ(input.deviceName(QStringLiteral("no-such-source")), QStringLiteral("bilinmiyor"));

    auto stream = input.createStream();
    EXPECT_NE(stream->bindDevice(QStringLiteral("no-such-source")), 0);
    ASSERT_EQ(stream->bindDevice(QStringLiteral("norvel_null.monitor")), 0);
    const platform::AudioFormat f = stream->inputFormat();
    EXPECT_EQ(f.sampleRate, 48000);
    EXPECT_GE(f.channels, 1);
}

TEST(PulseCapture, SystemSoundPlaysToTheNullSink)
{
    // Listen on the null sink's monitor, then play a cue.
    auto &input = platform::AudioInput::instance();
    auto stream = input.createStream();
    ASSERT_EQ(stream->bindDevice(QStringLiteral("norvel_null.monitor")), 0);
    stream->inputFormat();
    std::mutex m;
    float peak = 0;
    QString error;
    ASSERT_TRUE(stream->start(
        [&](const float *data, size_t frames) {
            std::lock_guard lock(m);
            for (size_t i = 0; i < frames; ++i)
                peak = std::max(peak, std::fabs(data[i]));
        },
        &error))
        << error.toStdString();
    platform::SystemSounds::play(QStringLiteral("Glass"));
    EXPECT_TRUE(test::waitUntil(
        [&] {
            std::lock_guard lock(m);
            return peak > 0.05f;
        },
        10000));
    stream->stop();
}

TEST(PulseCapture, NoServerIsAClearErrorAndTheNextPressTriesAgain)
{
    platform::PulseAudioInput input;
    platform::AudioInput::setInstance(&input);
    MicrophoneManager mic(nullptr);
    {
        test::ScopedEnv server("PULSE_SERVER", QByteArray("unix:/nonexistent/norvel-native"));
        try {
            mic.startListening();
            ADD_FAILURE() << "started without a server";
        } catch (const MicError &e) {
            EXPECT_EQ(e.errorDescription(),
                      QStringLiteral("Ses motoru başlatılamadı: giriş cihazı erişilemez (sampleRate=0 ch=0)"));
        }
        EXPECT_EQ(mic.state(), MicState::idle);
    }
    mic.startListening(); // the server is back: this press works
    EXPECT_EQ(mic.state(), MicState::listening);
    mic.stopListening();
    platform::AudioInput::setInstance(nullptr);
}

TEST(PulseCapture, DestroyingAListeningMicrophoneEndsItsTap)
{
    ASSERT_TRUE(pactl({QStringLiteral("set-default-source"), QStringLiteral("norvel_sine")}));
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto mic = std::make_unique<MicrophoneManager>(nullptr);
    mic->onLevel = [calls](float) { ++*calls; };
    mic->startListening();
    ASSERT_TRUE(test::waitUntil([&] { return mic->capturedSamplesForTest().size() >= 16000; }, 10000));
    // The stream keeps delivering while the object goes away.
    mic.reset();
    const int after = calls->load();
    test::spin(300);
    EXPECT_EQ(calls->load(), after);
}
