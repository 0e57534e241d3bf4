#include "CoachRecognition.h"

#include "platform/Error.h"
#include "platform/HttpTransport.h"
#include "voice/WhisperTranscriber.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QPointer>

#include <algorithm>
#include <thread>

namespace norvel::test {
namespace {

// The warm-up transcribes exactly two seconds of 16 kHz audio.
constexpr size_t warmupSamples = 32000;

// Writes an empty JSON object as config.json, creating the folder first; if the file cannot be
// opened, nothing is written and no error is raised.
void writeConfig(const QString &folder)
{
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/config.json"));
    if (file.open(QIODevice::WriteOnly))
        file.write("{}");
}

class Pipeline : public platform::RecognitionPipeline
{
public:
    explicit Pipeline(QPointer<CoachRecognition> script) : m_script(std::move(script)) {}
    std::shared_ptr<const platform::RecognitionTokenizer> tokenizer() const override { return nullptr; }
    QCoro::Task<platform::LanguageDetection> detectLanguage(std::vector<float>, platform::CancelToken) override
    {
        co_return platform::LanguageDetection{QStringLiteral("en"), {{QStringLiteral("en"), 1.0f}}};
    }
    QCoro::Task<QList<platform::TranscriptionResult>>
    transcribe(std::vector<float> samples, std::optional<platform::DecodingOptions>, platform::CancelToken) override
    {
        QPointer<CoachRecognition> script = m_script;
        // A warm-up is recognised by length alone: 32000 samples, two seconds at 16 kHz. A real
        // utterance of exactly that length would also count as a warm-up and return an empty
        // result.
        const bool warmup = samples.size() == warmupSamples;
        platform::TranscriptionResult result;
        if (warmup) {
            if (script) {
                ++script->warmups;
                if (script->holdWarmup)
                    co_await qCoro(script.data(), &CoachRecognition::warmupReleased);
            }
            co_return QList<platform::TranscriptionResult>{result};
        }
        if (!script)
            throw MessageError(QStringLiteral("recognition script gone"));
        ++script->transcriptions;
        script->lastSamples = samples;
        if (script->holdTranscription)
            co_await qCoro(script.data(), &CoachRecognition::transcriptionReleased);
        // The script can be destroyed while the transcription waits for its release, so the
        // pointer is checked again after the await.
        if (!script)
            throw MessageError(QStringLiteral("recognition script gone"));
        if (script->transcriptionFailure)
            throw MessageError(*script->transcriptionFailure);
        result.text = script->text;
        // One segment spans the whole input, for example 24000 samples give an end of 1.5 seconds.
        result.segments.append({0, double(samples.size()) / 16000.0, result.text});
        co_return QList<platform::TranscriptionResult>{result};
    }
    void setNoticeHandler(std::function<void(const QString &)> handler) override
    {
        if (m_script)
            m_script->noticeHandlers.append(std::move(handler));
    }

private:
    QPointer<CoachRecognition> m_script;
};

class Engine : public platform::SpeechRecognitionEngine
{
public:
    explicit Engine(QPointer<CoachRecognition> script) : m_script(std::move(script)) {}
    QCoro::Task<QString> download(QString variant, QString folder, std::function<void(double)> progress,
                                  platform::CancelToken cancel) override
    {
        // The pointer is copied into the coroutine frame, so the checks after each co_await do not
        // read through the engine object.
        QPointer<CoachRecognition> script = m_script;
        if (!script)
            throw MessageError(QStringLiteral("recognition script gone"));
        if (script->missingProgram)
            throw MessageError(*script->missingProgram);
        script->downloads << variant;
        ++script->downloadsRunning;
        script->maxDownloadsRunning = std::max(script->maxDownloadsRunning, script->downloadsRunning);
        if (script->holdDownload) {
            // The ticket is the release count when waiting starts. Only releaseDownload() raises
            // that count, so the loop ends on a real release, on cancellation, or when the script
            // is gone.
            const int ticket = script->releases();
            // Cancelling emits downloadReleased to wake the pending await, and the connection is
            // dropped once waiting ends.
            const auto wake = cancel.onCancel(script.data(), [script] {
                if (script)
                    Q_EMIT script->downloadReleased();
            });
            while (script && script->releases() == ticket && !cancel.isCancelled())
                co_await qCoro(script.data(), &CoachRecognition::downloadReleased);
            QObject::disconnect(wake);
        }
        // The running count is lowered before any of the throws below, so maxDownloadsRunning and
        // downloadsRunning stay balanced on every exit path.
        if (script)
            --script->downloadsRunning;
        if (!script)
            throw MessageError(QStringLiteral("recognition script gone"));
        // Cancellation is checked before downloadFailure, so a cancelled download reports the
        // transfer's cancellation even when a failure is also scripted.
        if (cancel.isCancelled()) {
            ++script->cancelledDownloads;
            throw platform::TransportError(platform::TransportError::Kind::Cancelled,
                                           QStringLiteral("Operation canceled"));
        }
        if (script->downloadFailure)
            throw MessageError(*script->downloadFailure);
        if (progress && script->progressFromAnotherThread) {
            // The reporter thread is joined before the config is written, so every progress call
            // happens before the download returns.
            std::thread reporter([steps = script->progressSteps, progress] {
                for (double step : steps)
                    progress(step);
            });
            reporter.join();
        } else if (progress) {
            for (double step : script->progressSteps)
                progress(step);
        }
        writeConfig(folder);
        co_return folder;
    }
    QCoro::Task<std::shared_ptr<platform::RecognitionPipeline>> makePipeline(platform::PipelineConfig) override
    {
        QPointer<CoachRecognition> script = m_script;
        // Each held pipeline lowers the count once. A single releasePipelines() wakes every
        // pipeline waiting at that moment.
        if (script && script->pipelinesToHold > 0) {
            --script->pipelinesToHold;
            co_await qCoro(script.data(), &CoachRecognition::pipelinesReleased);
        }
        if (script)
            ++script->pipelines;
        co_return std::make_shared<Pipeline>(script);
    }
    QString label() const override { return QStringLiteral("Scripted"); }
    QCoro::Task<std::optional<QString>> unavailableReason() override
    {
        QPointer<CoachRecognition> script = m_script;
        if (script && script->holdCheck)
            co_await qCoro(script.data(), &CoachRecognition::checkReleased);
        // The answer is the scripted missingProgram, or none if the script is gone.
        co_return script ? script->missingProgram : std::nullopt;
    }

private:
    QPointer<CoachRecognition> m_script;
};

} // namespace

std::shared_ptr<platform::SpeechRecognitionEngine> CoachRecognition::engine()
{
    // The engine holds only a QPointer to this object, so once the script is destroyed it reads as
    // null instead of dangling.
    return std::make_shared<Engine>(QPointer<CoachRecognition>(this));
}

void installModelFiles(const QString &variant)
{
    const auto folder = WhisperTranscriber::modelFolder(variant);
    // If modelFolder gives no folder for the variant, nothing is written.
    if (folder)
        writeConfig(*folder);
}

} // namespace norvel::test
