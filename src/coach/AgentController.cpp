#include "coach/AgentController.h"

#include "backend/AgentAuthManager.h"
#include "backend/AuthManager.h"
#include "backend/LocalAI.h"
#include "backend/UnicodeText.h"
#include "coach/SessionCredentials.h"
#include "platform/AudioInput.h"
#include "platform/Log.h"
#include "platform/MediaModule.h"
#include "platform/Preferences.h"
#include "shell/HotkeySettings.h"
#include "voice/LocalSpeaker.h"
#include "voice/MicrophoneManager.h"
#include "voice/SessionRecorder.h"
#include "voice/SpeechManager.h"
#include "voice/WhisperTranscriber.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <utility>

namespace norvel {

const QSet<int> AgentController::permanentRejectStatuses{400, 413, 415};

namespace {
const QString mediaModuleUnavailableText = QStringLiteral(
    "Ses modülü açılamadı, koç oturumları kaydedilmiyor. Norvel'yı yeniden başlat; düzelmezse yeniden kur.");
} // namespace

AgentController::AgentController(QObject *parent) : AgentController(Dependencies{}, parent) {}

AgentController::AgentController(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
{
    m_state = m_dependencies.preferences ? new AgentState(*m_dependencies.preferences, this) : new AgentState(this);
    m_agentAuth = new AgentAuthManager(this);
    m_transcriber = std::make_shared<WhisperTranscriber>(m_dependencies.recognitionEngine);
    m_localSpeaker = m_dependencies.speechEngine ? std::make_shared<LocalSpeaker>(m_dependencies.speechEngine)
                                                 : std::make_shared<LocalSpeaker>();
    m_sessionStartedAt = platform::Clock::instance().nowUtc();
    m_currentSessionId = QUuid::createUuid();
    m_uploadLifetime = SessionCredentials::cancelledWhenGone(this);
    m_saveLifetime = SessionCredentials::cancelledWhenGone(this);
    if (m_dependencies.anthropicOrigin.isEmpty())
        m_dependencies.anthropicOrigin = QString::fromLatin1(LocalAI::anthropicOrigin);
    // Without the module every session goes unrecorded (it is found out on
    // the recorder's thread): the panel says so, once, with what to do.
    connect(&platform::MediaModule::notifier(), &platform::MediaModule::Notifier::unavailable, this, [this] {
        m_mediaModuleFailed = true;
        showMediaModuleFailure();
    });
    connect(m_state, &AgentState::onboardingStageChanged, this, [this] { showMediaModuleFailure(); });
    // Told when it happens: another program on the machine drove the
    // recognition server, and what Norvel did about it.
    connect(m_transcriber.get(), &WhisperTranscriber::engineNotice, this,
            [this](const QString &message) { m_state->setErrorMessage(message); });
}

void AgentController::showMediaModuleFailure()
{
    // Only the ready coach shows its error line: found out on a fresh
    // install, before any model is there, the notice waits for it.
    if (!m_mediaModuleFailed || m_mediaModuleFailureShown ||
        m_state->onboardingStage() != AgentState::OnboardingStage::ready)
        return;
    m_mediaModuleFailureShown = true;
    m_state->setErrorMessage(mediaModuleUnavailableText);
}

AgentController::~AgentController()
{
    // The callbacks handed out hold this object weakly and do nothing once it is gone.
    for (const auto &connection : std::as_const(m_subscriptions))
        disconnect(connection);
}

platform::Preferences &AgentController::preferences() const
{
    return m_dependencies.preferences ? *m_dependencies.preferences : platform::Preferences::standard();
}

SpeechManager &AgentController::speechManager()
{
    if (!m_speechManager)
        m_speechManager = m_dependencies.speechManager ? m_dependencies.speechManager : &SpeechManager::shared();
    return *m_speechManager;
}

MicrophoneManager &AgentController::mic()
{
    if (!m_mic)
        m_mic = std::make_unique<MicrophoneManager>(m_transcriber);
    return *m_mic;
}

MicPermission AgentController::micPermissionFrom(int authorizationStatus)
{
    switch (authorizationStatus) {
    case platform::AudioInput::NotDetermined:
        return MicPermission::unknown;
    case platform::AudioInput::Restricted:
    case platform::AudioInput::Denied:
        return MicPermission::denied;
    case platform::AudioInput::Authorized:
        return MicPermission::granted;
    default:
        return MicPermission::unknown;
    }
}

bool AgentController::isAgentAuthorized() const
{
    if (m_authManager && m_authManager->auth())
        return true;
    if (LocalAI::resolveConfig(QString::fromLatin1(coachModel)))
        return true;
    return m_localClient.has_value();
}

AgentController::UtteranceOrigin AgentController::currentOrigin() const
{
    return {m_sessionEpoch, SessionCredentials::currentUserId(m_authManager)};
}

bool AgentController::isIdle() const
{
    const bool micIdle = !m_mic || m_mic->state() == MicState::idle;
    return micIdle && m_state->micState() == MicState::idle && !m_state->isProcessing() && m_utterancesInFlight == 0
           && m_coachTurnsInFlight == 0;
}

AgentController::Running::Running(AgentController *controller, int AgentController::*count)
    : m_controller(controller)
    , m_count(count)
{
    ++(controller->*count);
}

AgentController::Running::~Running()
{
    if (m_controller)
        --(m_controller.data()->*m_count);
}

bool AgentController::isSavingSession() const { return m_persistTask && !m_persistTask->isFinished(); }

void AgentController::trackPersistTask(platform::SharedTask<void> task)
{
    m_persistTask = task;
    QPointer<AgentController> self(this);
    platform::spawn(this, [self, task]() -> QCoro::Task<void> {
        try {
            auto waiting = task.result();
            co_await std::move(waiting);
        } catch (...) {
            // The save reports its own failures; only its end matters here.
        }
        if (self && self->m_persistTask == task)
            Q_EMIT self->sessionSaveFinished();
    });
}

QCoro::Task<void> AgentController::setup()
{
    QPointer<AgentController> self(this);

    // 1. Provider: the coach's own key makes a direct client for this launch.
    auto resolving = m_agentAuth->resolveProvider();
    const AgentProvider provider = co_await std::move(resolving);
    if (!self)
        co_return;
    if (provider.isLocal())
        m_localClient.emplace(provider.apiKey(), m_dependencies.anthropicOrigin, QString::fromLatin1(coachModel));
    else
        m_localClient.reset();

    // 2.
    m_state->setIsAuthorized(isAgentAuthorized());

    // 3. Every value of the sign-in, the current one first, on a later turn.
    if (m_authManager) {
        m_subscriptions << connect(m_authManager, &AuthManager::authChanged, this, &AgentController::handleAuthChange,
                                   Qt::QueuedConnection);
        QMetaObject::invokeMethod(this, &AgentController::handleAuthChange, Qt::QueuedConnection);
    }

    // 4, 5.
    mic();
    m_state->setMicPermission(micPermissionFrom(platform::AudioInput::instance().authorizationStatus()));

    // 6 to 8.
    installMicCallbacks();
    installSpeakerCallbacks();

    // 9.
    refreshOnboardingState();
    startPermissionPolling();
    registerHotkey();

    // 10. Later changes of the two coach shortcuts only.
    if (m_hotkeySettings) {
        m_subscriptions << connect(m_hotkeySettings, &HotkeySettings::agentPopoverChanged, this,
                                   [this] { registerHotkey(); }, Qt::QueuedConnection);
        m_subscriptions << connect(m_hotkeySettings, &HotkeySettings::agentPushToTalkChanged, this,
                                   [this] { registerHotkey(); }, Qt::QueuedConnection);
    }
}

void AgentController::installMicCallbacks()
{
    MicrophoneManager &microphone = mic();
    QPointer<AgentController> self(this);

    microphone.onUtteranceComplete = [self](const QString &text) {
        if (!self)
            return;
        // The words belong to whoever spoke them, not to whoever is signed in
        // once the transcription ends.
        const std::optional<UtteranceOrigin> origin = std::exchange(self->m_captureOrigin, std::nullopt);
        platform::spawn(self, [self, text, origin]() -> QCoro::Task<void> {
            if (!self)
                co_return;
            co_await self->onUtterance(text, origin);
        });
    };
    microphone.onCapturedAudio = [self](const std::vector<float> &samples, double sampleRate) {
        if (!self || !self->m_recorder)
            return;
        // A voice from an ended conversation stays out of the one recording now.
        if (self->m_captureOrigin && self->m_captureOrigin->epoch != self->m_sessionEpoch)
            return;
        self->m_recorder->append(samples, sampleRate);
    };
    // The level arrives on the audio thread; the state is touched on the main thread only.
    microphone.onLevel = [self](float level) {
        // Handed over through the application object, which outlives the
        // controller; the guard is checked on the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, level] {
                if (self)
                    self->m_state->setMicLevel(level);
            },
            Qt::QueuedConnection);
    };
    microphone.onDiscarded = [self] {
        if (!self)
            return;
        self->restHUD();
        self->m_skipPasteForNextUtterance = false;
    };
    microphone.onCaptureReady = [self] {
        if (self && self->m_state->micState() == MicState::listening)
            self->m_state->setHudPhase(AgentState::HUDPhase::listening());
    };
    microphone.onTranscribingStarted = [self] {
        if (self)
            self->m_state->setMicState(MicState::processing);
    };
    microphone.onError = [self](const QString &message) {
        if (!self)
            return;
        self->m_state->setErrorMessage(message);
        self->m_state->setMicState(MicState::idle);
        self->restHUD();
        self->m_skipPasteForNextUtterance = false;
    };
}

