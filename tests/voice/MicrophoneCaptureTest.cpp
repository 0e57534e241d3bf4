#include "MicFixture.h"

#include <cmath>

using namespace norvel;
using namespace norvel::test;

using MicrophoneCapture = MicFixture;

TEST_F(MicrophoneCapture, VoiceGateAndPreRoll)
{
    struct Case
    {
        const char *name;
        std::vector<std::pair<size_t, float>> buffers; // (samples, value)
        size_t expectedSamples;
        float firstSample;
    };
    const std::vector<Case> cases = {
        {"a peak of exactly the threshold is not voice", {{4096, 0.018f}}, 0, 0},
        {"just above the threshold opens the gate", {{1024, 0.0181f}}, 1024, 0.0181f},
        // 10 quiet buffers: only the last 8000 samples survive, in order, before the voice.
        {"pre-roll keeps the last 8000 quiet samples",
         {{1024, 0.001f}, {1024, 0.002f}, {1024, 0.003f}, {1024, 0.004f}, {1024, 0.005f}, {1024, 0.006f},
          {1024, 0.007f}, {1024, 0.008f}, {1024, 0.009f}, {1024, 0.010f}, {1024, 0.5f}},
         8000 + 1024, 0.003f},
        {"quiet audio after the voice is kept in full", {{1024, 0.5f}, {20480, 0.002f}}, 1024 + 20480, 0.5f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mic->startListening();
        for (const auto &[n, v] : c.buffers)
            ASSERT_TRUE(input.push(level(n, v)));
        const auto s = mic->capturedSamplesForTest();
        EXPECT_EQ(s.size(), c.expectedSamples);
        if (!s.empty()) {
            EXPECT_FLOAT_EQ(s.front(), c.firstSample);
        }
        mic->stopListening();
        EXPECT_TRUE(mic->capturedSamplesForTest().empty());
    }
}

TEST_F(MicrophoneCapture, LevelMeterIsRateLimitedAndScaled)
{
    mic->startListening();
    // Buffers at the same instant: one level call only.
    for (int i = 0; i < 5; ++i)
        input.push(level(1024, 0.1f));
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_NEAR(levels[0], 0.6f, 1e-6);

    const struct
    {
        qint64 afterMs;
        float peak;
        bool emits;
        float value;
    } table[] = {
        {49, 0.5f, false, 0},
        {1, 1.0f / 6.0f, true, 1.0f},  // 50 ms after the last call; reaches 1 at 1/6
        {50, 0.9f, true, 1.0f},        // clamped
        {10, 0.01f, false, 0},
        {40, 0.0f, true, 0.0f},
    };
    for (const auto &row : table) {
        const size_t before = levels.size();
        advance(row.afterMs);
        input.push(level(1024, row.peak));
        ASSERT_EQ(levels.size(), before + (row.emits ? 1 : 0)) << row.afterMs;
        if (row.emits) {
            EXPECT_NEAR(levels.back(), row.value, 1e-6);
        }
    }
    // Stopping sends a last 0; stopping while idle sends nothing.
    levels.clear();
    mic->stopListening();
    EXPECT_EQ(levels, std::vector<float>{0.0f});
    mic->stopListening();
    EXPECT_EQ(levels.size(), 1u);
}

TEST_F(MicrophoneCapture, ConvertsDeviceFormatTo16kMono)
{
    input.formats.insert(QStringLiteral("usb-mic"), platform::AudioFormat{48000, 2});
    mic->startListening();
    // One second of 48 kHz stereo: a 440 Hz tone on both channels.
    std::vector<float> stereo(48000 * 2);
    for (size_t i = 0; i < 48000; ++i)
        stereo[2 * i] = stereo[2 * i + 1] = 0.5f * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 48000.0);
    input.push(stereo);
    const auto s = mic->capturedSamplesForTest();
    // The converter holds back a few milliseconds of its filter delay.
    EXPECT_GT(s.size(), 15000u);
    EXPECT_LE(s.size(), 16000u);
    int crossings = 0;
    for (size_t i = 2000; i + 1 < s.size(); ++i)
        crossings += (s[i] < 0) != (s[i + 1] < 0);
    const double hz = crossings / 2.0 / (static_cast<double>(s.size() - 2001) / 16000.0);
    EXPECT_NEAR(hz, 440.0, 5.0);
}

