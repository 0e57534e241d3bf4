#include "platform/linux/WhisperServerEngine.h"

#include "platform/Error.h"
#include "platform/HttpTransport.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/linux/WhisperServerPipeline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <nlohmann/json.hpp>

namespace norvel::platform {

namespace {

constexpr std::chrono::seconds kDownloadStallLimit{60};

QString partialName(const QString &fileName)
{
    return fileName + QStringLiteral(".part");
}

// The marker that says the folder holds a complete model; written last.
void writeMarker(const QString &folder, const QString &variant, const QString &fileName)
{
    nlohmann::ordered_json json;
    json["variant"] = variant.toStdString();
    json["model_file"] = fileName.toStdString();
    QSaveFile marker(QDir(folder).filePath(QStringLiteral("config.json")));
    const std::string text = json.dump(2) + "\n";
    if (!marker.open(QIODevice::WriteOnly) || marker.write(text.data(), qint64(text.size())) != qint64(text.size())
        || !marker.commit())
        throw MessageError(QStringLiteral("Model klasörüne yazılamadı: ") + marker.errorString());
}

QString serverProgram()
{
    const auto configured = Preferences::standard().stringValue(QLatin1String(WhisperServerEngine::serverPreference));
    if (configured && !configured->trimmed().isEmpty()) {
        const QFileInfo info(configured->trimmed());
        if (info.isAbsolute() && info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
        throw MessageError(QStringLiteral("Konuşma tanıma sunucusu \"") + configured->trimmed()
                           + QStringLiteral("\" çalıştırılamıyor. \"norvel.whisper.server\" ayarına whisper-server "
                                            "programının tam yolunu yazın."));
    }
    const QString found = QStandardPaths::findExecutable(QStringLiteral("whisper-server"));
    if (found.isEmpty())
        throw MessageError(QStringLiteral("Konuşma tanıma için whisper.cpp'nin whisper-server programı gerekli, ama "
                                          "bulunamadı. Programı kurun (PATH üzerinde olsun) ya da tam yolunu "
                                          "\"norvel.whisper.server\" ayarına yazın."));
    return found;
}

} // namespace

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

QCoro::Task<QString> WhisperServerEngine::download(QString variant, QString destinationFolder,
                                                   std::function<void(double)> progress)
{
    const QString fileName = modelFileName(variant);
    if (fileName.isEmpty())
        throw MessageError(QStringLiteral("Bilinmeyen konuşma modeli: ") + variant);
    if (!Paths::ensureDir(destinationFolder))
        throw MessageError(QStringLiteral("Model klasörü oluşturulamadı: ") + destinationFolder);
    const QDir folder(destinationFolder);
    // Whatever lies here is incomplete: the marker goes first, so a failure
    // below can never leave a folder that looks complete.
    QFile::remove(folder.filePath(QStringLiteral("config.json")));

    const QString partialPath = folder.filePath(partialName(fileName));
    auto sink = std::make_unique<QFile>(partialPath);
    if (!sink->open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw MessageError(QStringLiteral("Model dosyası yazılamıyor: ") + sink->errorString());

    HttpRequest request;
    request.url = QUrl(m_hubOrigin + QStringLiteral("/") + QLatin1String(modelRepository)
                       + QStringLiteral("/resolve/main/") + fileName);
    request.timeout = kDownloadStallLimit;
    // The hub hands large files to its content network on another host; the
    // request carries no credentials, so following it there is safe.
    request.followRedirectsAcrossOrigins = true;
    auto expected = std::make_shared<qint64>(-1);
    auto onProgress = [progress, expected](qint64 received, qint64 total) {
        if (total > 0) {
            *expected = total;
            if (progress)
                progress(double(received) / double(total));
        }
    };

    std::exception_ptr failure;
    try {
        auto fetching = HttpTransport::download(request, sink.get(), onProgress);
        const HttpResponse answer = co_await std::move(fetching);
        if (answer.status < 200 || answer.status > 299)
            throw MessageError(QStringLiteral("Model indirilemedi: sunucu HTTP %1 döndürdü.").arg(answer.status));
        if (!sink->flush())
            throw MessageError(QStringLiteral("Model dosyası yazılamadı: ") + sink->errorString());
        if (*expected >= 0 && sink->size() != *expected)
            throw MessageError(QStringLiteral("Model indirmesi yarım kaldı."));
        if (sink->size() == 0)
            throw MessageError(QStringLiteral("Model indirilemedi: boş dosya geldi."));
        sink->close();
        const QString finalPath = folder.filePath(fileName);
        QFile::remove(finalPath);
        if (!QFile::rename(partialPath, finalPath))
            throw MessageError(QStringLiteral("Model dosyası yerine taşınamadı: ") + finalPath);
        writeMarker(destinationFolder, variant, fileName);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        sink->close();
        QFile::remove(partialPath);
        std::rethrow_exception(failure);
    }
    co_return destinationFolder;
}

QCoro::Task<std::shared_ptr<RecognitionPipeline>> WhisperServerEngine::makePipeline(PipelineConfig config)
{
    const QString fileName = modelFileName(config.model);
    if (fileName.isEmpty())
        throw MessageError(QStringLiteral("Bilinmeyen konuşma modeli: ") + config.model);
    const QString modelPath = QDir(config.modelFolder).filePath(fileName);
    if (!QFileInfo(modelPath).isFile())
        throw MessageError(QStringLiteral("Model dosyası bulunamadı: ") + modelPath);
    const QString program = serverProgram();
    auto pipeline = std::make_shared<WhisperServerPipeline>(program, modelPath);
    auto starting = pipeline->start();
    co_await std::move(starting);
    co_return std::shared_ptr<RecognitionPipeline>(pipeline);
}

} // namespace norvel::platform
