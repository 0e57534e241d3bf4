#include "voice/ScriptedRecognitionEngine.h"

#include "platform/Error.h"

#include <QDir>
#include <QFile>

#include <QCoro/QCoroSignal>

namespace norvel::test {

void Gate::open()
{
    m_open = true;
    Q_EMIT opened();
}

QCoro::Task<void> Gate::pass()
{
    if (!m_open)
        co_await qCoro(this, &Gate::opened);
}

void writeModelFile(const QString &folder, const QString &name, qint64 size)
{
    QDir().mkpath(QFileInfo(QDir(folder).filePath(name)).absolutePath());
    QFile file(QDir(folder).filePath(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(size, 'x'));
}

namespace {

class ScriptedPipeline : public platform::RecognitionPipeline
{
public:
    explicit ScriptedPipeline(std::shared_ptr<RecognitionScript> script) : m_script(std::move(script)) {}

    std::shared_ptr<const platform::RecognitionTokenizer> tokenizer() const override { return m_script->tokenizer; }

    QCoro::Task<platform::LanguageDetection> detectLanguage(std::vector<float>, platform::CancelToken) override
    {
        const auto script = m_script;
        ++script->detectCalls;
        if (!script->detected)
            throw MessageError(QStringLiteral("detection failed"));
        co_return platform::LanguageDetection{*script->detected, {}};
    }

    QCoro::Task<QList<platform::TranscriptionResult>>
    transcribe(std::vector<float>, std::optional<platform::DecodingOptions> options, platform::CancelToken) override
    {
        const auto script = m_script;
        script->transcribeCalls.append(options);
        if (!options) {
            ++script->warmupsStarted;
            if (script->warmupGate) {
                auto passing = script->warmupGate->pass();
                co_await std::move(passing);
            }
            co_return QList<platform::TranscriptionResult>{};
        }
        if (script->transcriptions.empty())
            co_return QList<platform::TranscriptionResult>{};
        ScriptedTranscription next = script->transcriptions.front();
        script->transcriptions.pop_front();
        if (next.failure)
            throw MessageError(*next.failure);
        co_return next.results;
    }

private:
    std::shared_ptr<RecognitionScript> m_script;
};

} // namespace

QCoro::Task<QString> ScriptedRecognitionEngine::download(QString variant, QString destinationFolder,
                                                         std::function<void(double)> progress,
                                                         platform::CancelToken cancel)
{
    const auto script = m_script;
    script->downloads.append(variant);
    if (script->downloadGate) {
        auto passing = script->downloadGate->pass();
        co_await std::move(passing);
    }
    if (cancel.isCancelled() && !script->downloadOutrunsCancel)
        throw platform::CancelledError();
    if (script->downloadFailure)
        throw MessageError(*script->downloadFailure);
    for (double step : script->progressSteps)
        if (progress)
            progress(step);
    if (script->downloadWritesFiles) {
        writeModelFile(destinationFolder, QStringLiteral("model.bin"), 10);
        writeModelFile(destinationFolder, QStringLiteral("config.json"), 2);
    }
    co_return destinationFolder;
}

QCoro::Task<std::shared_ptr<platform::RecognitionPipeline>>
ScriptedRecognitionEngine::makePipeline(platform::PipelineConfig config)
{
    const auto script = m_script;
    script->pipelines.append(config);
    if (script->pipelineGate) {
        auto passing = script->pipelineGate->pass();
        co_await std::move(passing);
    }
    if (!script->pipelineFailures.empty()) {
        const QString failure = script->pipelineFailures.front();
        script->pipelineFailures.pop_front();
        throw MessageError(failure);
    }
    co_return std::make_shared<ScriptedPipeline>(script);
}

} // namespace norvel::test
