// Model warm-up and onboarding checks: the permission poll, the two loading
// stages (recognition model, then on-device voice), the ready sound, model
// switch and delete, and the permission and settings buttons.
#include "coach/AgentController.h"

#include "platform/Accessibility.h"
#include "platform/Error.h"
#include "platform/AudioInput.h"
#include "platform/DesktopSettings.h"
#include "platform/Log.h"
#include "platform/Preferences.h"
#include "platform/SystemSounds.h"
#include "voice/LocalSpeaker.h"
#include "voice/MicrophoneManager.h"
#include "voice/WhisperTranscriber.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace norvel {
namespace {

// How long the quit lets a stopped model load end.
constexpr int quitLoadWaitMs = 2000;

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Loader progress comes from any thread. A value from another thread is
// handed to the main thread through the application object (which outlives
// every controller); one from the main thread is applied at once, so it keeps
// its place before the load's own answer. The receiver checks whether the
// controller and its stage are still current.
template<typename Fn>
void onMainThread(Fn fn)
{
    QObject *app = QCoreApplication::instance();
    if (!app)
        return; // a late value while the process is going down
    if (QThread::currentThread() == app->thread())
        fn();
    else
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// The desktop's settings program, started with a fixed argument list.
void openDesktopSettings(AgentController::Dependencies::SettingsPane pane)
{
    using platform::DesktopSettings::Pane;
    const Pane target =
        pane == AgentController::Dependencies::SettingsPane::microphone ? Pane::microphone : Pane::accessibility;
    if (!platform::DesktopSettings::open(target))
        nlog(QStringLiteral("[Agent.Controller] ayarlar programı bulunamadı — ayar sayfası açılmadı"));
}

} // namespace

void AgentController::refreshOnboardingState()
{
    // An own provider set up while signed out makes the coach usable
    // without a sign-in; the panel follows at the next refresh.
    m_state->setIsAuthorized(isAgentAuthorized());
    checkRecognitionEngine();
    mic();
    m_state->setMicPermission(micPermissionFrom(platform::AudioInput::instance().authorizationStatus()));

    const bool hadAccessibility = m_state->hasAccessibility();
    const bool trusted = m_dependencies.accessibilityTrusted ? m_dependencies.accessibilityTrusted()
                                                             : platform::Accessibility::isProcessTrusted();
    m_state->setHasAccessibility(trusted);

    if (trusted != hadAccessibility || !m_permissionTimer)
        nlog(QStringLiteral("[Agent.Controller] izinler: mic=") + micPermissionName(m_state->micPermission()) +
             QStringLiteral(" accessibility=") + boolText(trusted));

    if (!hadAccessibility && trusted) {
        nlog(QStringLiteral("[Agent.Controller] erişilebilirlik verildi — kısayol monitor'ları yeniden kuruluyor"));
        registerHotkey();
    }

    if (isAgentAuthorized() && m_state->micPermission() == MicPermission::granted && m_state->hasAccessibility()) {
        ensureModelPreload();
        // The only place the poll stops.
        m_permissionTimer.reset();
    }

    if (m_state->hudPhase().kind == AgentState::HUDPhase::Kind::hidden)
        restHUD();
}

void AgentController::checkRecognitionEngine()
{
    // One look at a time; what is asked meanwhile its answer covers.
    if (m_recognitionCheckRunning)
        return;
    // Started here rather than on a later turn: an answer the engine already
    // knows is published before the caller goes on (the popover shows it as
    // it opens, a press acts on it).
    lookForRecognitionProgram();
}

QCoro::Task<void> AgentController::lookForRecognitionProgram()
{
    QPointer<AgentController> self(this);
    const std::shared_ptr<WhisperTranscriber> transcriber = m_transcriber;
    m_recognitionCheckRunning = true;
    auto asking = transcriber->unavailableReason();
    // Only the first look says so: a later one keeps its earlier answer up
    // until its own comes.
    if (!asking.isReady() && !m_recognitionAnswered)
        m_state->setIsCheckingRecognition(true);
    const std::optional<QString> reason = co_await std::move(asking);
    if (!self)
        co_return;
    m_recognitionCheckRunning = false;
    m_recognitionAnswered = true;
    m_state->setIsCheckingRecognition(false);
    const std::optional<QString> before = m_state->recognitionUnavailable();
    if (reason == before)
        co_return;
    m_state->setRecognitionUnavailable(reason);
    if (reason) {
        nlog(QStringLiteral("[Agent.Controller] dikte başlatılamıyor: ") + *reason);
        co_return;
    }
    if (!before)
        co_return;
    nlog(QStringLiteral("[Agent.Controller] konuşma tanıma programı bulundu"));
    // The load failed for want of the program: the same choice again.
    const auto selected = WhisperTranscriber::selectedModel();
    if (selected && modelLoadFailed())
        selectWhisperModel(selected->variant);
}

void AgentController::startPermissionPolling()
{
    if (m_permissionTimer)
        return;
    QPointer<AgentController> self(this);
    // The tick only posts the refresh: the refresh may drop this very timer.
    m_permissionTimer =
        platform::Clock::instance().schedule(platform::Millis(1000), true, this, [self] {
            if (!self)
                return;
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self)
                        self->refreshOnboardingState();
                },
                Qt::QueuedConnection);
        });
}

