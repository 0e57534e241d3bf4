#include "platform/linux/WhisperServerEngine.h"

#include "platform/Error.h"

namespace norvel::platform {

WhisperServerEngine::WhisperServerEngine(QString hubOrigin) : m_hubOrigin(std::move(hubOrigin)) {}

QString WhisperServerEngine::modelFileName(const QString &variant)
{
    if (variant == QLatin1String("large-v3_947MB"))
        return QStringLiteral("ggml-large-v3-q5_0.bin");
    if (variant == QLatin1String("large-v3_turbo"))
        return QStringLiteral("ggml-large-v3.bin");
    if (variant == QLatin1String("large-v3-v20240930_turbo"))
        return QStringLiteral("ggml-large-v3-turbo.bin");
    return {};
}

QCoro::Task<QString> WhisperServerEngine::download(QString, QString, std::function<void(double)>)
{
    throw MessageError(QStringLiteral("not yet"));
    co_return QString();
}

QCoro::Task<std::shared_ptr<RecognitionPipeline>> WhisperServerEngine::makePipeline(PipelineConfig)
{
    throw MessageError(QStringLiteral("not yet"));
    co_return std::shared_ptr<RecognitionPipeline>();
}

} // namespace norvel::platform
