#pragma once

#include "CoachRecognition.h"
#include "voice/ScriptedAudioInput.h"

#include "backend/AuthManager.h"
#include "coach/AgentController.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/SystemSounds.h"
#include "shell/HotkeySettings.h"
#include "support/FakeWebService.h"
#include "support/ManualClock.h"
#include "support/MemorySecretStore.h"
#include "support/ScriptedSpeechEngine.h"
#include "support/ScriptedSystemSynthesizer.h"
#include "support/TestUtil.h"
#include "voice/LocalSpeaker.h"
#include "voice/MicrophoneManager.h"
#include "voice/SessionRecorder.h"
#include "voice/SpeechManager.h"
#include "voice/WhisperTranscriber.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>

namespace norvel::test {

// An AgentController on scripted parts, for the coach's tests:
// - a ManualClock (installed for the whole test: timers move only by advance());
// - the keyring in memory (MemorySecretStore), or the real Secret Service of
//   the isolated run when a test sets realKeyring before SetUp();
// - the scripted sound system (ScriptedAudioInput: authorisation status,
//   grant answer, pushed microphone samples);
// - scripted speech recognition (CoachRecognition: download progress, failures,
//   holds, transcripts) and a scripted on-device voice (ScriptedSpeechEngine);
// - a system-voice speaker on a ScriptedSystemSynthesizer, with one English
//   system voice installed;
// - FakeWebService as the web service (NORVEL_API_BASE) and as the identity
//   provider's token service of the AuthManager;
// - HotkeySettings on the standard preferences;
// - the log lines, the cue sounds and the settings panes opened, recorded.
// Each test runs in its own HOME (isolated-run), so the preferences and the
// model folders start empty.
//
// Typical use:
//   signIn(); chooseModel(); installModel();
//   makeController(); runSetup();
//   settle();               // queued work and coroutines run on
//   advance(1000);          // one permission-poll tick
class CoachFixture : public ::testing::Test
{
public:
    void SetUp() override
    {
        clearLeftovers();
        platform::Log::setSink([this](const QString &line) { keepLogLine(line); });
        platform::SystemSounds::setHook([this](const QString &name) { sounds << name; });
        if (!realKeyring)
            secrets = std::make_unique<MemorySecretStore>();
        ASSERT_TRUE(web.listen());
        apiBase.emplace("NORVEL_API_BASE", web.origin().toUtf8());
        platform::Preferences::resetStandard();
        systemVoices = std::make_unique<ScriptedSystemVoices>(std::vector<platform::SpeechVoice>{
            {QStringLiteral("en-us-1"), QStringLiteral("English (America)"), QStringLiteral("en-US"),
             platform::SpeechVoice::Quality::Default}});
        auto synth = std::make_unique<ScriptedSystemSynthesizer>();
        systemSynth = synth.get();
        speech = std::make_unique<SpeechManager>(std::move(synth));
        voiceEngine = std::make_shared<ScriptedSpeechEngine>();
        auth = std::make_unique<AuthManager>(web.origin(), [](const QUrl &) { return true; });
        hotkeys = std::make_unique<HotkeySettings>();
    }

    void TearDown() override
    {
        controller.reset();
        hotkeys.reset();
        auth.reset();
        speech.reset();
        systemVoices.reset();
        settle();
        platform::SystemSounds::setHook(nullptr);
        platform::Log::setSink(nullptr);
        clearLeftovers();
    }

    // Every test starts from an empty HOME, also when the tests of this
    // program run one after another in one process: the preferences, the
    // recordings and the model folders of the test before are removed.
    static void clearLeftovers()
    {
        platform::Preferences::resetStandard();
        QFile::remove(platform::Preferences::standard().filePath());
        platform::Preferences::resetStandard();
        QDir(SessionRecorder::recordingsFolder()).removeRecursively();
        const QString documents = platform::Paths::documents();
        if (!documents.isEmpty())
            QDir(documents + QStringLiteral("/huggingface")).removeRecursively();
    }

