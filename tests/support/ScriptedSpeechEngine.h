#pragma once

#include "platform/SpeechSynthesisEngine.h"

#include <QSemaphore>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace norvel::test {

// An on-device voice engine that plays back a script. Generations take their
// chunks from a queue of scripts; a gated script waits for releaseChunks()
// before each chunk (and notices cancellation while it waits).
class ScriptedSpeechEngine : public platform::SpeechSynthesisEngine
{
public:
    struct Generation
    {
        std::vector<std::vector<float>> chunks;
        std::optional<QString> failAfterChunks; // thrown once every chunk is out
        bool gated = false;
    };
    struct Call
    {
        QString text;
        QString voice;
        std::optional<QString> language;
        platform::SpeechGenerationOptions options;
        bool hadChunkCallback = false;
    };

    std::vector<double> progressSteps{0.5};
    std::optional<QString> downloadFailure;
    std::optional<QString> pipelineFailure;
    bool failPrewarm = false;
    int sampleRate = 24000;
    // Hold pipeline creation, or the warm-up's generation, until releaseLoad().
    bool gateLoad = false;
    bool gateWarmup = false;

    // False: the engine reports that no on-device voice can exist here, as
    // the one of a system without its runtime does.
    bool available = true;

    QString label() const override { return QStringLiteral("Scripted"); }
    bool isAvailable() const override { return available; }
    QString downloadModel(const QString &variant, const std::function<void(double)> &progress) override;
    std::shared_ptr<platform::SpeechSynthesisPipeline> createPipeline(const QString &variant,
                                                                      const QString &folder) override;

    void queueGeneration(Generation generation);
    void releaseChunks(int count = 1) { m_permits.release(count); }
    void releaseLoad() { m_loadGate.release(); }

    std::vector<Call> calls() const;
    int downloads() const;
    int prewarms() const;
    int maxConcurrentGenerations() const;
    int generationsRunning() const;

    // Used by the scripted pipeline.
    void generate(const Call &call, const platform::SpeechSynthesisPipeline::ChunkCallback &onChunk,
                  const std::atomic<bool> *cancel);
    void prewarm();

private:
    mutable std::mutex m_mutex;
    std::deque<Generation> m_scripts;
    std::vector<Call> m_calls;
    int m_downloads = 0;
    int m_prewarms = 0;
    int m_running = 0;
    int m_maxRunning = 0;
    QSemaphore m_permits;
    QSemaphore m_loadGate;
};

// Samples of the given length (a quiet ramp, so stretched audio is not silence).
std::vector<float> samplesOf(size_t count);

} // namespace norvel::test
