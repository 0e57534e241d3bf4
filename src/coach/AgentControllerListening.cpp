// Push-to-talk and listening control: the coach's key monitors, starting,
// finishing and cancelling a capture, stopping a spoken reply, and the
// composer's typed message.
#include "coach/AgentController.h"

#include "platform/Error.h"
#include "platform/GlobalHotkeys.h"
#include "platform/Log.h"
#include "platform/SystemSounds.h"
#include "shell/HotkeySettings.h"
#include "voice/LocalSpeaker.h"
#include "voice/MicrophoneManager.h"
#include "voice/SpeechManager.h"
#include "voice/WhisperTranscriber.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace norvel {
namespace {

// How long the quit lets a stopped transcription end.
constexpr int quitTranscriptionWaitMs = 2000;

const QString signInFirstText = QStringLiteral("Sesli koçu kullanmak için önce Norvel'ya giriş yap.");
const QString permissionDeniedText = QStringLiteral(
    "Mikrofon/konuşma izni reddedilmiş. Ayarlar → Gizlilik → Mikrofon altından Norvel'yı aç.");
const QString permissionMissingText = QStringLiteral("Önce mikrofon iznini ver.");

// A failed load is retried only by a choice in the panel's model menu.
QString loadFailureText(QString reason)
{
    reason = reason.trimmed();
    if (!reason.isEmpty() && !reason.endsWith(QLatin1Char('.')) && !reason.endsWith(QLatin1Char('!'))
        && !reason.endsWith(QLatin1Char('?')))
        reason += QLatin1Char('.');
    return reason + QStringLiteral(" Yeniden denemek için koç panelindeki model menüsünden modeli yeniden seç.");
}

// Only the four shortcut modifiers take part in a match.
platform::KeyCombination combinationOf(const HotkeyConfig &config)
{
    return {config.keyCode, config.carbonModifiers & platform::ModifierMask::all};
}

} // namespace

void AgentController::registerHotkey()
{
    auto &keys = platform::GlobalHotkeys::shared();
    // The earlier registrations go only once the new ones are in: a
    // combination that stays keeps its grab throughout, so a press during
    // the change (set-up re-registers right after launch) is not lost.
    const std::vector<platform::GlobalHotkeys::Id> previous = std::exchange(m_globalMonitor, {});
    // The key layer also takes a matching press that reaches one of our own
    // windows, so no separate in-process filter is kept.
    m_localMonitor.reset();

    // The values are captured here; a later change of a shortcut registers again.
    const HotkeyConfig popover =
        m_hotkeySettings ? m_hotkeySettings->agentPopover() : HotkeySettings::defaultAgentPopover();
    const HotkeyConfig pushToTalk =
        m_hotkeySettings ? m_hotkeySettings->agentPushToTalk() : HotkeySettings::defaultAgentPushToTalk();

    QPointer<AgentController> self(this);
    // The layer calls these on a later turn of the main loop, never inside the key event.
    const auto recording = [self] { return self && self->m_hotkeySettings && self->m_hotkeySettings->isRecording(); };
    const auto onPopover = [self, recording] {
        if (!self || recording())
            return;
        if (self->onHotkey)
            self->onHotkey();
    };
    const auto onPushToTalk = [self, recording] {
        if (!self || recording())
            return;
        self->pushToTalkToggle();
    };

    // A held shortcut is one press: push-to-talk is held while speaking, and
    // each auto-repeat taken as a new press would end the utterance and start
    // another. The next, separate press ends it.
    const auto repeat = platform::GlobalHotkeys::Repeat::OncePerPress;
    if (!m_shortcutLossWatch)
        m_shortcutLossWatch = connect(&keys, &platform::GlobalHotkeys::registrationLost, this,
                                      &AgentController::onShortcutLost);
    m_unavailableShortcuts.clear();
    const auto install = [&](const HotkeyConfig &config, std::function<void()> onPress, const char *what) {
        const auto result = keys.add(combinationOf(config), repeat, std::move(onPress));
        if (result.ok()) {
            m_globalMonitor.push_back(result.id);
            m_shortcutNames.insert(result.id, config.displayString());
            return;
        }
        nlog(QStringLiteral("[Agent.Controller] kısayol kurulamadı (") + QLatin1String(what) + QStringLiteral(" ")
             + config.displayString() + QStringLiteral("): ") + QString::number(result.status)
             + QStringLiteral(" (kombinasyon başka bir uygulama tarafından kullanılıyor olabilir)"));
        m_unavailableShortcuts << config.displayString();
    };
    install(popover, onPopover, "popover");
    // The popover shortcut is matched first: the same combination for both
    // only opens the popover.
    if (combinationOf(pushToTalk) != combinationOf(popover))
        install(pushToTalk, onPushToTalk, "push-to-talk");
    for (const auto id : previous)
        m_shortcutNames.remove(id);
    // A press the earlier registrations took is delivered on a later turn, and
    // only while its registration lives: they go on that turn, after it.
    QTimer::singleShot(0, &keys, [&keys, previous] {
        for (const auto id : previous)
            keys.remove(id);
    });
    publishShortcutWarning();
}

