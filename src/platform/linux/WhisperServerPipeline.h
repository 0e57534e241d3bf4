#pragma once

#include "platform/Async.h"
#include "platform/SpeechRecognitionEngine.h"
#include "platform/linux/LoopbackListener.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QProcess;

namespace norvel::platform {

// One running whisper.cpp server with one model, reached over HTTP on
// 127.0.0.1. The process ends with the pipeline and with the program. When it
// dies, the call in flight fails and the next call starts it again.
// The server answers every local user, and any of them can have it load
// another model (/load): a model load that is not the start's own, seen in the
// server's output (read before any answer is used), ends every call to it
// without an answer and the server, which is started again on the chosen
// model; the notice handler then says so.
class WhisperServerPipeline : public RecognitionPipeline,
                              public std::enable_shared_from_this<WhisperServerPipeline>
{
public:
    WhisperServerPipeline(QString program, QString modelPath);
    ~WhisperServerPipeline() override;

    // Starts the server and waits until it answers. Cancelling the token
    // meanwhile ends the server at once and the call with CancelledError.
    QCoro::Task<void> start(CancelToken cancel = {});

    std::shared_ptr<const RecognitionTokenizer> tokenizer() const override { return nullptr; }
    QCoro::Task<LanguageDetection> detectLanguage(std::vector<float> samples, CancelToken cancel) override;
    QCoro::Task<QList<TranscriptionResult>>
    transcribe(std::vector<float> samples, std::optional<DecodingOptions> options, CancelToken cancel) override;
    void setNoticeHandler(std::function<void(const QString &)> handler) override { m_notice = std::move(handler); }

    // The server's process id, 0 when it does not run (tests).
    qint64 processId() const;

    // "turkish" → "tr"; a known code passes as it is; anything else gives "".
    static QString languageCode(const QString &nameOrCode);
    // 16-bit PCM mono WAV at 16 kHz.
    static QByteArray wavFile(const std::vector<float> &samples);

private:
    struct Field
    {
        QByteArray name;
        QByteArray value;
        bool isFile = false;
    };

    // One start of the server: what its output said, and the calls sent to it.
    struct Run
    {
        CancelToken calls; // cancelled once another program drove it: its calls end unanswered
        int modelLoads = 0;
        bool ready = false;
        bool drivenByAnother = false;
        QByteArray partialLine;
        bool skipRestOfLine = false;
    };

    QCoro::Task<void> ensureRunning(CancelToken cancel = {});
    QCoro::Task<void> launch(CancelToken cancel, int attempt = 1);
    QCoro::Task<QByteArray> inference(QList<Field> fields, CancelToken cancel);
    bool isRunning() const;
    void stopProcess();
    void readOutput(const std::shared_ptr<Run> &run, const QByteArray &chunk);
    void readOutputLine(const std::shared_ptr<Run> &run, const QByteArray &line);
    // Reads what the server has written so far, before its answer is used.
    void readPendingOutput();
    void dropDrivenServer(const std::shared_ptr<Run> &run, const QByteArray &line);
    QCoro::Task<void> restartAfterTakeover();
    // Who listens on the server's port, looked at again once an exiting
    // server has ended.
    QCoro::Task<LoopbackListener> listenerOnPort();

    QString m_program;
    QString m_modelPath;
    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<QObject> m_context; // receives the process's and the application's signals
    quint16 m_port = 0;
    bool m_ready = false;
    QByteArray m_outputTail;
    std::optional<SharedTask<void>> m_starting;
    std::shared_ptr<Run> m_run;
    std::function<void(const QString &)> m_notice;
    // Cancelled at the quit: no restart after it.
    CancelToken m_quit;
};

} // namespace norvel::platform