void AgentController::ensureModelPreload()
{
    if (!WhisperTranscriber::selectedModel()) {
        nlog(QStringLiteral("[Agent.Controller] konuşma modeli seçilmedi — indirme başlatılmıyor"));
        return;
    }
    if (m_modelPreloadStarted) {
        ensureTTSPreload();
        return;
    }
    m_modelPreloadStarted = true;
    const quint64 generation = m_modelGeneration;
    QPointer<AgentController> self(this);
    platform::spawn(this, [self, generation]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        co_await self->runModelStage(generation);
    });
}

QCoro::Task<void> AgentController::runModelStage(quint64 generation)
{
    QPointer<AgentController> self(this);
    const Running running(this, &AgentController::m_modelStagesRunning);
    const std::shared_ptr<WhisperTranscriber> transcriber = m_transcriber;
    // Set once the load has answered: a progress value still on its way to
    // the main thread then changes nothing (a late "yükleniyor" would keep
    // the coach from ever becoming ready).
    auto answered = std::make_shared<bool>(false);
    auto current = [self, generation, answered] {
        return self && !*answered && self->m_modelGeneration == generation;
    };

    auto progress = [self, current](double p) {
        onMainThread([self, current, p] {
            if (!current())
                return;
            if (p >= 0.999) {
                self->m_state->setModelProgress(std::nullopt);
                self->m_state->setModelStatus(QStringLiteral("Konuşma modeli yükleniyor… (1/2)"));
            } else {
                self->m_state->setModelProgress(p);
                self->m_state->setModelStatus(QStringLiteral("Konuşma modeli indiriliyor… (1/2)"));
            }
        });
    };

    m_state->setModelFailure(std::nullopt);
    m_modelRetryAtPress = false;
    std::optional<QString> failure;
    bool transient = false;
    try {
        auto loading = transcriber->preload(progress);
        co_await std::move(loading);
    } catch (const platform::TransientPipelineError &) {
        failure = describeException(std::current_exception());
        transient = true;
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    *answered = true;
    if (!self || self->m_modelGeneration != generation)
        co_return;
    if (failure) {
        // No retry until the user picks a model (this one again included),
        // but for a server start another program's hold on its port
        // defeated: that program may soon let go, and the next press tries
        // again, as after a server that died. The panel shows why under the
        // status.
        m_modelRetryAtPress = transient;
        m_state->setModelFailure(failure);
        m_state->setModelStatus(AgentState::failedModelStatus());
        m_state->setModelProgress(std::nullopt);
        co_return;
    }

    m_state->setModelStatus(std::nullopt);
    m_state->setModelProgress(std::nullopt);
    m_state->setTtsStatus(QStringLiteral("Modeller ısınıyor…"));
    restHUD();

    try {
        auto warming = transcriber->warmup();
        co_await std::move(warming);
    } catch (const std::exception &e) {
        nlog(QStringLiteral("[Agent.Controller] ısınma hatası: ") + QString::fromUtf8(e.what()));
    }
    if (!self || self->m_modelGeneration != generation)
        co_return;

    m_whisperWarmupDone = true;
    m_state->setModelStorageStamp(platform::Clock::instance().nowUtc());
    ensureTTSPreload();
    announceReady();
}

void AgentController::ensureTTSPreload()
{
    if (!m_whisperWarmupDone || m_ttsPreloadStarted)
        return;
    // No on-device voice can exist here: replies use the system voice, and
    // there is nothing to load, retry or report.
    if (!m_localSpeaker->isAvailable()) {
        m_state->setTtsStatus(std::nullopt);
        m_state->setTtsProgress(std::nullopt);
        return;
    }
    m_ttsPreloadStarted = true;
    const quint64 generation = m_modelGeneration;
    QPointer<AgentController> self(this);
    platform::spawn(this, [self, generation]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        co_await self->runVoiceStage(generation);
    });
}