void AgentController::onShortcutLost(platform::GlobalHotkeys::Id id, int status)
{
    // Another program took the combination while it was let go (a shortcut
    // being recorded): it no longer reaches the coach.
    const auto it = std::find(m_globalMonitor.begin(), m_globalMonitor.end(), id);
    if (it == m_globalMonitor.end())
        return;
    m_globalMonitor.erase(it);
    const QString name = m_shortcutNames.take(id);
    nlog(QStringLiteral("[Agent.Controller] kısayol kaybedildi (") + name + QStringLiteral("): ")
         + QString::number(status) + QStringLiteral(" (kombinasyon başka bir uygulama tarafından kullanılıyor olabilir)"));
    m_unavailableShortcuts << name;
    publishShortcutWarning();
}

void AgentController::publishShortcutWarning()
{
    if (m_unavailableShortcuts.isEmpty())
        m_state->setShortcutWarning(std::nullopt);
    else
        m_state->setShortcutWarning(m_unavailableShortcuts.join(QStringLiteral(", "))
                                    + QStringLiteral(" çalışmıyor: başka bir program kullanıyor. Tercihler'den "
                                                     "başka bir kısayol seç."));
}

void AgentController::pushToTalkToggle()
{
    switch (m_state->micState()) {
    case MicState::idle: {
        // The start runs on later turns of the event loop and may wait (for
        // the permission prompt, or behind a busy main thread): a press that
        // comes meanwhile is the person's stop, not a second start.
        if (m_listeningStarting) {
            m_stopWhenStarted = true;
            break;
        }
        m_listeningStarting = true;
        m_stopWhenStarted = false;
        QPointer<AgentController> self(this);
        platform::spawn(this, [self]() -> QCoro::Task<void> {
            // Cleared however the start ends, so that later presses count again.
            struct Started
            {
                QPointer<AgentController> controller;
                ~Started()
                {
                    if (controller)
                        controller->m_listeningStarting = false;
                }
            } started{self};
            if (!self)
                co_return;
            co_await self->enableListening();
            if (self && std::exchange(self->m_stopWhenStarted, false))
                self->finishListening(true);
        });
        break;
    }
    case MicState::listening:
        finishListening(true);
        break;
    case MicState::processing:
        break;
    }
}

QCoro::Task<void> AgentController::enableListening()
{
    QPointer<AgentController> self(this);
    if (!isAgentAuthorized()) {
        m_state->setIsAuthorized(false);
        m_state->setErrorMessage(signInFirstText);
        co_return;
    }

    // Silence the coach: the greeting or a system voice, then the on-device voice.
    SpeechManager &speech = speechManager();
    if (m_state->isGreeting() || speech.speakingId()) {
        if (speech.synthesizer().isSpeaking())
            speech.synthesizer().stopSpeaking();
        speech.setSpeakingId(std::nullopt);
        m_state->setIsGreeting(false);
    }
    m_localSpeaker->stop();

    m_state->setIsGreeting(false);
    m_closeSessionWhenIdle = false;
    restHUD();

    nlog(QStringLiteral("[Agent.Controller] enableListening: micPermission=") +
         micPermissionName(m_state->micPermission()) + QStringLiteral(" sessionActive=") +
         (m_state->isSessionActive() ? QStringLiteral("true") : QStringLiteral("false")) +
         QStringLiteral(" micState=") + micStateName(m_state->micState()));

    switch (m_state->micPermission()) {
    case MicPermission::granted:
        beginSessionIfNeeded(false);
        startMic();
        break;
    case MicPermission::denied:
        m_state->setErrorMessage(permissionDeniedText);
        break;
    case MicPermission::unknown: {
        const bool granted = co_await mic().requestPermissions();
        if (!self)
            co_return;
        m_state->setMicPermission(granted ? MicPermission::granted : MicPermission::denied);
        if (granted) {
            beginSessionIfNeeded(false);
            startMic();
        }
        break;
    }
    }
}

