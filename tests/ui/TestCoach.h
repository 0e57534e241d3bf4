#pragma once

#include "coach/AgentController.h"
#include "platform/Preferences.h"
#include "support/ScriptedSpeechEngine.h"
#include "support/ScriptedSystemSynthesizer.h"
#include "voice/SessionRecorder.h"
#include "voice/SpeechManager.h"
#include "voice/WhisperTranscriber.h"

#include <memory>

namespace norvel {

// Stages the controller's session fields for the shell's tests.
class AgentControllerTestAccess
{
public:
    static void trackPersistTask(AgentController &coach, platform::SharedTask<void> task)
    {
        coach.trackPersistTask(std::move(task));
    }
    static void setRecorder(AgentController &coach, std::shared_ptr<SessionRecorder> recorder)
    {
        coach.m_recorder = std::move(recorder);
    }
    // An earlier save of the open session reached the service: its recording
    // has a session to go to.
    static void markSessionSaved(AgentController &coach) { coach.m_sessionSaves->reached = true; }
};

namespace test {

// A real coach controller on parts that make no sound and start no model
// server, and a way to put its state into an onboarding stage.
class TestCoach
{
public:
    TestCoach()
        : m_voices({{QStringLiteral("en-1"), QStringLiteral("English"), QStringLiteral("en-US"),
                     platform::SpeechVoice::Quality::Default}})
        , m_speech(std::make_unique<SpeechManager>(std::make_unique<ScriptedSystemSynthesizer>()))
    {
    }

    AgentController *make(QObject *parent = nullptr)
    {
        AgentController::Dependencies deps;
        deps.speechEngine = std::make_shared<ScriptedSpeechEngine>();
        deps.speechManager = m_speech.get();
        deps.accessibilityTrusted = [] { return true; };
        deps.openSettingsPane = [](AgentController::Dependencies::SettingsPane) {};
        return new AgentController(std::move(deps), parent);
    }

    static void setStage(AgentController &coach, AgentState::OnboardingStage stage)
    {
        using Stage = AgentState::OnboardingStage;
        AgentState &state = *coach.state();
        auto &prefs = platform::Preferences::standard();
        const QString modelKey = QStringLiteral("norvel.whisper.model");
        if (stage == Stage::needsModel)
            prefs.remove(modelKey);
        else
            prefs.setString(modelKey, WhisperTranscriber::catalog().first().variant);
        state.setIsAuthorized(stage != Stage::needsLogin);
        state.setMicPermission(stage == Stage::needsPermissions ? MicPermission::unknown : MicPermission::granted);
        state.setHasAccessibility(true);
        state.setModelStatus(stage == Stage::ready ? std::nullopt
                                                   : std::optional<QString>(AgentState::preparingModelStatus()));
        state.setModelStorageStamp(state.modelStorageStamp());
    }

private:
    ScriptedSystemVoices m_voices;
    std::unique_ptr<SpeechManager> m_speech;
};

} // namespace test
} // namespace norvel