QCoro::Task<void> AgentController::runVoiceStage(quint64 generation)
{
    QPointer<AgentController> self(this);
    const std::shared_ptr<WhisperTranscriber> transcriber = m_transcriber;
    const std::shared_ptr<LocalSpeaker> speaker = m_localSpeaker;

    if (!transcriber->isReady()) {
        if (m_modelGeneration == generation)
            m_ttsPreloadStarted = false;
        co_return;
    }

    // A message shown while the voice loads is newer than its outcome.
    const std::optional<QString> messageAtStart = m_state->errorMessage();
    auto answered = std::make_shared<bool>(false);
    auto current = [self, generation, answered] {
        return self && !*answered && self->m_modelGeneration == generation;
    };
    auto progress = [self, current](double p) {
        onMainThread([self, current, p] {
            if (!current())
                return;
            if (p >= 0.999) {
                self->m_state->setTtsProgress(std::nullopt);
                self->m_state->setTtsStatus(QStringLiteral("Ses modeli yükleniyor… (2/2)"));
            } else {
                self->m_state->setTtsProgress(p);
                self->m_state->setTtsStatus(QStringLiteral("Ses modeli indiriliyor… (2/2)"));
            }
        });
    };

    bool failed = false;
    try {
        auto loading = speaker->preload(progress);
        co_await std::move(loading);
    } catch (const std::exception &) {
        failed = true;
    }
    *answered = true;
    if (!self || self->m_modelGeneration != generation)
        co_return;
    if (failed) {
        // Replies use the system voice; the next session start tries again.
        m_state->setTtsStatus(std::nullopt);
        m_state->setTtsProgress(std::nullopt);
        if (m_state->errorMessage() == messageAtStart)
            m_state->setErrorMessage(QStringLiteral("Ses modeli yüklenemedi — sistem sesi kullanılacak."));
        m_ttsPreloadStarted = false;
        co_return;
    }

    m_state->setTtsProgress(std::nullopt);
    m_state->setTtsStatus(QStringLiteral("Ses modeli ısınıyor…"));
    try {
        auto warming = speaker->warmup();
        co_await std::move(warming);
    } catch (const std::exception &e) {
        nlog(QStringLiteral("[Agent.Controller] ses ısınma hatası: ") + QString::fromUtf8(e.what()));
    }
    if (!self || self->m_modelGeneration != generation)
        co_return;
    m_state->setTtsStatus(std::nullopt);
    m_state->setTtsProgress(std::nullopt);
}

void AgentController::announceReady()
{
    if (m_readyAnnounced || !WhisperTranscriber::selectedModel() || m_state->modelStatus())
        return;
    if (!m_whisperWarmupDone)
        return;
    m_readyAnnounced = true;
    nlog(QStringLiteral("[Agent.Controller] modeller hazır — dikte kullanılabilir"));
    platform::SystemSounds::play(QStringLiteral("Glass"));
}