void AgentController::startMic()
{
    if (!isAgentAuthorized()) {
        m_state->setIsAuthorized(false);
        m_state->setErrorMessage(signInFirstText);
        return;
    }
    if (m_state->micState() != MicState::idle || m_state->isDndMode() || m_state->isGreeting())
        return;
    if (m_state->micPermission() != MicPermission::granted) {
        m_state->setErrorMessage(permissionMissingText);
        return;
    }
    if (m_modelRetryAtPress && modelLoadFailed() && !m_state->recognitionUnavailable())
        retryModelAtPress();
    if (!WhisperTranscriber::selectedModel() || m_state->modelStatus() || !m_whisperWarmupDone) {
        const QString reason =
            m_state->modelStatus().value_or(m_state->ttsStatus().value_or(QStringLiteral("Modeller hazırlanıyor…")));
        nlog(QStringLiteral("[Agent.Controller] kısayol reddedildi — modeller hazır değil: ") + reason);
        platform::SystemSounds::play(QStringLiteral("Basso"));
        // Without the recognition program, or after a failed load, nothing
        // will become ready by waiting: the user is told why, and what to do.
        if (const auto missing = m_state->recognitionUnavailable())
            m_state->setErrorMessage(*missing);
        else if (modelLoadFailed())
            m_state->setErrorMessage(loadFailureText(m_state->modelFailure().value_or(reason)));
        else
            m_state->setErrorMessage(reason + QStringLiteral(" Hazır olunca haber vereceğim."));
        return;
    }
    try {
        // A capture still finishing (the microphone's tail) keeps the origin
        // it began with; only one that starts here takes this one.
        const bool starts = mic().state() == MicState::idle;
        mic().startListening();
        if (starts && mic().state() == MicState::listening)
            m_captureOrigin = currentOrigin();
        m_state->setMicState(MicState::listening);
        m_state->setErrorMessage(std::nullopt);
    } catch (...) {
        const QString description = describeException(std::current_exception());
        m_state->setErrorMessage(description);
        m_state->setMicState(MicState::idle);
        nlog(QStringLiteral("[Agent.Controller] Mic start error: ") + description);
    }
}

void AgentController::startFromHUD()
{
    if (m_state->micState() != MicState::idle)
        return;
    QPointer<AgentController> self(this);
    platform::spawn(this, [self]() -> QCoro::Task<void> {
        if (self)
            co_await self->enableListening();
    });
}

void AgentController::finishListening(bool paste)
{
    if (m_state->micState() != MicState::listening)
        return;
    m_skipPasteForNextUtterance = !paste;
    m_state->setHudPhase(AgentState::HUDPhase::processing());
    if (mic().state() == MicState::listening) {
        QPointer<AgentController> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self && self->m_mic)
                    self->m_mic->finishOrStop();
            },
            Qt::QueuedConnection);
    }
    if (m_state->micState() == MicState::listening)
        m_state->setMicState(MicState::idle);
}

void AgentController::cancelListening()
{
    mic().stopListening();
    m_state->setMicState(MicState::idle);
    restHUD();
    m_skipPasteForNextUtterance = false;
}

void AgentController::toggleMic()
{
    if (m_state->micState() == MicState::listening) {
        cancelListening();
        return;
    }
    QPointer<AgentController> self(this);
    platform::spawn(this, [self]() -> QCoro::Task<void> {
        if (self)
            co_await self->enableListening();
    });
}

void AgentController::stopReading()
{
    if (m_captionLingerItem)
        m_captionLingerItem->stop();
    SpeechManager &speech = speechManager();
    if (speech.synthesizer().isSpeaking())
        speech.synthesizer().stopSpeaking();
    speech.setSpeakingId(std::nullopt);
    std::weak_ptr<LocalSpeaker> speaker = m_localSpeaker;
    QMetaObject::invokeMethod(
        this,
        [speaker] {
            if (auto s = speaker.lock())
                s->stop();
        },
        Qt::QueuedConnection);
    restHUD();
}

void AgentController::submitComposer()
{
    const QString text = m_state->composerText().trimmed();
    if (text.isEmpty() || m_state->isProcessing())
        return;
    m_state->setComposerText(QString());
    if (m_state->micState() == MicState::listening)
        mic().stopListening();
    QPointer<AgentController> self(this);
    platform::spawn(this, [self, text]() -> QCoro::Task<void> {
        if (self)
            co_await self->onUtterance(text);
    });
}

void AgentController::endTranscriptionOnTerminate()
{
    stopUtterancesForQuit();
    if (!m_mic || !m_mic->isRecognizing())
        return;
    nlog(QStringLiteral("[Agent.Controller] çıkış — süren yazıya dökme durduruldu, söylenenler gönderilmedi"));
    // As for the uploads: the stopped request ends on later turns of the
    // event loop, which the quit no longer runs.
    platform::runEventLoopUntil([this] { return !m_mic->isRecognizing(); }, quitTranscriptionWaitMs);
}

} // namespace norvel
