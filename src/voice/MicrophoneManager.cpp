/*
 * Starts and feeds one push-to-talk capture session. startListening requires the idle state; it
 * retires any previous stream into a graveyard for 10 s, creates a new stream bound to the chosen
 * device, builds a resampler to 16 kHz, and arms the watchdog and capture-ready timers. On the
 * audio thread, processTapBuffer resamples each buffer and, under m_bufferLock, routes it by peak
 * into a rolling preroll or into the utterance buffer, whose size cap queues finalization on the
 * main thread. teardownEngine and clearBuffersLocked are shared with the device-recovery and
 * hand-off code, which return the state to idle through them.
 */
#include "voice/MicrophoneManager.h"

#include "platform/Log.h"
#include "platform/Preferences.h"
#include "platform/SystemSounds.h"
#include "voice/WhisperTranscriber.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace norvel {

using platform::Clock;

namespace {
// onLevel fires at most once per 50 ms.
constexpr qint64 kLevelIntervalMs = 50;
constexpr qint64 kGraveyardMs = 10'000;
// Delay of 700 ms after the start before the ready cue sounds.
constexpr qint64 kCaptureReadyMs = 700;
constexpr qint64 kWatchdogTickMs = 200;
// Preference key; when it is absent, cues are on.
const char *const kCaptureCuesKey = "norvel.agent.captureCues";
} // namespace

QString micStateName(MicState state)
{
    switch (state) {
    case MicState::idle:
        return QStringLiteral("idle");
    case MicState::listening:
        return QStringLiteral("listening");
    case MicState::processing:
        return QStringLiteral("processing");
    }
    return {};
}

QString micPermissionName(MicPermission permission)
{
    switch (permission) {
    case MicPermission::unknown:
        return QStringLiteral("unknown");
    case MicPermission::granted:
        return QStringLiteral("granted");
    case MicPermission::denied:
        return QStringLiteral("denied");
    }
    return {};
}

QString MicError::errorDescription() const
{
    switch (m_kind) {
    case Kind::audioEngineFailed:
        return QStringLiteral("Ses motoru başlatılamadı: ") + m_detail;
    case Kind::permissionDenied:
        return QStringLiteral("İzin yok: ") + m_detail;
    case Kind::modelMissing:
        return QStringLiteral("Whisper modeli indirilmedi — önce modeli indir.");
    }
    return {};
}

MicrophoneManager::MicrophoneManager(std::shared_ptr<WhisperTranscriber> transcriber, QObject *parent)
    : QObject(parent),
      m_transcriber(std::move(transcriber)),
      m_lastLevelEmit(std::numeric_limits<qint64>::min() / 2)
{
    // Gives the watchdog's elapsed-time check a defined start before the first session.
    m_startListenAt = Clock::instance().monotonicMs();
    installDefaultInputListener();
    installConfigurationChangeListener();
}

MicrophoneManager::~MicrophoneManager()
{
    // No tap may run into a half-destroyed object.
    teardownEngine();
    // Retired streams were stopped when retired; they are stopped again before they are destroyed
    // with the manager.
    for (auto &engine : m_engineGraveyard)
        engine->stop();
}

void MicrophoneManager::installDefaultInputListener()
{
    if (m_deviceListenerInstalled)
        return;
    m_deviceListenerInstalled = true;
    connect(&platform::AudioInput::instance(), &platform::AudioInput::defaultInputChanged, this,
            &MicrophoneManager::handleDefaultInputChanged);
}

void MicrophoneManager::installConfigurationChangeListener()
{
    connect(&platform::AudioInput::instance(), &platform::AudioInput::configurationChanged, this,
            &MicrophoneManager::handleConfigurationChange);
}

QCoro::Task<bool> MicrophoneManager::requestPermissions()
{
    nlog(QStringLiteral("[Agent.Mic] mikrofon izni isteniyor"));
    // The manager may be destroyed while the platform request is pending; in that case the result
    // is only returned, and no member is touched.
    QPointer<MicrophoneManager> guard(this);
    auto request = platform::AudioInput::instance().requestAccess();
    const bool granted = co_await std::move(request);
    nlog(QStringLiteral("[Agent.Mic] mikrofon izni: ") + (granted ? QStringLiteral("true") : QStringLiteral("false")));
    if (!guard)
        co_return granted;
    m_permission = granted ? MicPermission::granted : MicPermission::denied;
    if (!granted)
        m_lastError = QStringLiteral("Mikrofon izni reddedildi");
    co_return granted;
}

