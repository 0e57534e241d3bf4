#pragma once

#include "platform/Error.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norvel::platform {

// Options of one generation, as the on-device speaker passes them.
struct SpeechGenerationOptions
{
    double temperature = 0.9;
    int topK = 50;
    double repetitionPenalty = 1.05;
    int maxNewTokens = 245;
    int concurrentWorkerCount = 1;
};

// A generation stopped because its caller cancelled it; told apart from failures.
class SpeechSynthesisCancelled : public Error
{
public:
    QString errorDescription() const override { return QStringLiteral("cancelled"); }
};

// A loaded voice model. Every call blocks and runs on a worker thread.
class SpeechSynthesisPipeline
{
public:
    virtual ~SpeechSynthesisPipeline() = default;

    virtual int outputSampleRate() const = 0;
    // Pays the model's first-use cost; throws on failure.
    virtual void prewarmModels() = 0;

    // Returning true asks the generation to stop.
    using ChunkCallback = std::function<bool(const std::vector<float> &samples)>;
    // Generates speech for text, handing each chunk (mono floats at
    // outputSampleRate()) to onChunk on the calling thread. Throws
    // SpeechSynthesisCancelled once *cancel turns true, another Error on failure.
    virtual void generate(const QString &text, const QString &voice, const std::optional<QString> &language,
                          const SpeechGenerationOptions &options, const ChunkCallback &onChunk,
                          const std::atomic<bool> *cancel) = 0;
};

// The on-device neural speech engine: model download and pipeline creation.
// Every call blocks and runs on a worker thread.
class SpeechSynthesisEngine
{
public:
    virtual ~SpeechSynthesisEngine() = default;

    // Short name of the engine for the load log lines.
    virtual QString label() const = 0;
    // False when no on-device voice can exist on this system at all (no
    // runtime for it): nothing is then downloaded, loaded or reported.
    virtual bool isAvailable() const { return true; }
    // Downloads (or finds in the cache) the model variant; returns its folder.
    virtual QString downloadModel(const QString &variant, const std::function<void(double)> &progress) = 0;
    virtual std::shared_ptr<SpeechSynthesisPipeline> createPipeline(const QString &variant,
                                                                    const QString &modelFolder) = 0;

    using Factory = std::function<std::shared_ptr<SpeechSynthesisEngine>()>;
    static std::shared_ptr<SpeechSynthesisEngine> create();
    // Tests install a scripted engine; nullptr restores the real one.
    static void setFactory(Factory factory);
};

} // namespace norvel::platform
