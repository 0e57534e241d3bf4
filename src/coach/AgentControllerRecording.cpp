// Session recordings: finishing the file when a session ends, uploading it
// under the session's id, retrying leftovers and finishing it at quit.
#include "coach/AgentController.h"

#include "voice/SessionRecorder.h"

namespace norvel {

// Seam: finishing the recorder and its upload after the last summary save belong here.
void AgentController::finishAndUploadRecording() {}

// Seam: one upload attempt with the deletion rules belongs here.
QCoro::Task<void> AgentController::upload(QUuid sessionId, QString url, qint64 durationMs, QString token)
{
    (void)sessionId;
    (void)url;
    (void)durationMs;
    (void)token;
    co_return;
}

// Seam: the retry of leftover recordings at a session start belongs here.
void AgentController::uploadPendingRecordings() {}

void AgentController::finalizeRecordingOnTerminate()
{
    // Seam: the owner tag of the finished file belongs here.
    if (!m_recorder)
        return;
    m_recorder->finishSync();
    m_recorder.reset();
}

void AgentController::closeRecorderOnSignOut()
{
    // Seam: keeping the file for the account that recorded it belongs here.
    // A recorder dropped without finish leaves its file to the pending listing.
    m_recorder.reset();
}

} // namespace norvel