void AgentController::installSpeakerCallbacks()
{
    QPointer<AgentController> self(this);
    speechManager().setOnDidFinish([self] {
        if (!self)
            return;
        const AgentState::HUDPhase phase = self->m_state->hudPhase();
        if (phase.isSpeaking())
            self->lingerThenRest(phase.caption);
    });
    speechManager().setOnSpeakRange([self](platform::SpeechRange range, const QString &text) {
        if (!self)
            return;
        if (self->m_state->hudPhase().isSpeaking(text))
            self->m_state->setCaptionProgress(int(range.location + range.length));
    });
}

void AgentController::handleAuthChange()
{
    m_state->setIsAuthorized(isAgentAuthorized());
    // The user's own provider keeps the coach authorised without an account,
    // so the account leaving is told apart from that.
    const QString account = SessionCredentials::currentUserId(m_authManager);
    const bool accountLeft = !m_signedInAccount.isEmpty() && account != m_signedInAccount;
    m_signedInAccount = account;
    if (!m_state->isAuthorized() || accountLeft) {
        if (m_state->micState() == MicState::listening && m_mic)
            m_mic->stopListening();
        // Nothing of this account's session may reach the next one: the
        // conversation, do-not-disturb, the learner profile and the open
        // recording are dropped here, without saving or uploading; replies
        // still on their way are dropped when they arrive.
        ++m_sessionEpoch;
        m_state->reset();
        m_state->setProfessionSlug(std::nullopt);
        m_state->setCefrLevel(std::nullopt);
        m_state->setKnownWordCount(0);
        closeRecorderOnSignOut();
        m_closeSessionWhenIdle = false;
        // The bubble of the account that left goes too (or shows what the
        // user's own provider still allows).
        restHUD();
        if (!m_state->isAuthorized())
            return;
    }
    refreshOnboardingState();
    startPermissionPolling();
}

