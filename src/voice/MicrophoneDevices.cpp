// Input device binding and capture recovery of the microphone.
#include "voice/MicrophoneManager.h"

#include "platform/Log.h"
#include "platform/SystemSounds.h"

#include <QPointer>

namespace norvel {

using platform::Clock;

namespace {
// Wait of 200 ms after a configuration notice; after it the stream is rebuilt only if it is no
// longer running.
constexpr qint64 kConfigurationDelayMs = 200;
// Wait of 500 ms after the default input changes before the stream is rebuilt; further notices
// during the wait are dropped by m_deviceChangePending.
constexpr qint64 kDefaultChangeDelayMs = 500;
} // namespace

// Binds the stream to a device only when the built-in microphone is preferred, exists and is not
// already the default. In every other case the stream is left on the system default and only its
// name is recorded. With no default device at all, m_activeInputName keeps its old value.
void MicrophoneManager::bindEngineToDefaultInputDevice()
{
    auto &input = platform::AudioInput::instance();
    const std::optional<QString> defaultId = input.defaultInputDevice();
    std::optional<QString> builtInId;
    if (m_preferBuiltInInput)
        builtInId = input.builtInInputDevice();

    if (!m_preferBuiltInInput || !builtInId || (defaultId && *defaultId == *builtInId)) {
        if (!defaultId)
            return;
        m_activeInputName = input.deviceName(*defaultId);
        nlog(QStringLiteral("[Agent.Mic] sistem varsayılan girişi kullanılıyor: id=") + *defaultId + QStringLiteral(" (")
             + m_activeInputName + QStringLiteral(")"));
        return;
    }
    const QString name = input.deviceName(*builtInId);
    // A status of 0 means the bind took effect; any other value is only logged. m_activeInputName
    // still takes the built-in device's name.
    const int status = m_audioEngine->bindDevice(*builtInId);
    m_activeInputName = name;
    if (status == 0)
        nlog(QStringLiteral("[Agent.Mic] giriş cihazı ELLE bağlandı: id=") + *builtInId + QStringLiteral(" (") + name
             + QStringLiteral(")"));
    else
        nlog(QStringLiteral("[Agent.Mic] giriş cihazı bağlanamadı (status=%1) — varsayılana düşüldü").arg(status));
}

// Runs every 200 ms while listening, on the timer set in startListening. It acts only when no
// buffer has peaked above realAudioFloor for more than watchdogTimeout since m_startListenAt. For
// example, with listening started at 10000 ms, nothing happens at 13000 (3000 is not > 3000), but
// at 13200 it escalates.
void MicrophoneManager::watchdogTick()
{
    // m_receivedRealAudio is written by the tap on the audio thread, so it is read under the lock.
    bool real = false;
    {
        std::lock_guard lock(m_bufferLock);
        real = m_receivedRealAudio;
    }
    if (m_state != MicState::listening || real)
        return;
    if (Clock::instance().monotonicMs() - m_startListenAt <= static_cast<qint64>(watchdogTimeout * 1000))
        return;
    // Escalation: stage 0 restarts the same device, and stage 1 switches to the built-in
    // microphone. From stage 2 on, or at stage 1 when no switch is possible, it gives up.
    // restartEngine resets m_startListenAt, so each stage gets its own full timeout, and keeps
    // m_restartStage, so the stage survives the restart.
    switch (m_restartStage) {
    case 0:
        m_restartStage = 1;
        nlog(QStringLiteral("[Agent.Mic] watchdog: %1sn'de gerçek ses yok — engine yeniden başlatılıyor")
                 .arg(static_cast<int>(watchdogTimeout)));
        restartEngine(false);
        return;
    case 1: {
        auto &input = platform::AudioInput::instance();
        const std::optional<QString> builtIn = input.builtInInputDevice();
        const std::optional<QString> defaultId = input.defaultInputDevice();
        if (m_preferBuiltInInput || !builtIn || (defaultId && *defaultId == *builtIn)) {
            giveUpSilentInput();
            return;
        }
        m_restartStage = 2;
        // Set before the restart so that bindEngineToDefaultInputDevice binds the built-in device.
        m_preferBuiltInInput = true;
        nlog(QStringLiteral("[Agent.Mic] watchdog: ") + m_activeInputName
             + QStringLiteral(" sessiz — dahili mikrofona geçiliyor"));
        restartEngine(false);
        return;
    }
    default:
        giveUpSilentInput();
        return;
    }
}

void MicrophoneManager::giveUpSilentInput()
{
    const QString name = m_activeInputName;
    stopListening();
    platform::SystemSounds::beep();
    nlog(QStringLiteral("[Agent.Mic] watchdog: hiçbir girişten ses yok — bırakıldı (son: ") + name + QStringLiteral(")"));
    if (onError)
        onError(QStringLiteral("Mikrofondan ses alınamıyor (son denenen: ") + name
                + QStringLiteral("). Ayarlar → Ses → Giriş'i kontrol et."));
}

// keepBuffer true keeps the utterance captured so far across the rebuild (configuration change);
// false discards it (watchdog). The state is forced to idle because startListening does nothing
// otherwise. m_isInternalRestart stops startListening from clearing the buffers or resetting
// m_restartStage.
void MicrophoneManager::restartEngine(bool keepBuffer)
{
    teardownEngine();
    if (!keepBuffer) {
        std::lock_guard lock(m_bufferLock);
        clearBuffersLocked();
    }
    m_state = MicState::idle;
    m_isInternalRestart = true;
    try {
        startListening();
    } catch (const Error &e) {
        // On a failed restart the manager stays idle with its timers and converter already torn
        // down, and the caller is told through onError.
        m_state = MicState::idle;
        nlog(QStringLiteral("[Agent.Mic] watchdog restart hatası: ") + e.errorDescription());
        m_isInternalRestart = false;
        if (onError)
            onError(e.errorDescription());
        return;
    }
    m_isInternalRestart = false;
}

void MicrophoneManager::handleConfigurationChange(quint64 streamId)
{
    // Notices for any other stream, such as a retired one, are ignored, as are notices arriving
    // while not listening or while a rebuild is already pending.
    if (!m_audioEngine || m_audioEngine->id() != streamId || m_state != MicState::listening || m_deviceChangePending)
        return;
    m_deviceChangePending = true;
    nlog(QStringLiteral("[Agent.Mic] engine konfigürasyonu değişti (ör. HFP müzakeresi) — taze formatla yeniden kurulacak"));
    Clock::instance().callAfter(platform::Millis(kConfigurationDelayMs), this, [this] {
        m_deviceChangePending = false;
        if (m_state != MicState::listening)
            return;
        // The stream survived the change on its own, so restarting would only lose time.
        if (m_audioEngine && m_audioEngine->isRunning()) {
            nlog(QStringLiteral("[Agent.Mic] konfigürasyon bildirimi ama motor çalışıyor — restart atlandı"));
            return;
        }
        nlog(QStringLiteral(
            "[Agent.Mic] motor konfigürasyon değişimiyle durdu — taze formatla yeniden kuruluyor (buffer korunuyor)"));
        restartEngine(true);
    });
}

void MicrophoneManager::handleDefaultInputChanged()
{
    // Cleared even when not listening, so that the next start follows the new default rather than
    // the built-in device.
    m_preferBuiltInInput = false;
    if (m_state != MicState::listening || m_deviceChangePending)
        return;
    m_deviceChangePending = true;
    Clock::instance().callAfter(platform::Millis(kDefaultChangeDelayMs), this, [this] {
        m_deviceChangePending = false;
        if (m_state != MicState::listening)
            return;
        nlog(QStringLiteral("[Agent.Mic] giriş cihazı değişti — motor yeniden başlatılıyor"));
        // Unlike restartEngine, this clears the buffers and leaves m_isInternalRestart false, so
        // startListening also resets the watchdog stage to 0.
        teardownEngine();
        {
            std::lock_guard lock(m_bufferLock);
            clearBuffersLocked();
        }
        m_state = MicState::idle;
        try {
            startListening();
        } catch (const Error &e) {
            m_state = MicState::idle;
            nlog(QStringLiteral("[Agent.Mic] cihaz değişimi sonrası restart hatası: ") + e.errorDescription());
            if (onError)
                onError(e.errorDescription());
        }
    });
}

} // namespace norvel
