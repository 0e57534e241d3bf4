#pragma once

#include "platform/Async.h"
#include "platform/Error.h"
#include "platform/SpeechRecognitionEngine.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norvel {

// One row of the speech-model catalogue.
struct WhisperModelOption
{
    QString variant;
    QString title;
    QString summary;
    double approxGigabytes = 0;

    QString id() const { return variant; }
    bool operator==(const WhisperModelOption &other) const = default;
};

// A failure of the recognition wrapper itself (domain "Norvel.Whisper").
class WhisperError : public Error
{
public:
    WhisperError(int code, QString description) : m_code(code), m_description(std::move(description)) {}
    QString domain() const { return QStringLiteral("Norvel.Whisper"); }
    int code() const { return m_code; }
    QString errorDescription() const override { return m_description; }

private:
    int m_code;
    QString m_description;
};

// Turns one utterance of 16 kHz mono speech into text with the model the user
// picked from the catalogue. The process holds one instance; it lives on the
// main thread and its operations are coroutines, so they run one at a time and
// may interleave only where one of them waits.
class WhisperTranscriber : public QObject
{
    Q_OBJECT
public:
    struct LoadState
    {
        enum class Kind { Idle, Downloading, Ready, Failed };
        Kind kind = Kind::Idle;
        QString message; // for Failed: the description of the error that ended the load

        static LoadState idle() { return {}; }
        static LoadState downloading() { return {Kind::Downloading, {}}; }
        static LoadState ready() { return {Kind::Ready, {}}; }
        static LoadState failed(QString message) { return {Kind::Failed, std::move(message)}; }
        bool operator==(const LoadState &other) const = default;
    };

    // Called with 0…1, possibly from another thread; the receiver hops.
    using Progress = std::function<void(double)>;

    // Without an engine the whisper.cpp server engine is used.
    explicit WhisperTranscriber(std::shared_ptr<platform::SpeechRecognitionEngine> engine = {},
                                QObject *parent = nullptr);
    ~WhisperTranscriber() override;

    // Static operations touch only the preferences and the file system; any thread.
    static const QList<WhisperModelOption> &catalog();
    static std::optional<WhisperModelOption> selectedModel();
    // None for a variant outside the catalogue or when there is no Documents folder.
    static std::optional<QString> modelFolder(const QString &variant);
    static std::optional<qint64> installedBytes(const QString &variant);
    // Throws Error with the file system's reason.
    static void deleteModel(const QString &variant);
    static QString defaultTerms();

    LoadState loadState() const { return m_loadState; }
    bool isReady() const { return bool(m_pipe); }
    // Why the engine cannot run any model here; none when it can. Ready at
    // once when the engine knows; otherwise it finds out without holding the
    // main thread.
    QCoro::Task<std::optional<QString>> unavailableReason() const { return m_engine->unavailableReason(); }

    QCoro::Task<void> preload(Progress progress = {});
    QCoro::Task<void> warmup();
    QCoro::Task<void> waitUntilWarm();
    void unload();
    // At quit: stops the load under way (its download or its server's
    // start), which then ends on a later turn of the event loop.
    void stopLoadingForQuit();
    // At quit: stops the transcriptions and the warm-up under way (their
    // requests to the server), which then end on a later turn of the event
    // loop with CancelledError; none starts afterwards, nor any server.
    void stopTranscribingForQuit();
    bool isStoppedForQuit() const { return m_calls.isCancelled(); }
    // Samples are mono 32-bit float at 16 kHz.
    QCoro::Task<QString> transcribe(std::vector<float> samples);

Q_SIGNALS:
    void loadStateChanged();
    // Something the user should know about the loaded model's engine, in
    // words for the coach panel (another program drove the recognition
    // server, say).
    void engineNotice(const QString &message);

private:
    using PipelinePtr = std::shared_ptr<platform::RecognitionPipeline>;

    static QStringList candidateLanguages();
    void setLoadState(LoadState state);
    // A caller that gives wait stops waiting (CancelledError) when it is
    // cancelled; the load goes on for the others.
    QCoro::Task<PipelinePtr> loadIfNeeded(Progress progress, std::optional<platform::CancelToken> wait = {});
    QCoro::Task<PipelinePtr> load(Progress progress, quint64 generation, platform::CancelToken cancel);
    static QCoro::Task<std::optional<QString>> resolveLanguage(PipelinePtr pipe, std::vector<float> samples,
                                                               platform::CancelToken cancel);
    static platform::DecodingOptions baseOptions(std::optional<QString> language);
    static platform::DecodingOptions termPromptOptions(const PipelinePtr &pipe,
                                                       std::optional<QString> language);
    static QCoro::Task<QString> decode(PipelinePtr pipe, std::vector<float> samples, platform::DecodingOptions options,
                                       QString label, platform::CancelToken cancel);
    static QCoro::Task<void> runWarmup(PipelinePtr pipe, platform::CancelToken cancel);

    std::shared_ptr<platform::SpeechRecognitionEngine> m_engine;
    LoadState m_loadState;
    PipelinePtr m_pipe;
    std::optional<platform::SharedTask<PipelinePtr>> m_loadTask;
    std::optional<platform::SharedTask<void>> m_warmupTask;
    // Bumped by unload(), so a load that ends afterwards drops its pipeline.
    quint64 m_generation = 0;
    // Stops the download of the load in flight when unload() abandons it.
    std::optional<platform::CancelToken> m_loadCancel;
    // Whether the first load has cleared away what broken-off downloads left.
    bool m_leftoversRemoved = false;
    // The load in flight was stopped by the quit, not by a model change.
    bool m_quitting = false;
    // Every call to the pipeline carries it; cancelled at quit.
    platform::CancelToken m_calls;
};

} // namespace norvel
