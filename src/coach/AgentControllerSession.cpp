// Coach sessions: opening (id, recorder, learner profile, welcome), the
// summary saves, and closing at once or once the coach rests.
#include "coach/AgentController.h"

#include "voice/MicrophoneManager.h"
#include "voice/SessionRecorder.h"

namespace norvel {

void AgentController::beginSessionIfNeeded(bool greet)
{
    // A failed voice-model load is retried at every session opening.
    if (m_modelPreloadStarted)
        ensureTTSPreload();
    if (m_state->isSessionActive())
        return;
    m_state->setIsSessionActive(true);
    // Seam: pending uploads, the new id and start time, the recorder, the
    // profile and the welcome greeting belong here.
    (void)greet;
}

// Seam: the spoken welcome belongs here.
QCoro::Task<void> AgentController::playWelcomeGreeting() { co_return; }

// Seam: the learner-profile request belongs here.
void AgentController::fetchProfile() {}

// Seam: the summary save belongs here; hand its task to trackPersistTask().
void AgentController::persistSession() {}

void AgentController::endSession()
{
    if (!m_state->isSessionActive())
        return;
    // Seam: stopping the microphone, the last summary save and the recording belong here.
    m_state->reset();
}

void AgentController::closeSessionIfDeferred()
{
    if (!m_closeSessionWhenIdle || !m_state->isSessionActive() || m_state->micState() != MicState::idle ||
        m_state->isProcessing())
        return;
    // Seam: the deferred-close log line and the refined idle test belong here.
    m_closeSessionWhenIdle = false;
    endSession();
}

void AgentController::discardSession()
{
    // Nothing of the session may come back after the wipe: no summary save,
    // no upload, and the recording file is deleted.
    if (m_mic)
        m_mic->stopListening();
    if (m_recorder) {
        m_recorder->discard();
        m_recorder.reset();
    }
    m_closeSessionWhenIdle = false;
    m_state->reset();
}

} // namespace norvel
