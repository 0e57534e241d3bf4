#pragma once

#include "platform/SpeechRecognitionEngine.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norvel::test {

// A point where scripted work waits until the test lets it go.
class Gate : public QObject
{
    Q_OBJECT
public:
    void open();
    bool isOpen() const { return m_open; }
    QCoro::Task<void> pass();

Q_SIGNALS:
    void opened();

private:
    bool m_open = false;
};

struct ScriptedTokenizer : platform::RecognitionTokenizer
{
    QList<int> ids;
    int special = 50257;
    mutable QStringList encoded;
    QList<int> encode(const QString &text) const override
    {
        encoded.append(text);
        return ids;
    }
    int specialTokenBegin() const override { return special; }
};

// One scripted answer of a transcription: its results, or a failure.
struct ScriptedTranscription
{
    QList<platform::TranscriptionResult> results;
    std::optional<QString> failure;
};

// Everything a test scripts and observes, shared by the engine and its pipelines.
struct RecognitionScript
{
    // download
    QList<double> progressSteps{0.25, 0.5, 1.0};
    std::optional<QString> downloadFailure;
    bool downloadWritesFiles = true;
    std::shared_ptr<Gate> downloadGate;
    // The transfer had ended when the cancel came: the download succeeds.
    bool downloadOutrunsCancel = false;
    QStringList downloads; // variants, in order
    // pipeline creation: failures used up one per call, then success
    std::deque<QString> pipelineFailures;
    std::shared_ptr<Gate> pipelineGate;
    QList<platform::PipelineConfig> pipelines;
    // pipelines
    std::shared_ptr<ScriptedTokenizer> tokenizer;
    std::optional<QString> detected; // none: detection fails
    std::deque<ScriptedTranscription> transcriptions; // empty: an empty result
    std::shared_ptr<Gate> warmupGate; // holds transcriptions without options
    QList<std::optional<platform::DecodingOptions>> transcribeCalls;
    int warmupsStarted = 0;
    int detectCalls = 0;
};

class ScriptedRecognitionEngine : public platform::SpeechRecognitionEngine
{
public:
    explicit ScriptedRecognitionEngine(std::shared_ptr<RecognitionScript> script) : m_script(std::move(script)) {}

    QCoro::Task<QString> download(QString variant, QString destinationFolder, std::function<void(double)> progress,
                                  platform::CancelToken cancel) override;
    QCoro::Task<std::shared_ptr<platform::RecognitionPipeline>> makePipeline(platform::PipelineConfig config) override;
    QString label() const override { return QStringLiteral("Scripted"); }

private:
    std::shared_ptr<RecognitionScript> m_script;
};

// Writes a file of the given size below the Documents folder's model tree.
void writeModelFile(const QString &folder, const QString &name, qint64 size);

} // namespace norvel::test