TEST_F(MicrophoneCapture, StartRefusalsAndFailures)
{
    // Not idle: nothing changes.
    mic->startListening();
    const int streams = input.streamsCreated;
    mic->startListening();
    EXPECT_EQ(input.streamsCreated, streams);
    EXPECT_TRUE(logged(QStringLiteral("[Agent.Mic] startListening çağrıldı ama state=listening — atlanıyor")));
    mic->stopListening();

    struct Case
    {
        const char *name;
        std::function<void()> arrange;
        QString description;
        bool prefixOnly;
    };
    const std::vector<Case> cases = {
        {"permission not determined", [&] { input.status = 0; }, QStringLiteral("İzin yok: mikrofon (status=0)"), false},
        {"rate 0", [&] { input.formats.insert(QStringLiteral("usb-mic"), platform::AudioFormat{0, 1}); },
         QStringLiteral("Ses motoru başlatılamadı: giriş cihazı erişilemez (sampleRate=0 ch=1)"), false},
        {"no channels", [&] { input.formats.insert(QStringLiteral("usb-mic"), platform::AudioFormat{48000, 0}); },
         QStringLiteral("Ses motoru başlatılamadı: giriş cihazı erişilemez (sampleRate=48000 ch=0)"), false},
        {"engine start fails", [&] { input.startError = QStringLiteral("Connection refused"); },
         QStringLiteral("Ses motoru başlatılamadı: Connection refused"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        input.status = platform::AudioInput::Authorized;
        input.formats.clear();
        input.startError.clear();
        c.arrange();
        try {
            mic->startListening();
            ADD_FAILURE() << "no error";
        } catch (const MicError &e) {
            EXPECT_EQ(e.errorDescription(), c.description);
        }
        EXPECT_EQ(mic->state(), MicState::idle);
        EXPECT_EQ(input.current(), nullptr);
        // No timers run after a failed start: no cue, no watchdog.
        advance(10'000);
        EXPECT_FALSE(events.contains(QStringLiteral("ready")));
    }
    // The next press tries again and works.
    input.status = platform::AudioInput::Authorized;
    input.formats.clear();
    input.startError.clear();
    mic->startListening();
    EXPECT_EQ(mic->state(), MicState::listening);
}

TEST_F(MicrophoneCapture, PermissionRequest)
{
    EXPECT_TRUE(test::await(mic->requestPermissions()));
    EXPECT_EQ(mic->permission(), MicPermission::granted);
    input.grant = false;
    EXPECT_FALSE(test::await(mic->requestPermissions()));
    EXPECT_EQ(mic->permission(), MicPermission::denied);
    EXPECT_EQ(mic->lastError(), QStringLiteral("Mikrofon izni reddedildi"));
}

TEST_F(MicrophoneCapture, CaptureReadyCueFollowsThePreference)
{
    for (bool cues : {true, false}) {
        SCOPED_TRACE(cues);
        platform::Preferences::standard().setBool(QStringLiteral("norvel.agent.captureCues"), cues);
        sounds.clear();
        events.clear();
        mic->startListening();
        input.push(level(1024, 0.5f));
        advance(699);
        EXPECT_TRUE(events.isEmpty());
        advance(1);
        EXPECT_EQ(events, QStringList{QStringLiteral("ready")});
        EXPECT_EQ(sounds.contains(QStringLiteral("Tink")), cues);
        // Silence ends with the beep, whatever the cue setting.
        mic->stopListening();
        mic->startListening();
        mic->finishOrStop();
        advance(300);
        EXPECT_TRUE(sounds.contains(QStringLiteral("Beep")));
    }
    // Not a boolean counts as on.
    platform::Preferences::standard().setString(QStringLiteral("norvel.agent.captureCues"), QStringLiteral("no"));
    sounds.clear();
    mic->startListening();
    advance(700);
    EXPECT_TRUE(sounds.contains(QStringLiteral("Tink")));
}

TEST_F(MicrophoneCapture, LengthLimitFinalisesWithoutAKeyPress)
{
    mic->startListening();
    const size_t limit = MicrophoneManager::maxUtteranceSamples;
    input.push(level(limit - 1024, 0.5f));
    QCoreApplication::processEvents();
    EXPECT_EQ(mic->state(), MicState::listening);
    input.push(level(1024, 0.5f));
    input.push(level(1024, 0.5f)); // a later buffer queues the same step again
    QCoreApplication::processEvents();
    EXPECT_EQ(mic->state(), MicState::processing);
    EXPECT_EQ(events.count(QStringLiteral("transcribing")), 1);
    EXPECT_FALSE(sounds.contains(QStringLiteral("Pop")));
    ASSERT_TRUE(test::waitUntil([&] { return mic->state() == MicState::idle; }));
    // Whatever arrived before the queued step ran is part of the utterance.
    EXPECT_GE(script->lastSamples.size(), limit);
}
