// Coach sessions: opening (id, recorder, learner profile, welcome), the
// summary saves, and closing at once or once the coach rests.
#include "coach/AgentController.h"

#include "backend/AgentCapabilities.h"
#include "backend/NorvelAPI.h"
#include "backend/UnicodeText.h"
#include "coach/SessionCredentials.h"
#include "platform/Log.h"
#include "voice/MicrophoneManager.h"
#include "voice/SessionRecorder.h"

#include <QTime>

#include <algorithm>

namespace norvel {

namespace {

constexpr int summaryMessageCount = 20;
constexpr int summaryMaxCharacters = 1800;
// How long the quit lets stopped summary saves end.
constexpr int quitSaveEndWaitMs = 2000;
const QString welcomeText = QStringLiteral("Ready when you are.");

// Internet date-time in UTC to the second, "2025-03-01T14:07:09Z".
QString internetDateTime(const QDateTime &time)
{
    QDateTime utc = time.toUTC();
    utc.setTime(QTime(utc.time().hour(), utc.time().minute(), utc.time().second()));
    return utc.toString(Qt::ISODate);
}

// The usable history entries, oldest first: a string role and a non-empty
// string content; the time stamp only when it is a string.
std::vector<AgentAPIMessage> sessionMessages(const QList<QVariantMap> &history)
{
    std::vector<AgentAPIMessage> messages;
    for (const QVariantMap &entry : history) {
        const QVariant role = entry.value(QStringLiteral("role"));
        const QVariant content = entry.value(QStringLiteral("content"));
        if (role.typeId() != QMetaType::QString || content.typeId() != QMetaType::QString)
            continue;
        if (content.toString().isEmpty())
            continue;
        const QVariant ts = entry.value(QStringLiteral("ts"));
        messages.push_back(AgentAPIMessage{role.toString(), content.toString(),
                                           ts.typeId() == QMetaType::QString ? std::optional<QString>(ts.toString())
                                                                             : std::nullopt});
    }
    return messages;
}

// The last 20 messages as "role: content" lines, cut to 1800 characters.
QString sessionSummary(const std::vector<AgentAPIMessage> &messages)
{
    const size_t first = messages.size() > summaryMessageCount ? messages.size() - summaryMessageCount : 0;
    QStringList lines;
    for (size_t i = first; i < messages.size(); ++i)
        lines << messages[i].role + QStringLiteral(": ") + messages[i].content;
    return UnicodeText::graphemePrefix(lines.join(QLatin1Char('\n')), summaryMaxCharacters);
}

// A failed save may still have left the session at the service: an answer
// that is not the expected record, an exchange broken off after sending, or
// a server error, which a gateway in front of the service also gives when
// the service behind it was slow to store the session. Only a refusal (4xx)
// says for sure that the service did not take it.
bool mayHaveReachedService(const NorvelAPIError &error)
{
    switch (error.kind()) {
    case NorvelAPIError::Kind::Decoding:
    case NorvelAPIError::Kind::Network:
        return true;
    case NorvelAPIError::Kind::Http:
        return error.status() >= 500 && error.status() <= 599;
    case NorvelAPIError::Kind::Unauthorized:
        return false;
    }
    return false;
}

bool savesConversation()
{
    const AgentCapabilities caps;
    return caps.generateReply() && caps.saveConversation();
}

} // namespace

bool AgentController::SessionSaves::settled() const
{
    return std::all_of(tasks.cbegin(), tasks.cend(),
                       [](const platform::SharedTask<void> &task) { return task.isFinished(); });
}

void AgentController::beginSessionIfNeeded(bool greet)
{
    // The popover opens or a press starts listening: a recognition program
    // installed meanwhile counts from here on.
    checkRecognitionEngine();
    // A failed voice-model load is retried at every session opening.
    if (m_modelPreloadStarted)
        ensureTTSPreload();
    if (m_state->isSessionActive())
        return;
    m_state->setIsSessionActive(true);
    // A close asked for in an earlier session must not end this one.
    m_closeSessionWhenIdle = false;

    uploadPendingRecordings();

    m_sessionStartedAt = platform::Clock::instance().nowUtc();
    m_currentSessionId = QUuid::createUuid();
    m_sessionOwner = SessionCredentials::currentUserId(m_authManager);

    // A recorder still held here belongs to no open session: it goes as at a
    // sign-out, by what the service has of its session; the next one starts
    // unsaved.
    closeRecorderOnSignOut();
    m_sessionSaves = std::make_shared<SessionSaves>();
    const AgentCapabilities caps;
    if (caps.generateReply() && caps.saveConversation() && caps.recordConversations()) {
        m_recorder = std::make_shared<SessionRecorder>(m_currentSessionId);
        m_recorder->setOwner(m_sessionOwner);
    }

    fetchProfile();
    // A failure learned in a session the panel could not show it in.
    showMediaModuleFailure();

    if (!greet)
        return;
    if (m_state->isDndMode() || m_localClient)
        return;
    if (!caps.generateReply())
        return;
    m_state->setIsGreeting(true);
    QPointer<AgentController> self(this);
    platform::spawn(this, [self]() -> QCoro::Task<void> {
        if (self)
            co_await self->playWelcomeGreeting();
    });
}

QCoro::Task<void> AgentController::playWelcomeGreeting()
{
    m_state->setIsGreeting(false);
    if (m_state->micState() != MicState::idle)
        co_return;
    m_state->appendAssistant(welcomeText);
    speakReply(welcomeText, true);
}

void AgentController::fetchProfile()
{
    QPointer<AgentController> self(this);
    const QString owner = m_sessionOwner;
    const platform::CancelToken cancel = SessionCredentials::cancelledWhenGone(this);
    platform::spawn(this, [self, owner, cancel]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        auto fetching = SessionCredentials::fetch(self->m_authManager, cancel);
        const std::optional<SessionCredentials> credentials = co_await std::move(fetching);
        if (!self || !credentials)
            co_return;
        try {
            auto request = NorvelAPI::fetchAgentMemory(credentials->token, cancel);
            const AgentMemoryResponse memory = co_await std::move(request);
            // A profile that arrives after the account changed is another
            // account's: it stays out of this one.
            if (!self || SessionCredentials::currentUserId(self->m_authManager) != credentials->userId)
                co_return;
            if (!owner.isEmpty() && owner != credentials->userId)
                co_return;
            self->m_state->setProfessionSlug(memory.professionSlug);
            self->m_state->setCefrLevel(memory.cefrLevel);
            self->m_state->setKnownWordCount(int(memory.knownWordCount));
        } catch (...) {
            // Background work: the profile keeps its previous values.
        }
    });
}

