#pragma once

#include "CoachFixture.h"

#include "voice/SessionRecorder.h"

namespace norvel {

// Reaches the controller's session recorder, which only the session code sets,
// and the recordings it is still working on.
class AgentControllerTestAccess
{
public:
    static void setRecorder(AgentController &controller, std::shared_ptr<SessionRecorder> recorder)
    {
        controller.m_recorder = std::move(recorder);
    }
    static void setWhisperWarmupDone(AgentController &controller, bool done) { controller.m_whisperWarmupDone = done; }
    // The controller is still finishing, deciding on or uploading the recording.
    static bool holdsRecording(const AgentController &controller, const QUuid &sessionId)
    {
        return controller.m_recordingsInFlight.contains(sessionId);
    }
};

namespace test {

// A coach that can listen: signed in, the speech model installed and warmed
// up, the on-device voice loaded, the overlay resting.
class ReadyCoachFixture : public CoachFixture
{
public:
    // Reachable from the rows of table-driven tests.
    using CoachFixture::audioInput;
    using CoachFixture::auth;
    using CoachFixture::controller;
    using CoachFixture::settle;
    using CoachFixture::state;

protected:
    void startReadyCoach()
    {
        signIn();
        chooseModel();
        installModel();
        makeController();
        runSetup();
        ASSERT_TRUE(waitFor([this] {
            settle();
            return controller->whisperWarmupDone() && !state().ttsStatus() && controller->localSpeaker()->isReady();
        }));
        settle();
        sounds.clear();
        logs.clear();
    }
};

} // namespace test
} // namespace norvel