void MicrophoneManager::startListening()
{
    // Both listening and processing are refused, so a start during recognition is a logged no-op.
    if (m_state != MicState::idle) {
        nlog(QStringLiteral("[Agent.Mic] startListening çağrıldı ama state=") + micStateName(m_state)
             + QStringLiteral(" — atlanıyor"));
        return;
    }
    auto &input = platform::AudioInput::instance();
    const int status = input.authorizationStatus();
    // Permission is checked before any buffer or state changes.
    if (status != platform::AudioInput::Authorized)
        throw MicError(MicError::Kind::permissionDenied, QStringLiteral("mikrofon (status=%1)").arg(status));

    const qint64 now = Clock::instance().monotonicMs();
    {
        std::lock_guard lock(m_bufferLock);
        // An internal restart keeps the captured audio and the watchdog stage. m_receivedRealAudio
        // is reset in every case, so the watchdog judges the new stream on its own.
        if (!m_isInternalRestart)
            clearBuffersLocked();
        m_receivedRealAudio = false;
        m_lastBufferAt = now;
    }
    m_startListenAt = now;
    if (!m_isInternalRestart)
        m_restartStage = 0;

    // Retire the current engine; it is kept a while, then dropped.
    if (m_audioEngine) {
        m_audioEngine->stop();
        platform::AudioCaptureStream *retired = m_audioEngine.get();
        m_engineGraveyard.push_back(std::move(m_audioEngine));
        // The raw pointer is used only to find the entry to erase 10 s later.
        Clock::instance().callAfter(platform::Millis(kGraveyardMs), this, [this, retired] {
            std::erase_if(m_engineGraveyard, [retired](const auto &e) { return e.get() == retired; });
        });
    }

    m_audioEngine = input.createStream();
    // Bound before the format is read, since the format belongs to the device actually bound.
    bindEngineToDefaultInputDevice();
    const platform::AudioFormat format = m_audioEngine->inputFormat();
    nlog(QStringLiteral("[Agent.Mic] input format: sampleRate=%1 channels=%2").arg(format.sampleRate).arg(format.channels));
    // !(x > 0) also rejects a NaN rate.
    if (!(format.sampleRate > 0) || format.channels == 0)
        throw MicError(MicError::Kind::audioEngineFailed,
                       QStringLiteral("giriş cihazı erişilemez (sampleRate=%1 ch=%2)")
                           .arg(format.sampleRate)
                           .arg(format.channels));

    m_converter = platform::Resampler::create(format.sampleRate, targetRate, format.channels);
    if (!m_converter)
        throw MicError(MicError::Kind::audioEngineFailed, QStringLiteral("16kHz converter oluşturulamadı"));

    QString error;
    const bool started = m_audioEngine->start(
        [this](const float *data, size_t frames) { processTapBuffer(data, frames); }, &error);
    // On failure the stream is stopped but kept, the state stays idle and no timer is armed.
    if (!started) {
        m_audioEngine->stop();
        throw MicError(MicError::Kind::audioEngineFailed, error);
    }
    nlog(QStringLiteral("[Agent.Mic] audio engine started (Whisper, bas-konuş)"));
    scheduleCaptureReadyCue();
    QPointer<MicrophoneManager> weak(this);
    m_vadTimer = Clock::instance().schedule(platform::Millis(kWatchdogTickMs), true, this, [weak] {
        if (weak)
            weak->watchdogTick();
    });
    // Set last, so any throw above leaves the state idle.
    m_state = MicState::listening;
}

