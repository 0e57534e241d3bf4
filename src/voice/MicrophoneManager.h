#pragma once

#include "platform/AudioInput.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/Resampler.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace norvel {

class WhisperTranscriber;
struct RecognitionRace;

enum class MicState { idle, listening, processing };
enum class MicPermission { unknown, granted, denied };

QString micStateName(MicState state);
QString micPermissionName(MicPermission permission);

// A start failure of the microphone, with its Turkish description.
class MicError : public Error
{
public:
    enum class Kind { audioEngineFailed, permissionDenied, modelMissing };
    MicError(Kind kind, QString detail = {}) : m_kind(kind), m_detail(std::move(detail)) {}
    Kind kind() const { return m_kind; }
    QString detail() const { return m_detail; }
    QString errorDescription() const override;

private:
    Kind m_kind;
    QString m_detail;
};

// The push-to-talk microphone: captures one utterance at a time from the
// input device, as 16 kHz mono float, gates it by level, keeps capture alive
// through device changes and silent inputs, and hands a filtered transcript
// on. Lives on the main thread; only the tap runs on the audio thread.
class MicrophoneManager final : public QObject
{
    Q_OBJECT
public:
    struct AudioStats
    {
        float peak = 0;
        float rms = 0;
        double voicedRatio = 0;
    };

    explicit MicrophoneManager(std::shared_ptr<WhisperTranscriber> transcriber, QObject *parent = nullptr);
    ~MicrophoneManager() override;

    MicState state() const { return m_state; }
    MicPermission permission() const { return m_permission; }
    std::optional<QString> lastError() const { return m_lastError; }
    QString activeInputName() const { return m_activeInputName; }

    QCoro::Task<bool> requestPermissions();
    // Throws MicError; does nothing unless idle.
    void startListening();
    void stopListening();
    void finishOrStop();
    // Whether an utterance's recognition (or its time-out) is still on its way.
    bool isRecognizing() const { return !m_recognition.expired(); }

    std::function<void(const QString &)> onUtteranceComplete;
    std::function<void(const std::vector<float> &, double)> onCapturedAudio;
    std::function<void(float)> onLevel; // audio thread, and the main thread for 0
    std::function<void()> onDiscarded;
    std::function<void()> onTranscribingStarted;
    std::function<void()> onCaptureReady;
    std::function<void(const QString &)> onError;

    static QString cleanTranscript(const QString &text);
    static bool isExpectedScript(const QString &text);
    static bool isHallucinationPhrase(const QString &text);
    static AudioStats audioStats(const std::vector<float> &samples);
    // Writes rejected audio to /tmp when the debug switch is on; the path, or none.
    static std::optional<QString> dumpRejectedAudio(const std::vector<float> &samples, const QString &reason);

    static constexpr double watchdogTimeout = 3.0;
    static constexpr float realAudioFloor = 0.001f;
    static constexpr float voiceThreshold = 0.018f;
    static constexpr size_t prerollMax = 8000;
    static constexpr size_t minUtteranceSamples = 6000;
    static constexpr size_t maxUtteranceSamples = 9'600'000;
    static constexpr double targetRate = 16000;

    // For tests: the capture buffers as the tap left them.
    std::vector<float> capturedSamplesForTest() const;
    size_t prerollSizeForTest() const;
    int restartStageForTest() const { return m_restartStage; }
    bool prefersBuiltInInputForTest() const { return m_preferBuiltInInput; }
    size_t retiredEnginesForTest() const { return m_engineGraveyard.size(); }

private:
    void installDefaultInputListener();
    void installConfigurationChangeListener();

    void processTapBuffer(const float *interleaved, size_t frames);
    void scheduleCaptureReadyCue();
    void teardownEngine();
    void clearBuffersLocked();
    static bool captureCuesOn();

    // Hand-off.
    void finishOrStopNow();
    void finalizeUtterance();
    void handleResult(std::vector<float> samples, QString text);
    void reportNotUnderstood(const std::vector<float> &samples, const QString &reason);
    static QCoro::Task<void> recognize(std::shared_ptr<WhisperTranscriber> transcriber, std::vector<float> samples,
                                       std::shared_ptr<RecognitionRace> race);
    static QCoro::Task<void> timeOut(std::shared_ptr<WhisperTranscriber> transcriber,
                                     std::shared_ptr<RecognitionRace> race);

    // Device binding and recovery.
    void bindEngineToDefaultInputDevice();
    void watchdogTick();
    void giveUpSilentInput();
    void restartEngine(bool keepBuffer);
    void handleConfigurationChange(quint64 streamId);
    void handleDefaultInputChanged();

    MicState m_state = MicState::idle;
    MicPermission m_permission = MicPermission::unknown;
    std::optional<QString> m_lastError;
    QString m_activeInputName = QStringLiteral("bilinmiyor");
    std::shared_ptr<WhisperTranscriber> m_transcriber;
    std::unique_ptr<platform::AudioCaptureStream> m_audioEngine;
    std::vector<std::unique_ptr<platform::AudioCaptureStream>> m_engineGraveyard;
    bool m_deviceListenerInstalled = false;
    bool m_deviceChangePending = false;
    std::unique_ptr<platform::Resampler> m_converter;
    std::unique_ptr<platform::Timer> m_vadTimer;

    mutable std::mutex m_bufferLock;
    qint64 m_lastLevelEmit;              // locked; ms, far in the past at first
    std::vector<float> m_samples;        // locked
    std::vector<float> m_preroll;        // locked
    bool m_hasVoice = false;             // locked
    size_t m_voicedEndIndex = 0;         // locked
    bool m_receivedRealAudio = false;    // locked
    qint64 m_lastBufferAt = 0;           // locked; ms

    qint64 m_startListenAt = 0; // ms
    int m_restartStage = 0;
    bool m_isInternalRestart = false;
    std::unique_ptr<platform::Timer> m_captureReadyTimer;
    bool m_preferBuiltInInput = false;
    std::vector<float> m_converted; // tap thread only
    // The last utterance's race, alive while its tasks run.
    std::weak_ptr<RecognitionRace> m_recognition;
};

} // namespace norvel
