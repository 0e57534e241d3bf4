#pragma once

#include "platform/Async.h"
#include "platform/SpeechSynthesisEngine.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace norvel {

class ChunkPlayer;

// Speaks the coach's replies with the on-device neural voice: loads and warms
// the voice model, and plays each reply while it is still being generated.
// Lives on the main thread; generation runs on the thread pool.
class LocalSpeaker : public QObject
{
    Q_OBJECT
public:
    struct LoadState
    {
        enum class Kind { Idle, Downloading, Ready, Failed };
        Kind kind = Kind::Idle;
        QString message; // the failure's description
    };
    using AudioTap = std::function<void(const std::vector<float> &samples, double sampleRate)>;
    using Progress = std::function<void(double played, double total)>;

    explicit LocalSpeaker(
        std::shared_ptr<platform::SpeechSynthesisEngine> engine = platform::SpeechSynthesisEngine::create(),
        QObject *parent = nullptr);
    ~LocalSpeaker() override;

    LoadState loadState() const { return m_loadState; }
    bool isReady() const { return bool(m_tts); }
    // The system can have an on-device voice at all (its engine says so).
    bool isAvailable() const { return m_engine && m_engine->isAvailable(); }

    // progress: 0 ... 1, from any thread.
    QCoro::Task<void> preload(std::function<void(double)> progress = {});
    QCoro::Task<void> warmup();
    // tap: every generated chunk with the model's rate, from the generation thread.
    void setAudioTap(AudioTap tap);
    // Returns once generation has been started. onProgress runs on the audio
    // thread, onFinish once on a pool thread; receivers hop to their own.
    void speak(const QString &text, const QString &voice, float rate, Progress onProgress = {},
               std::function<void()> onFinish = {});
    void stop();

private:
    void setLoadState(LoadState state);

    std::shared_ptr<platform::SpeechSynthesisEngine> m_engine;
    LoadState m_loadState;
    AudioTap m_audioTap;
    std::shared_ptr<platform::SpeechSynthesisPipeline> m_tts;
    platform::SharedTask<void> m_speakTask;
    std::shared_ptr<std::atomic<bool>> m_speakCancel;
    std::shared_ptr<ChunkPlayer> m_currentPlayer;
    platform::SharedTask<void> m_warmupTask;
};

} // namespace norvel
