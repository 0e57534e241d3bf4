#include "MicFixture.h"

using namespace norvel;
using namespace norvel::test;

using MicrophoneDevices = MicFixture;

TEST_F(MicrophoneDevices, SilentInputLadder)
{
    struct Case
    {
        const char *name;
        std::optional<QString> builtIn;
        QString defaultDevice;
        bool switchesToBuiltIn;
    };
    const std::vector<Case> cases = {
        {"built-in microphone available", QStringLiteral("internal"), QStringLiteral("usb-mic"), true},
        {"no built-in microphone", std::nullopt, QStringLiteral("usb-mic"), false},
        {"built-in is the default", QStringLiteral("internal"), QStringLiteral("internal"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        input.builtInDevice = c.builtIn;
        input.defaultDevice = c.defaultDevice;
        input.changeDefault(c.defaultDevice); // also clears a built-in preference left from before
        QCoreApplication::processEvents();
        input.startedOn.clear();
        events.clear();
        sounds.clear();
        mic->startListening();
        input.push(level(4096, 0.001f)); // exactly the floor is not real audio
        ASSERT_EQ(mic->prerollSizeForTest(), 4096u);

        advance(3000);
        EXPECT_EQ(mic->restartStageForTest(), 0);
        advance(200);
        EXPECT_EQ(mic->restartStageForTest(), 1);
        EXPECT_EQ(mic->state(), MicState::listening);
        EXPECT_EQ(mic->prerollSizeForTest(), 0u); // emptied by the restart
        EXPECT_EQ(input.startedOn.size(), 2);

        advance(3200);
        if (c.switchesToBuiltIn) {
            EXPECT_EQ(mic->restartStageForTest(), 2);
            EXPECT_TRUE(mic->prefersBuiltInInputForTest());
            EXPECT_EQ(input.startedOn.last(), QStringLiteral("internal"));
            EXPECT_EQ(mic->activeInputName(), QStringLiteral("Dahili Mikrofon"));
            EXPECT_TRUE(logged(QStringLiteral("[Agent.Mic] watchdog: USB Mikrofon sessiz — dahili mikrofona geçiliyor")));
            advance(3200);
        }
        EXPECT_EQ(mic->state(), MicState::idle);
        EXPECT_TRUE(sounds.contains(QStringLiteral("Beep")));
        const QString name = c.switchesToBuiltIn || c.defaultDevice == QStringLiteral("internal")
                                 ? QStringLiteral("Dahili Mikrofon")
                                 : QStringLiteral("USB Mikrofon");
        EXPECT_EQ(events.last(), QStringLiteral("error:Mikrofondan ses alınamıyor (son denenen: ") + name
                                     + QStringLiteral("). Ayarlar → Ses → Giriş'i kontrol et."));
        // Each successful restart played the cue again.
        EXPECT_EQ(events.count(QStringLiteral("ready")), c.switchesToBuiltIn ? 3 : 2);
    }
}

TEST_F(MicrophoneDevices, RealAudioKeepsTheWatchdogQuiet)
{
    mic->startListening();
    input.push(level(1024, 0.0011f));
    advance(20'000);
    EXPECT_EQ(mic->state(), MicState::listening);
    EXPECT_EQ(input.streamsCreated, 1);
}

TEST_F(MicrophoneDevices, DefaultInputChangeRestartsWithEmptiedBuffers)
{
    input.builtInDevice = QStringLiteral("internal");
    mic->startListening();
    advance(6400); // the ladder has switched to the built-in microphone
    ASSERT_TRUE(mic->prefersBuiltInInputForTest());
    input.push(level(4096, 0.5f));
    input.names.insert(QStringLiteral("headset"), QStringLiteral("Kulaklık"));
    input.changeDefault(QStringLiteral("headset"));
    EXPECT_FALSE(mic->prefersBuiltInInputForTest()); // at once
    input.changeDefault(QStringLiteral("headset"));  // ignored while pending
    advance(499);
    EXPECT_FALSE(mic->capturedSamplesForTest().empty());
    const int streams = input.streamsCreated;
    advance(1);
    EXPECT_EQ(input.streamsCreated, streams + 1);
    EXPECT_TRUE(mic->capturedSamplesForTest().empty());
    EXPECT_EQ(mic->restartStageForTest(), 0);
    EXPECT_EQ(mic->activeInputName(), QStringLiteral("Kulaklık"));
    EXPECT_EQ(input.startedOn.last(), QString()); // the system default
    EXPECT_EQ(mic->state(), MicState::listening);
}

TEST_F(MicrophoneDevices, ConfigurationChangeRestartsOnlyAStoppedCurrentEngine)
{
    mic->startListening();
    input.push(level(4096, 0.5f));
    const quint64 current = input.current()->id();

    input.reportConfigurationChange(current + 100); // another engine: ignored
    advance(300);
    EXPECT_FALSE(logged(QStringLiteral("engine konfigürasyonu değişti")));

    // Still running after 200 ms: no restart.
    input.reportConfigurationChange(current);
    advance(200);
    EXPECT_TRUE(logged(QStringLiteral("konfigürasyon bildirimi ama motor çalışıyor — restart atlandı")));
    EXPECT_EQ(input.streamsCreated, 1);

    // Stopped: restarted with the captured audio kept.
    input.current()->setRunning(false);
    input.reportConfigurationChange(current);
    input.reportConfigurationChange(current); // ignored while pending
    advance(200);
    EXPECT_EQ(input.streamsCreated, 2);
    EXPECT_EQ(mic->capturedSamplesForTest().size(), 4096u);
    EXPECT_EQ(mic->state(), MicState::listening);
    EXPECT_EQ(mic->retiredEnginesForTest(), 1u);
    input.push(level(1024, 0.5f)); // keeps the watchdog from retiring another
    advance(10'000);
    EXPECT_EQ(mic->retiredEnginesForTest(), 0u);
}

TEST_F(MicrophoneDevices, FailedRestartLeavesTheMicrophoneIdle)
{
    mic->startListening();
    input.startError = QStringLiteral("Connection terminated");
    sounds.clear();
    advance(3200);
    EXPECT_EQ(mic->state(), MicState::idle);
    EXPECT_EQ(events.last(), QStringLiteral("error:Ses motoru başlatılamadı: Connection terminated"));
    EXPECT_TRUE(logged(QStringLiteral("[Agent.Mic] watchdog restart hatası: Ses motoru başlatılamadı")));
    EXPECT_FALSE(sounds.contains(QStringLiteral("Beep")));
    // The next press tries again.
    input.startError.clear();
    mic->startListening();
    EXPECT_EQ(mic->state(), MicState::listening);
}

TEST_F(MicrophoneDevices, FailedBindingFallsBackToTheDefault)
{
    input.builtInDevice = QStringLiteral("internal");
    input.bindStatus = -2;
    mic->startListening();
    advance(6400);
    EXPECT_TRUE(logged(QStringLiteral("[Agent.Mic] giriş cihazı bağlanamadı (status=-2) — varsayılana düşüldü")));
    EXPECT_EQ(mic->activeInputName(), QStringLiteral("Dahili Mikrofon"));
    EXPECT_EQ(input.startedOn.last(), QString());
}
