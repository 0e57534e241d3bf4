// The spoken reply: the caption, the choice of voice, caption progress and
// the copy of the spoken audio into the session recording.
#include "coach/AgentController.h"

namespace norvel {

// Seam: the caption, the on-device or system voice, progress and recording belong here.
void AgentController::speakReply(const QString &text, bool recordToSession)
{
    (void)text;
    (void)recordToSession;
}

} // namespace norvel