    // ---- arranging -------------------------------------------------------------
    // Builds the controller on the scripted parts (not yet set up).
    AgentController &makeController()
    {
        AgentController::Dependencies deps;
        deps.recognitionEngine = recognition.engine();
        deps.speechEngine = voiceEngine;
        deps.speechManager = speech.get();
        deps.accessibilityTrusted = [this] { return trusted; };
        deps.openSettingsPane = [this](AgentController::Dependencies::SettingsPane pane) { openedPanes << pane; };
        controller = std::make_unique<AgentController>(std::move(deps));
        controller->setAuthManager(auth.get());
        controller->setHotkeySettings(hotkeys.get());
        controller->onHotkey = [this] { ++popoverToggles; };
        return *controller;
    }

    // Runs setup() to its end, then lets the queued sign-in delivery run.
    void runSetup()
    {
        test::await(controller->setup());
        settle();
    }

    // A signed-in session for user "u1", valid for a day by the manual clock.
    void signIn(const QString &token = QStringLiteral("id-token-1"))
    {
        auth->startLogin();
        const qint64 expiresMs = clock.nowUtc().addDays(1).toMSecsSinceEpoch();
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("token"), token);
        query.addQueryItem(QStringLiteral("expires_at"), QString::number(expiresMs));
        query.addQueryItem(QStringLiteral("user_id"), QStringLiteral("u1"));
        query.addQueryItem(QStringLiteral("email"), QStringLiteral("ada@example.com"));
        query.addQueryItem(QStringLiteral("refresh_token"), QStringLiteral("refresh-1"));
        ASSERT_TRUE(auth->handleCallbackURL(QStringLiteral("norvel://auth?") + query.toString(QUrl::FullyEncoded)));
    }

    // The model choice ("norvel.whisper.model"); the first catalogue entry by default.
    static QString firstVariant() { return WhisperTranscriber::catalog().first().variant; }
    static QString secondVariant() { return WhisperTranscriber::catalog().at(1).variant; }
    static void chooseModel(const QString &variant = firstVariant())
    {
        platform::Preferences::standard().setString(QStringLiteral("norvel.whisper.model"), variant);
    }
    // Puts the model's files on disk (no download needed).
    static void installModel(const QString &variant = firstVariant()) { installModelFiles(variant); }

    // ---- driving ---------------------------------------------------------------
    // Runs queued calls, spawned tasks and coroutines resumed by them.
    static void settle()
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    // Moves the manual clock (firing due timers), then settles.
    void advance(qint64 ms)
    {
        clock.advanceMs(ms);
        settle();
    }
    // Waits (in real time, bounded) for work on other threads, such as the
    // on-device voice's loading on the thread pool.
    static bool waitFor(const std::function<bool()> &pred, int timeoutMs = 5000)
    {
        return test::waitUntil(pred, timeoutMs);
    }

    // ---- observing -------------------------------------------------------------
    AgentState &state() const { return *controller->state(); }
    // Lines come from other threads too (the recorder's, the voice's), while
    // the test reads them on its own.
    void keepLogLine(const QString &line)
    {
        std::scoped_lock lock(logsMutex);
        logs << line;
    }
    bool logged(const QString &part) const
    {
        std::scoped_lock lock(logsMutex);
        for (const auto &line : logs)
            if (line.contains(part))
                return true;
        return false;
    }
    int loggedCount(const QString &part) const
    {
        std::scoped_lock lock(logsMutex);
        int n = 0;
        for (const auto &line : logs)
            if (line.contains(part))
                ++n;
        return n;
    }

    // Set before SetUp() (in a derived fixture's constructor) to use the Secret
    // Service of the isolated run instead of the in-memory keyring.
    bool realKeyring = false;
    // The Accessibility trust the controller reads at each refresh.
    bool trusted = true;

    ManualClock clock;
    std::unique_ptr<MemorySecretStore> secrets;
    ScriptedAudioInput audioInput;
    FakeWebService web;
    std::optional<ScopedEnv> apiBase;
    CoachRecognition recognition;
    std::shared_ptr<ScriptedSpeechEngine> voiceEngine;
    std::unique_ptr<ScriptedSystemVoices> systemVoices;
    ScriptedSystemSynthesizer *systemSynth = nullptr;
    std::unique_ptr<SpeechManager> speech;
    std::unique_ptr<AuthManager> auth;
    std::unique_ptr<HotkeySettings> hotkeys;

    QStringList logs;
    mutable std::mutex logsMutex;
    QStringList sounds;
    QList<AgentController::Dependencies::SettingsPane> openedPanes;
    int popoverToggles = 0;

    std::unique_ptr<AgentController> controller;
};

} // namespace norvel::test
