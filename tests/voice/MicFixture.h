#pragma once

#include "ScriptedAudioInput.h"
#include "MicRecognitionScript.h"

#include "platform/Log.h"
#include "platform/Preferences.h"
#include "platform/SystemSounds.h"
#include "voice/MicrophoneManager.h"
#include "voice/WhisperTranscriber.h"

#include "support/ManualClock.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace norvel::test {

// A microphone on the scripted sound system, a manual clock, a scripted
// recognition engine, and a record of sounds, callbacks and log lines.
class MicFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::Log::setSink([this](const QString &line) { logs << line; });
        platform::SystemSounds::setHook([this](const QString &name) { sounds << name; });
        platform::Preferences::standard().setString(QStringLiteral("norvel.whisper.model"),
                                                    WhisperTranscriber::catalog().first().variant);
        script = std::make_shared<MicRecognitionScript>();
        transcriber = std::make_shared<WhisperTranscriber>(makeMicRecognitionEngine(script));
        test::await(transcriber->preload());
        mic = std::make_unique<MicrophoneManager>(transcriber);
        mic->onLevel = [this](float v) { levels.push_back(v); };
        mic->onCaptureReady = [this] { events << QStringLiteral("ready"); };
        mic->onDiscarded = [this] { events << QStringLiteral("discarded"); };
        mic->onTranscribingStarted = [this] { events << QStringLiteral("transcribing"); };
        mic->onCapturedAudio = [this](const std::vector<float> &s, double rate) {
            events << QStringLiteral("audio");
            captured = s;
            capturedRate = rate;
        };
        mic->onUtteranceComplete = [this](const QString &t) { events << QStringLiteral("text:") + t; };
        mic->onError = [this](const QString &e) { events << QStringLiteral("error:") + e; };
    }

    void TearDown() override
    {
        mic.reset();
        transcriber.reset();
        platform::SystemSounds::setHook(nullptr);
        platform::Log::setSink(nullptr);
    }

    static std::vector<float> level(size_t n, float value) { return std::vector<float>(n, value); }

    bool logged(const QString &part) const
    {
        for (const auto &l : logs)
            if (l.contains(part))
                return true;
        return false;
    }

    void advance(qint64 ms) { clock.advanceMs(ms); }

    ManualClock clock;
    ScriptedAudioInput input;
    std::shared_ptr<MicRecognitionScript> script;
    std::shared_ptr<WhisperTranscriber> transcriber;
    std::unique_ptr<MicrophoneManager> mic;
    QStringList logs;
    QStringList sounds;
    QStringList events;
    std::vector<float> levels;
    std::vector<float> captured;
    double capturedRate = 0;
};

} // namespace norvel::test
