#include "MicRecognitionScript.h"

#include "platform/Error.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>

namespace norvel::test {

namespace {

class Pipeline : public platform::RecognitionPipeline
{
public:
    explicit Pipeline(std::shared_ptr<MicRecognitionScript> s) : m_script(std::move(s)) {}
    std::shared_ptr<const platform::RecognitionTokenizer> tokenizer() const override { return nullptr; }
    QCoro::Task<platform::LanguageDetection> detectLanguage(std::vector<float>, platform::CancelToken) override
    {
        co_return platform::LanguageDetection{QStringLiteral("tr"), {{QStringLiteral("tr"), 1.0f}}};
    }
    QCoro::Task<QList<platform::TranscriptionResult>>
    transcribe(std::vector<float> samples, std::optional<platform::DecodingOptions>, platform::CancelToken) override
    {
        auto script = m_script;
        // Warm-up runs are not counted.
        const bool warmup = samples.size() == 32000;
        if (!warmup) {
            ++script->calls;
            script->lastSamples = samples;
            if (script->hold)
                co_await qCoro(script.get(), &MicRecognitionScript::released);
        }
        if (warmup && script->holdWarmup)
            co_await qCoro(script.get(), &MicRecognitionScript::released);
        if (!warmup && script->fail)
            throw MessageError(QStringLiteral("scripted failure"));
        platform::TranscriptionResult r;
        r.text = warmup ? QString() : script->text;
        r.segments.append({0, static_cast<double>(samples.size()) / 16000.0, r.text});
        co_return QList<platform::TranscriptionResult>{r};
    }

private:
    std::shared_ptr<MicRecognitionScript> m_script;
};

class Engine : public platform::SpeechRecognitionEngine
{
public:
    explicit Engine(std::shared_ptr<MicRecognitionScript> s) : m_script(std::move(s)) {}
    QCoro::Task<QString> download(QString, QString folder, std::function<void(double)>, platform::CancelToken) override
    {
        QDir().mkpath(folder);
        QFile f(folder + QStringLiteral("/config.json"));
        f.open(QIODevice::WriteOnly);
        f.write("{}");
        co_return folder;
    }
    QCoro::Task<std::shared_ptr<platform::RecognitionPipeline>> makePipeline(platform::PipelineConfig) override
    {
        co_return std::make_shared<Pipeline>(m_script);
    }
    QString label() const override { return QStringLiteral("scripted"); }

private:
    std::shared_ptr<MicRecognitionScript> m_script;
};

} // namespace

std::shared_ptr<platform::SpeechRecognitionEngine> makeMicRecognitionEngine(std::shared_ptr<MicRecognitionScript> script)
{
    return std::make_shared<Engine>(std::move(script));
}

} // namespace norvel::test
