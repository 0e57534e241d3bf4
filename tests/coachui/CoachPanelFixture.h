#pragma once

#include "PanelRecognition.h"

#include "backend/AuthManager.h"
#include "coach/AgentController.h"
#include "coachui/AgentView.h"
#include "platform/AudioInput.h"
#include "platform/Preferences.h"
#include "shell/HotkeySettings.h"
#include "support/MemorySecretStore.h"
#include "support/ScriptedSpeechEngine.h"
#include "support/ScriptedSystemSynthesizer.h"
#include "support/TestUtil.h"
#include "voice/SpeechManager.h"
#include "voice/WhisperTranscriber.h"

#include <QCoreApplication>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>

// Readable QStrings in the test failures.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace norvel::test {

// The desktop's sound system as far as the panel's tests need it: the
// microphone's authorisation and the answer to a request for it.
class PanelAudioInput : public platform::AudioInput
{
public:
    PanelAudioInput() { setInstance(this); }
    ~PanelAudioInput() override { setInstance(nullptr); }

    int status = Authorized;
    bool grant = true;
    int requests = 0;

    int authorizationStatus() const override { return status; }
    QCoro::Task<bool> requestAccess() override
    {
        ++requests;
        status = grant ? Authorized : Denied;
        co_return grant;
    }
    std::optional<QString> defaultInputDevice() override { return std::nullopt; }
    std::optional<QString> builtInInputDevice() override { return std::nullopt; }
    QString deviceName(const QString &) override { return QStringLiteral("bilinmiyor"); }
    std::unique_ptr<platform::AudioCaptureStream> createStream() override { return nullptr; }
};

// A real coach controller on scripted engines, its AgentView offscreen at the
// popover's width, and ways to put the coach's state into each stage. Each
// test runs in its own HOME, so the preferences and model folders start empty.
class CoachPanelFixture : public ::testing::Test
{
public:
    void SetUp() override
    {
        // Anything the coach sends to the web service is refused at once.
        apiBase.emplace("NORVEL_API_BASE", QByteArray("http://127.0.0.1:9"));
        platform::Preferences::resetStandard();
        voices = std::make_unique<ScriptedSystemVoices>(std::vector<platform::SpeechVoice>{
            {QStringLiteral("en-us-samantha"), QStringLiteral("Samantha"), QStringLiteral("en-US"),
             platform::SpeechVoice::Quality::Default},
            {QStringLiteral("en-gb-daniel"), QStringLiteral("Daniel"), QStringLiteral("en-GB"),
             platform::SpeechVoice::Quality::Default}});
        speech = std::make_unique<SpeechManager>(std::make_unique<ScriptedSystemSynthesizer>());
        auth = std::make_unique<AuthManager>(QStringLiteral("http://127.0.0.1:9"), [this](const QUrl &url) {
            opened << url;
            return true;
        });
        hotkeys = std::make_unique<HotkeySettings>();

        AgentController::Dependencies deps;
        deps.recognitionEngine = recognition.engine();
        deps.speechEngine = std::make_shared<ScriptedSpeechEngine>();
        deps.speechManager = speech.get();
        deps.accessibilityTrusted = [this] { return trusted; };
        deps.openSettingsPane = [this](AgentController::Dependencies::SettingsPane pane) { panes << pane; };
        controller = std::make_unique<AgentController>(std::move(deps));
        controller->setAuthManager(auth.get());
        controller->setHotkeySettings(hotkeys.get());
    }

    void TearDown() override
    {
        view.reset();
        controller.reset();
        settle();
        hotkeys.reset();
        auth.reset();
        speech.reset();
        voices.reset();
    }

    // The panel, made after the state is arranged (it also follows later changes).
    AgentView &makeView()
    {
        view = std::make_unique<AgentView>(controller->state(), controller.get());
        view->setFixedWidth(320);
        // Listening needs a microphone, which these tests do not have; every
        // other control reaches the real controller.
        view->toggleMic = [this] { calls << QStringLiteral("toggleMic"); };
        view->show();
        settle();
        return *view;
    }

    static void settle()
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    static QString variant(int i) { return WhisperTranscriber::catalog().at(i).variant; }
    static void chooseModel(int i)
    {
        platform::Preferences::standard().setString(QStringLiteral("norvel.whisper.model"), variant(i));
    }

    // Signed in, both permissions, the first model chosen and loaded.
    void arrangeReady()
    {
        chooseModel(0);
        writeModelFiles(variant(0));
        AgentState &s = state();
        s.setIsAuthorized(true);
        s.setMicPermission(MicPermission::granted);
        s.setHasAccessibility(true);
        s.setModelStatus(std::nullopt);
        s.setModelStorageStamp(QDateTime::currentDateTimeUtc());
    }

    AgentState &state() const { return *controller->state(); }

    bool trusted = true;
    std::optional<ScopedEnv> apiBase;
    MemorySecretStore secrets;
    PanelAudioInput audio;
    PanelRecognition recognition;
    std::unique_ptr<ScriptedSystemVoices> voices;
    std::unique_ptr<SpeechManager> speech;
    std::unique_ptr<AuthManager> auth;
    std::unique_ptr<HotkeySettings> hotkeys;
    std::unique_ptr<AgentController> controller;
    std::unique_ptr<AgentView> view;

    QList<QUrl> opened;
    QList<AgentController::Dependencies::SettingsPane> panes;
    QStringList calls;
};

} // namespace norvel::test