void AgentController::selectWhisperModel(const QString &id)
{
    const auto selected = WhisperTranscriber::selectedModel();
    // The model in use again: nothing, unless its load failed, which this
    // tries again (after the user installed what was missing, say).
    const bool again = selected && selected->variant == id;
    if (again && !modelLoadFailed())
        return;
    // The recognition wrapper reads the choice from the standard store.
    platform::Preferences::standard().setString(QStringLiteral("norvel.whisper.model"), id);
    if (again)
        nlog(QStringLiteral("[Agent.Controller] konuşma modeli yeniden deneniyor → ") + id);
    else
        nlog(QStringLiteral("[Agent.Controller] konuşma modeli değişti → ") + id);
    m_state->setModelStatus(AgentState::preparingModelStatus());
    m_state->setModelProgress(std::nullopt);
    // From here on, answers of the earlier model's stages are ignored.
    ++m_modelGeneration;

    QPointer<AgentController> self(this);
    platform::spawn(this, [self]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        self->m_transcriber->unload();
        self->m_modelPreloadStarted = false;
        self->m_ttsPreloadStarted = false;
        self->m_whisperWarmupDone = false;
        self->m_modelRetryAtPress = false;
        self->m_readyAnnounced = false;
        self->ensureModelPreload();
    });
}

void AgentController::retryModelAtPress()
{
    m_modelRetryAtPress = false;
    const auto selected = WhisperTranscriber::selectedModel();
    nlog(QStringLiteral("[Agent.Controller] konuşma modeli kısayolla yeniden deneniyor → ")
         + (selected ? selected->variant : QString()));
    // The dictation's own transcription loads the model and starts its
    // server, and waits for it; the warm-up is left out (it only pays the
    // first run's cost). Should that start fail, the dictation says why, and
    // the next press tries again.
    m_state->setModelFailure(std::nullopt);
    m_state->setModelProgress(std::nullopt);
    m_state->setModelStatus(std::nullopt);
    m_whisperWarmupDone = true;
}

bool AgentController::modelLoadFailed() const { return m_state->modelStatus() == AgentState::failedModelStatus(); }

void AgentController::deleteWhisperModel(const QString &id)
{
    const auto selected = WhisperTranscriber::selectedModel();
    if (selected && selected->variant == id) {
        m_state->setErrorMessage(QStringLiteral("Kullanımdaki model silinemez — önce diğer modele geç."));
        return;
    }
    try {
        WhisperTranscriber::deleteModel(id);
    } catch (const Error &e) {
        m_state->setErrorMessage(QStringLiteral("Model silinemedi: ") + e.errorDescription());
        return;
    } catch (const std::exception &e) {
        m_state->setErrorMessage(QStringLiteral("Model silinemedi: ") + QString::fromUtf8(e.what()));
        return;
    }
    m_state->setModelStorageStamp(platform::Clock::instance().nowUtc());
}

void AgentController::requestPermissions()
{
    QPointer<AgentController> self(this);
    platform::spawn(this, [self]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        auto asking = self->mic().requestPermissions();
        const bool granted = co_await std::move(asking);
        if (!self)
            co_return;
        if (granted) {
            self->m_state->setMicPermission(MicPermission::granted);
            self->refreshOnboardingState();
        } else {
            self->m_state->setMicPermission(MicPermission::denied);
            self->m_state->setErrorMessage(
                QStringLiteral("Mikrofon izni reddedildi. Ayarlar → Gizlilik → Mikrofon altından Norvel'yı aç."));
        }
    });
}

void AgentController::openSettingsPane(Dependencies::SettingsPane pane)
{
    if (m_dependencies.openSettingsPane)
        m_dependencies.openSettingsPane(pane);
    else
        openDesktopSettings(pane);
}

void AgentController::openSystemMicrophoneSettings() { openSettingsPane(Dependencies::SettingsPane::microphone); }

void AgentController::openAccessibilitySettings() { openSettingsPane(Dependencies::SettingsPane::accessibility); }

void AgentController::endModelLoadOnTerminate()
{
    if (m_modelStagesRunning == 0 || !m_transcriber)
        return;
    // What the stopped load answers changes nothing any more.
    ++m_modelGeneration;
    m_transcriber->stopLoadingForQuit();
    nlog(QStringLiteral("[Agent.Controller] çıkış — süren konuşma modeli yüklemesi durduruldu"));
    // As for the uploads: the stopped load ends on later turns of the event
    // loop, which the quit no longer runs.
    platform::runEventLoopUntil([this] { return m_modelStagesRunning == 0; }, quitLoadWaitMs);
}

} // namespace norvel
