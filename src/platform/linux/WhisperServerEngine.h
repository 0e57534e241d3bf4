#pragma once

#include "platform/SpeechRecognitionEngine.h"

#include <QString>

#include <optional>

namespace norvel::platform {

// The real recognition engine: model files come from the public model hub over
// HTTPS; recognition runs in the whisper.cpp server program ("whisper-server",
// found on PATH, in ~/.local/bin or at the path in the preference
// "norvel.whisper.server"),
// started per pipeline on 127.0.0.1 and spoken to over HTTP.
class WhisperServerEngine : public SpeechRecognitionEngine
{
public:
    static constexpr const char *defaultHubOrigin = "https://huggingface.co";
    static constexpr const char *serverPreference = "norvel.whisper.server";

    // hubOrigin: tests pass a loopback server; modelBytes: the size of their
    // small model files, in place of the hub's.
    explicit WhisperServerEngine(QString hubOrigin = QString::fromLatin1(defaultHubOrigin),
                                 std::optional<qint64> modelBytes = std::nullopt);

    QCoro::Task<QString> download(QString variant, QString destinationFolder, std::function<void(double)> progress,
                                  CancelToken cancel) override;
    QCoro::Task<std::shared_ptr<RecognitionPipeline>> makePipeline(PipelineConfig config) override;
    void removeLeftovers(const QString &variant, const QString &folder) override;
    QString label() const override { return QStringLiteral("whisper.cpp"); }
    QCoro::Task<std::optional<QString>> unavailableReason() override;

    // The hub's ggml file for a catalogue variant; empty for any other text.
    static QString modelFileName(const QString &variant);
    // About the size of that file on the hub; 0 for any other text.
    static qint64 modelFileBytes(const QString &variant);

private:
    QString m_hubOrigin;
    std::optional<qint64> m_modelBytes;
};

} // namespace norvel::platform