void MicrophoneManager::processTapBuffer(const float *interleaved, size_t frames)
{
    platform::Resampler *converter = m_converter.get();
    if (!converter || frames == 0)
        return;
    // Output room for one buffer. For example, 480 frames at 48 kHz give 160 + 16 = 176 samples.
    const size_t capacity = static_cast<size_t>(static_cast<double>(frames) * targetRate / converter->inputRate()) + 16;
    m_converted.clear();
    if (!converter->process(interleaved, frames, capacity, m_converted) || m_converted.empty())
        return;

    float peak = 0;
    for (float v : m_converted)
        peak = std::max(peak, std::fabs(v));
    // Copied so that m_converted can be reused by the next tap call.
    std::vector<float> chunk(m_converted);

    const qint64 now = Clock::instance().monotonicMs();
    bool emitLevel = false;
    {
        std::lock_guard lock(m_bufferLock);
        m_lastBufferAt = now;
        if (now - m_lastLevelEmit >= kLevelIntervalMs) {
            m_lastLevelEmit = now;
            emitLevel = true;
        }
    }
    if (emitLevel && onLevel)
        onLevel(std::min(6.0f * peak, 1.0f));

    size_t count = 0;
    {
        std::lock_guard lock(m_bufferLock);
        // Gate: the first chunk above 0.018 opens the utterance and prepends the preroll (at most
        // 8000 samples, 0.5 s). After that, every chunk is appended and loud ones move
        // m_voicedEndIndex; before it, only the newest 8000 samples are kept.
        if (peak > realAudioFloor)
            m_receivedRealAudio = true;
        if (peak > voiceThreshold) {
            if (!m_hasVoice) {
                m_hasVoice = true;
                m_samples.insert(m_samples.end(), m_preroll.begin(), m_preroll.end());
                m_preroll.clear();
            }
            m_samples.insert(m_samples.end(), chunk.begin(), chunk.end());
            m_voicedEndIndex = m_samples.size();
        } else if (m_hasVoice) {
            m_samples.insert(m_samples.end(), chunk.begin(), chunk.end());
        } else {
            m_preroll.insert(m_preroll.end(), chunk.begin(), chunk.end());
            if (m_preroll.size() > prerollMax)
                m_preroll.erase(m_preroll.begin(),
                                m_preroll.begin() + static_cast<std::ptrdiff_t>(m_preroll.size() - prerollMax));
        }
        count = m_samples.size();
    }
    // The cap is 9,600,000 samples, 600 s at 16 kHz. Finalization is queued to the main thread;
    // repeats queued before it runs find the state no longer listening and return.
    if (count >= maxUtteranceSamples) {
        QMetaObject::invokeMethod(
            this, [this] { finalizeUtterance(); }, Qt::QueuedConnection);
    }
}

bool MicrophoneManager::captureCuesOn()
{
    return platform::Preferences::standard().boolValue(QString::fromLatin1(kCaptureCuesKey)).value_or(true);
}

void MicrophoneManager::scheduleCaptureReadyCue()
{
    // Cancels any cue still pending from an earlier start.
    m_captureReadyTimer.reset();
    QPointer<MicrophoneManager> weak(this);
    m_captureReadyTimer = Clock::instance().schedule(platform::Millis(kCaptureReadyMs), false, this, [weak] {
        if (!weak || weak->m_state != MicState::listening)
            return;
        nlog(QStringLiteral("[Agent.Mic] kayıt hazır — tık + HUD"));
        if (captureCuesOn())
            platform::SystemSounds::play(QStringLiteral("Tink"));
        if (weak->onCaptureReady)
            weak->onCaptureReady();
    });
}

void MicrophoneManager::teardownEngine()
{
    // Timers go first so no watchdog or cue runs against a stopped stream; the converter is
    // dropped last, and the tap returns early while it is null.
    m_captureReadyTimer.reset();
    m_vadTimer.reset();
    if (m_audioEngine)
        m_audioEngine->stop(); // stops the stream and removes the tap at once
    m_converter.reset();
}

// The caller must hold m_bufferLock. m_receivedRealAudio and m_lastBufferAt are left untouched.
void MicrophoneManager::clearBuffersLocked()
{
    m_samples.clear();
    m_preroll.clear();
    m_hasVoice = false;
    m_voicedEndIndex = 0;
}

void MicrophoneManager::stopListening()
{
    if (m_state != MicState::listening)
        return;
    // Called on the main thread so the level meter drops to zero right away.
    if (onLevel)
        onLevel(0);
    teardownEngine();
    {
        std::lock_guard lock(m_bufferLock);
        clearBuffersLocked();
    }
    m_state = MicState::idle;
}

std::vector<float> MicrophoneManager::capturedSamplesForTest() const
{
    std::lock_guard lock(m_bufferLock);
    return m_samples;
}

} // namespace norvel

namespace norvel {
size_t MicrophoneManager::prerollSizeForTest() const
{
    std::lock_guard lock(m_bufferLock);
    return m_preroll.size();
}
} // namespace norvel
