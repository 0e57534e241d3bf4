// Push-to-talk and listening control: the coach's key monitors, starting,
// finishing and cancelling a capture, stopping a spoken reply, and the
// composer's typed message.
#include "coach/AgentController.h"

namespace norvel {

// Seam: the push-to-talk and popover key monitors belong here.
void AgentController::registerHotkey() {}

// Seam: the push-to-talk toggle by microphone state belongs here.
void AgentController::pushToTalkToggle() {}

// Seam: the checks before listening (sign-in, silencing the coach, permission) belong here.
QCoro::Task<void> AgentController::enableListening() { co_return; }

// Seam: the last refusals and the start of capture belong here.
void AgentController::startMic() {}

// Seam: the overlay's idle-bubble click belongs here.
void AgentController::startFromHUD() {}

// Seam: ending a capture for transcription (paste false: coach only) belongs here.
void AgentController::finishListening(bool paste) { (void)paste; }

// Seam: dropping the current capture without transcription belongs here.
void AgentController::cancelListening() {}

// Seam: the coach panel's microphone button belongs here.
void AgentController::toggleMic() {}

// Seam: stopping the spoken reply and resting the overlay belongs here.
void AgentController::stopReading() {}

// Seam: sending the composer's trimmed text into the utterance pipeline belongs here.
void AgentController::submitComposer() {}

} // namespace norvel
