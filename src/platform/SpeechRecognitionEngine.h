#pragma once

#include "platform/Async.h"
#include "platform/Error.h"

#include <QHash>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norvel::platform {

// Decoding settings of one recognition. An absent optional leaves the setting to
// the engine's default; an engine drops what it cannot take.
struct DecodingOptions
{
    enum class Task { Transcribe, Translate };
    enum class Chunking { None, VoiceActivity };

    bool verbose = false;
    Task task = Task::Transcribe;
    std::optional<QString> language; // "tr", "en", …; none lets the engine decide
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5;
    int sampleLength = 224;
    int topK = 5;
    bool usePrefillPrompt = true;
    bool usePrefillCache = true;
    std::optional<bool> detectLanguage;
    bool skipSpecialTokens = false;
    bool withoutTimestamps = false;
    bool wordTimestamps = false;
    std::optional<float> maxInitialTimestamp;
    std::optional<float> maxWindowSeek;
    QList<float> clipTimestamps;
    float windowClipTime = 1.0f;
    std::optional<QList<int>> promptTokens;
    // The same prompt as text, for engines that take text instead of token ids.
    std::optional<QString> promptText;
    std::optional<QList<int>> prefixTokens;
    bool suppressBlank = false;
    std::optional<QList<int>> suppressTokens;
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold;
    std::optional<float> noSpeechThreshold = 0.6f;
    std::optional<int> concurrentWorkerCount;
    Chunking chunkingStrategy = Chunking::VoiceActivity;
};

struct TranscriptionSegment
{
    double start = 0; // seconds
    double end = 0;   // seconds
    QString text;
};

struct TranscriptionResult
{
    QString text;
    QList<TranscriptionSegment> segments;
};

struct LanguageDetection
{
    QString language; // a code such as "tr"
    QHash<QString, float> probabilities;
};

class RecognitionTokenizer
{
public:
    virtual ~RecognitionTokenizer() = default;
    virtual QList<int> encode(const QString &text) const = 0;
    // Id of the first special token; every id below it is ordinary text.
    virtual int specialTokenBegin() const = 0;
};

// A loaded model. Calls are made from the main thread; they may run while
// another call on the same pipeline waits.
class RecognitionPipeline
{
public:
    virtual ~RecognitionPipeline() = default;

    // Absent when the engine offers none.
    virtual std::shared_ptr<const RecognitionTokenizer> tokenizer() const = 0;

    // Samples are mono 32-bit float at 16 kHz. Cancelling the token stops the
    // call (and starts no server for it); it ends with CancelledError.
    virtual QCoro::Task<LanguageDetection> detectLanguage(std::vector<float> samples, CancelToken cancel) = 0;

    // No options: the engine's defaults.
    virtual QCoro::Task<QList<TranscriptionResult>>
    transcribe(std::vector<float> samples, std::optional<DecodingOptions> options, CancelToken cancel) = 0;

    // The handler is called on the main thread with a message for the user
    // (Turkish) when something outside any call changed the pipeline, such as
    // another program on the machine driving the engine. An engine that has
    // nothing of the kind to say never calls it.
    virtual void setNoticeHandler(std::function<void(const QString &)> handler) { Q_UNUSED(handler); }
};

struct PipelineConfig
{
    QString model;       // the variant
    QString modelFolder; // where the variant's files lie
    bool verbose = true;
    QString logLevel = QStringLiteral("info");
    bool download = false;
    // Cancelling it while the pipeline is made stops the making (a server
    // that loads the model is ended at once) and ends the call with an error.
    CancelToken cancel;
};

// A pipeline that could not be made for a cause of the moment, which the next
// attempt may not meet: another program held the port its server was to use.
class TransientPipelineError : public MessageError
{
public:
    using MessageError::MessageError;
};

// The on-device speech-recognition engine.
class SpeechRecognitionEngine
{
public:
    // Repository identifier ("organisation/name") of the model files on the
    // hub; the model folders are named after it.
    static constexpr const char *modelRepository = "ggerganov/whisper.cpp";

    virtual ~SpeechRecognitionEngine() = default;

    // Downloads the variant into destinationFolder, reporting the fraction done
    // (0…1, possibly from another thread). Returns the folder. Cancelling the
    // token stops the transfer and ends the call with an error.
    virtual QCoro::Task<QString> download(QString variant, QString destinationFolder,
                                          std::function<void(double)> progress, CancelToken cancel) = 0;

    virtual QCoro::Task<std::shared_ptr<RecognitionPipeline>> makePipeline(PipelineConfig config) = 0;

    // Removes what a download of the variant into folder left there when it
    // was broken off (by a quit, a log-out, a kill), unless a download of this
    // process is filling the folder now.
    virtual void removeLeftovers(const QString &variant, const QString &folder)
    {
        Q_UNUSED(variant);
        Q_UNUSED(folder);
    }

    // A short name for log lines.
    virtual QString label() const = 0;

    // Why no model could run here (a program it needs is missing or cannot
    // run), in words for the user; none when the engine can run. Asked again
    // each time, so what the user installs meanwhile counts. An answer the
    // engine knows comes at once (the task is ready on return); finding one
    // out may take seconds, during which the caller's thread goes on.
    virtual QCoro::Task<std::optional<QString>> unavailableReason() { co_return std::nullopt; }
};

} // namespace norvel::platform
