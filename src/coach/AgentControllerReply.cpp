// The coach turn of an utterance: the reply from the own account or the web
// service, and the proposed words saved to the user's library.
#include "coach/AgentController.h"

namespace norvel {

// Seam: the coach turn (history, callAI, do-not-disturb, persist, speak, words) belongs here.
QCoro::Task<void> AgentController::runCoachTurn(QString text)
{
    (void)text;
    co_return;
}

// Seam: the choice of client and the coach call belong here.
QCoro::Task<LocalClaudeClient::Reply> AgentController::callAI() { co_return LocalClaudeClient::Reply{}; }

// Seam: the background saving of the proposed words, one request each, belongs here.
void AgentController::saveWords(const QStringList &words, const QString &reply)
{
    (void)words;
    (void)reply;
}

} // namespace norvel
