// The utterance pipeline: every finished utterance (spoken or typed) is
// cleaned up and pasted at the cursor and/or handed to the coach.
#include "coach/AgentController.h"

namespace norvel {

// Seam: the dictation step (clean-up, paste) and the hand-over to the coach
// turn belong here. Keep m_utterancesInFlight counted while the dictation
// step runs, so the delegate's close test sees the coach as busy.
QCoro::Task<void> AgentController::onUtterance(QString text)
{
    (void)text;
    co_return;
}

// Seam: the clean-up by the own provider or the web service belongs here.
QCoro::Task<QString> AgentController::cleanedForDictation(QString raw) { co_return raw; }

// Seam: the clipboard write and the synthetic paste (and Return) belong here.
void AgentController::pasteAtCursor(const QString &text) { (void)text; }

} // namespace norvel