void AgentController::restHUD()
{
    // Capture runs: the bubble shows it until listening ends, whatever
    // finishes meanwhile.
    if (m_state->micState() == MicState::listening)
        return;
    m_state->setMicLevel(0);
    const bool canListen = isAgentAuthorized() && m_state->micPermission() == MicPermission::granted &&
                           !m_state->modelStatus();
    m_state->setHudPhase(canListen ? AgentState::HUDPhase::idle() : AgentState::HUDPhase::hidden());
    closeSessionIfDeferred();
}

double AgentController::lingerDelaySeconds(const QString &caption)
{
    return std::min(std::max(double(UnicodeText::graphemeCount(caption)) * 0.045, 2.5), 6.0);
}

void AgentController::lingerThenRest(const QString &caption)
{
    if (m_captionLingerItem)
        m_captionLingerItem->stop();
    const auto delay = platform::Millis(qint64(std::llround(lingerDelaySeconds(caption) * 1000.0)));
    QPointer<AgentController> self(this);
    // The timer is not dropped from inside its own callback; it stops when replaced.
    m_captionLingerItem = platform::Clock::instance().schedule(delay, false, this, [self, caption] {
        if (self && self->m_state->hudPhase().isSpeaking(caption))
            self->restHUD();
    });
}

} // namespace norvel
