/*
 * A scripted speech-recognition engine for the coach panel tests. engine() hands out an Engine
 * that refers back to its PanelRecognition through a QPointer, so every download reads the
 * script's current fields. It records the variant, reports the progress steps, waits for
 * downloadReleased when held, and then either throws or writes the model files and returns the
 * folder. The pipeline it builds always detects English and returns one empty transcription.
 * writeModelFiles puts down the same files as a finished download.
 */
#include "PanelRecognition.h"

#include "platform/Error.h"
#include "voice/WhisperTranscriber.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QPointer>

namespace norvel::test {
namespace {

// Creates the folder and writes a 2-byte config.json ("{}") and a model.bin of the given number of
// zero bytes. A file that cannot be opened is skipped without any error.
void writeFiles(const QString &folder, int bytes)
{
    QDir().mkpath(folder);
    // These 2 bytes are why the tests add 2 to the expected installed sizes.
    QFile config(folder + QStringLiteral("/config.json"));
    if (config.open(QIODevice::WriteOnly))
        config.write("{}");
    // The weights file makes up the size, for example 4096 bytes for a default download.
    QFile weights(folder + QStringLiteral("/model.bin"));
    if (weights.open(QIODevice::WriteOnly))
        weights.write(QByteArray(bytes, '\0'));
}

// A recognition pipeline that returns fixed results and has no tokenizer.
class Pipeline : public platform::RecognitionPipeline
{
public:
    // No tokenizer is given, so nothing can be decoded into tokens here.
    std::shared_ptr<const platform::RecognitionTokenizer> tokenizer() const override { return nullptr; }
    QCoro::Task<platform::LanguageDetection> detectLanguage(std::vector<float>, platform::CancelToken) override
    {
        // Detection always reports English with full confidence, whatever audio it is given.
        co_return platform::LanguageDetection{QStringLiteral("en"), {{QStringLiteral("en"), 1.0f}}};
    }
    QCoro::Task<QList<platform::TranscriptionResult>>
    transcribe(std::vector<float>, std::optional<platform::DecodingOptions>, platform::CancelToken) override
    {
        // Always one result, left at its default values.
        co_return QList<platform::TranscriptionResult>{platform::TranscriptionResult{}};
    }
};

// Engine handed to the panel in place of a real one. All its behaviour comes from the
// PanelRecognition it points to.
class Engine : public platform::SpeechRecognitionEngine
{
public:
    // The QPointer becomes null if the script object is destroyed, which the download checks for.
    explicit Engine(QPointer<PanelRecognition> script) : m_script(std::move(script)) {}
    // Runs as a coroutine, so the exceptions below reach whoever awaits the task.
    QCoro::Task<QString> download(QString variant, QString folder, std::function<void(double)> progress,
                                  platform::CancelToken cancel) override
    {
        // A local copy is kept inside the coroutine frame, so the checks after the suspension read
        // a pointer that is still tracked.
        QPointer<PanelRecognition> script = m_script;
        if (!script)
            throw MessageError(QStringLiteral("recognition script gone"));
        script->downloads << variant;
        // All steps are reported at once, before any hold. A held download therefore shows the
        // last step.
        if (progress)
            for (double step : script->progressSteps)
                progress(step);
        // The coroutine suspends here until the test calls releaseDownload().
        if (script->holdDownload)
            co_await qCoro(script.data(), &PanelRecognition::downloadReleased);
        // Checked again after the wait, since the script may have been destroyed while the
        // download was held.
        if (!script)
            throw MessageError(QStringLiteral("recognition script gone"));
        // Cancellation is checked before the scripted failure, so a cancelled download throws
        // CancelledError even when a failure message is set.
        if (cancel.isCancelled())
            throw platform::CancelledError();
        // The message thrown is exactly the scripted text, which the tests then expect as the
        // loading note.
        if (script->downloadFailure)
            throw MessageError(*script->downloadFailure);
        // Success leaves files that WhisperTranscriber finds as an installed model, 4096 bytes of
        // weights plus config.json.
        writeFiles(folder, 4096);
        co_return folder;
    }
    // Each call builds a new Pipeline, whatever the configuration.
    QCoro::Task<std::shared_ptr<platform::RecognitionPipeline>> makePipeline(platform::PipelineConfig) override
    {
        co_return std::make_shared<Pipeline>();
    }
    // A fixed label for the scripted engine.
    QString label() const override { return QStringLiteral("Scripted"); }

private:
    QPointer<PanelRecognition> m_script;
};

} // namespace

// Each call makes a new Engine. All of them share this object's script fields and its recorded
// downloads.
std::shared_ptr<platform::SpeechRecognitionEngine> PanelRecognition::engine()
{
    // Wrapped in a QPointer so the engine can detect that this object has been destroyed.
    return std::make_shared<Engine>(QPointer<PanelRecognition>(this));
}

// Puts files down at the folder WhisperTranscriber gives for the variant, the same place a
// download writes to.
void writeModelFiles(const QString &variant, int bytes)
{
    // If the variant has no folder, nothing is written.
    if (const auto folder = WhisperTranscriber::modelFolder(variant))
        writeFiles(*folder, bytes);
}

} // namespace norvel::test
