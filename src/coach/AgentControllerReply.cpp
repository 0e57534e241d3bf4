// The coach turn of an utterance: the reply from the own account or the web
// service, and the proposed words saved to the user's library.
#include "coach/AgentController.h"

#include "backend/AgentCapabilities.h"
#include "backend/AuthManager.h"
#include "backend/LocalAI.h"
#include "backend/LocalClaudeError.h"
#include "backend/NorvelAPI.h"
#include "coach/SessionCredentials.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QMetaType>

namespace norvel {
namespace {

constexpr int coachMaxTokens = 800;

bool isText(const QVariant &value) { return value.typeId() == QMetaType::QString; }

// The service's turn: the last entry is the message, the ones before it the
// history, without time stamps.
AgentChatRequest chatRequest(const QList<QVariantMap> &history, const AgentState &state)
{
    AgentChatRequest request;
    if (!history.isEmpty() && isText(history.last().value(QStringLiteral("content"))))
        request.message = history.last().value(QStringLiteral("content")).toString();
    for (qsizetype i = 0; i + 1 < history.size(); ++i) {
        const QVariant role = history[i].value(QStringLiteral("role"));
        const QVariant content = history[i].value(QStringLiteral("content"));
        if (isText(role) && isText(content))
            request.history.push_back(AgentAPIMessage{role.toString(), content.toString(), std::nullopt});
    }
    request.professionSlug = state.professionSlug();
    request.cefrLevel = state.cefrLevel();
    request.knownWordCount = state.knownWordCount();
    request.dndMode = state.isDndMode();
    request.isProactive = false;
    return request;
}

} // namespace

QCoro::Task<void> AgentController::runCoachTurn(QString text)
{
    QPointer<AgentController> self(this);
    // The conversation and the account this turn belongs to.
    const quint64 epoch = m_sessionEpoch;
    const QString account = SessionCredentials::currentUserId(m_authManager);
    ++m_coachTurnsInFlight;
    m_state->setIsProcessing(true);
    m_state->appendUser(text);

    LocalClaudeClient::Reply reply;
    std::exception_ptr failure;
    try {
        auto calling = callAI();
        reply = co_await std::move(calling);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    --m_coachTurnsInFlight;
    // Stopped by the quit: the entry stays unanswered in the history the
    // quit saves, and nothing more is asked of the service.
    if (m_quitting)
        co_return;
    if (epoch != m_sessionEpoch) {
        // The session ended or the account left while the coach answered: its
        // history, do-not-disturb and saves are gone and must stay so, and
        // nothing of it is spoken to whoever uses the coach now.
        nlog(QStringLiteral("[Agent.Controller] yanıt kapanmış oturuma ait — kullanılmadı"));
        closeSessionIfDeferred();
        co_return;
    }
    if (failure) {
        // The user's entry stays unanswered and the transcript stays on show.
        const QString description = describeException(failure);
        m_state->setIsProcessing(false);
        m_state->setErrorMessage(QStringLiteral("Agent yanıt veremedi: ") + description);
        restHUD();
        nlog(QStringLiteral("[Agent.Controller] callAI error: ") + description);
        co_return;
    }

    if (reply.dndAcknowledged)
        m_state->setIsDndMode(true);
    m_state->appendAssistant(reply.reply);
    m_state->setIsProcessing(false);
    m_state->setLiveTranscript(QString());

    // Each flag is read when its step comes.
    if (AgentCapabilities(preferences()).generateReply() && AgentCapabilities(preferences()).saveConversation())
        persistSession();
    if (m_state->micState() == MicState::listening) {
        // The user is already speaking the next utterance: the reply is not
        // spoken into the open microphone and the bubble keeps listening.
    } else if (AgentCapabilities(preferences()).generateReply() && AgentCapabilities(preferences()).speakReply()) {
        speakReply(reply.reply, true);
    } else {
        restHUD();
    }
    if (AgentCapabilities(preferences()).generateReply() && AgentCapabilities(preferences()).saveWords())
        saveWords(reply.wordsToLearn, reply.reply, account);
}

QCoro::Task<LocalClaudeClient::Reply> AgentController::callAI()
{
    QPointer<AgentController> self(this);
    // Everything the call sends is taken now: a second utterance's turn may
    // append to the history while this one waits for a token, and this turn
    // must still answer its own text.
    const QString contextBlock = m_state->buildContextBlock();
    const QList<QVariantMap> history = m_state->history();

    std::optional<LocalClaudeClient> client;
    if (const auto config = LocalAI::resolveConfig(QString::fromLatin1(coachModel)))
        client.emplace(*config);
    else if (m_localClient)
        client = m_localClient;

    if (client) {
        std::exception_ptr failure;
        try {
            auto chatting = client->chat(contextBlock, history, coachMaxTokens, utteranceLifetime());
            co_return co_await std::move(chatting);
        } catch (...) {
            failure = std::current_exception();
        }
        // The user chose a direct account: the conversation does not go to the service instead.
        const QString description = describeException(failure);
        nlog(QStringLiteral("[Agent.Controller] Kendi AI hesabı yanıt veremedi — buluta düşülmüyor: ") + description);
        throw LocalClaudeError(QStringLiteral("Kendi AI hesabın yanıt vermedi: ") + description);
    }

    AgentChatRequest request = chatRequest(history, *m_state);
    std::optional<QString> token;
    if (m_authManager) {
        auto getting = m_authManager->getValidToken(utteranceLifetime());
        token = co_await std::move(getting);
        if (!self)
            throw platform::CancelledError();
    } else {
        token = SharedAuthStore::validIDToken();
    }
    if (!token)
        throw LocalClaudeError(QStringLiteral("Auth token yok — Norvel'ya giriş yapın"));
    auto asking = NorvelAPI::agentChat(std::move(request), *token, utteranceLifetime());
    const AgentChatResponse answer = co_await std::move(asking);
    co_return LocalClaudeClient::Reply{answer.reply, answer.wordsToLearn, answer.dndAcknowledged};
}

void AgentController::saveWords(const QStringList &words, const QString &reply, std::optional<QString> account)
{
    if (words.isEmpty())
        return;
    QPointer<AgentController> self(this);
    const platform::CancelToken lifetime = utteranceLifetime();
    const QString owner = account.value_or(SessionCredentials::currentUserId(m_authManager));
    // Started on the application object, so a controller gone by then still
    // leaves its log line.
    platform::spawn(QCoreApplication::instance(), [self, words, reply, owner, lifetime]() -> QCoro::Task<void> {
        std::optional<Running> running;
        if (self)
            running.emplace(self, &AgentController::m_wordSavesRunning);
        std::optional<SessionCredentials> credentials;
        if (self) {
            auto fetching = SessionCredentials::fetch(self->m_authManager, lifetime);
            credentials = co_await std::move(fetching);
        }
        // Stopped by the quit: nothing is sent any more.
        if (lifetime.isCancelled())
            co_return;
        // The words are the library of the account the reply was for; another
        // account signed in by now does not get them.
        if (!self || !credentials) {
            nlog(QStringLiteral("[Agent.Controller] kelime kaydı atlandı — backend token yok"));
            co_return;
        }
        if (credentials->userId != owner) {
            nlog(QStringLiteral("[Agent.Controller] kelime kaydı atlandı — hesap değişti"));
            co_return;
        }
        const QString token = credentials->token;
        // One request at a time, in the coach's order; a failed word does not stop the rest.
        for (const QString &word : words) {
            try {
                auto saving = NorvelAPI::addWordFromAgent(word, reply, token, lifetime);
                co_await std::move(saving);
                nlog(QStringLiteral("[Agent.Controller] kelime eklendi: ") + word);
            } catch (...) {
                nlog(QStringLiteral("[Agent.Controller] kelime eklenemedi (") + word + QStringLiteral("): ")
                     + describeException(std::current_exception()));
            }
        }
    });
}

} // namespace norvel