void AgentController::persistSession()
{
    std::vector<AgentAPIMessage> messages = sessionMessages(m_state->history());
    if (messages.empty())
        return;
    const QString summary = sessionSummary(messages);
    if (summary.isEmpty())
        return;

    // Taken now: a later session must not change what this save sends.
    AgentSessionRequest request;
    request.id = m_currentSessionId.toString(QUuid::WithoutBraces).toUpper();
    request.summary = summary;
    request.professionSlug = m_state->professionSlug();
    request.startedAt = internetDateTime(m_sessionStartedAt);
    request.history = std::move(messages);
    const QString owner = m_sessionOwner;
    const quint64 generation = m_discardGeneration;
    const std::shared_ptr<SessionSaves> saves = m_sessionSaves;

    QPointer<AgentController> self(this);
    const platform::CancelToken cancel = m_saveLifetime;
    auto task = platform::SharedTask<void>::start([self, request, owner, generation, cancel,
                                                   saves]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        const Running running(self, &AgentController::m_savesRunning);
        auto fetching = SessionCredentials::fetch(self->m_authManager, cancel);
        const std::optional<SessionCredentials> credentials = co_await std::move(fetching);
        if (!self || !credentials || self->m_discardGeneration != generation)
            co_return;
        // The session is the account's that opened it; never sent with another's sign-in.
        if (!owner.isEmpty() && owner != credentials->userId)
            co_return;
        AgentSessionRequest record = request;
        record.endedAt = internetDateTime(platform::Clock::instance().nowUtc());
        try {
            auto saving = NorvelAPI::saveAgentSession(record, credentials->token, cancel);
            co_await std::move(saving);
            saves->reached = true;
        } catch (const NorvelAPIError &error) {
            // Background work: a failed save is not reported.
            if (mayHaveReachedService(error))
                saves->reached = true;
        } catch (...) {
        }
    });
    saves->tasks << task;
    trackPersistTask(task);
}

void AgentController::endSession()
{
    if (!m_state->isSessionActive())
        return;
    if (m_mic)
        m_mic->stopListening();
    // Reads the history before the reset below.
    if (savesConversation())
        persistSession();
    // Waits for that save before it uploads.
    finishAndUploadRecording();
    m_closeSessionWhenIdle = false;
    ++m_sessionEpoch;
    m_state->reset();
}

void AgentController::endSessionSavesOnTerminate()
{
    m_saveLifetime.cancel();
    if (m_savesRunning == 0)
        return;
    nlog(QStringLiteral("[Agent.Controller] çıkış — süren oturum özeti kaydı durduruldu"));
    // As for the uploads: the stopped request ends on a later turn of the
    // event loop, which the quit no longer runs.
    platform::runEventLoopUntil([this] { return m_savesRunning == 0; }, quitSaveEndWaitMs);
}

void AgentController::closeSessionIfDeferred()
{
    // Idle counts the microphone's tail and the dictation step as busy, so a
    // close never cuts an utterance that is still on its way.
    if (!m_closeSessionWhenIdle || !m_state->isSessionActive() || !isIdle())
        return;
    m_closeSessionWhenIdle = false;
    nlog(QStringLiteral("[Agent.Controller] ertelenmiş oturum kapanışı — kayıt yükleniyor"));
    endSession();
}

void AgentController::discardSession()
{
    // Nothing of the session may come back after the wipe: saves and uploads
    // not yet sent stop, and every recording of this process is deleted.
    ++m_discardGeneration;
    ++m_sessionEpoch;
    if (m_mic)
        m_mic->stopListening();
    if (m_recorder) {
        m_recorder->discard();
        m_recorder.reset();
    }
    for (const RecordingInFlight &recording : std::as_const(m_recordingsInFlight))
        if (recording.recorder)
            recording.recorder->discard();
    m_closeSessionWhenIdle = false;
    m_state->reset();
}

} // namespace norvel
