#include "platform/linux/WhisperServerEngine.h"

#include "platform/Error.h"
#include "platform/Clock.h"
#include "platform/HttpTransport.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/linux/WhisperServerPipeline.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace norvel::platform {

namespace {

constexpr std::chrono::seconds kDownloadStallLimit{60};
constexpr std::chrono::milliseconds kRunCheckLimit{2500};
constexpr std::chrono::milliseconds kFailedRunRecheck{10000};
// How long the quit lets a run check and its callers end.
constexpr std::chrono::milliseconds kRunQuitWait{1000};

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

MessageError cannotRun(const QString &program)
{
    return MessageError(QStringLiteral("whisper-server bulundu (") + program
                        + QStringLiteral(") ama çalıştırılamıyor: dosyanın çalıştırma izni yok. \"chmod +x ") + program
                        + QStringLiteral("\" ile izin verin."));
}

// What one run of the program found.
struct KnownRun
{
    QString stamp; // what the file was when it ran
    std::optional<QString> failure;
    qint64 ranAtMs = 0;
};

// A run of the program under way; everyone who asks meanwhile waits for it.
struct RunInFlight
{
    SharedTask<std::optional<QString>> task;
    std::shared_ptr<qint64> group; // the process group it runs in, once started
};

// These are used on the main thread only, as the engine is.
QHash<QString, KnownRun> &knownRuns()
{
    static QHash<QString, KnownRun> runs;
    return runs;
}

QHash<QString, RunInFlight> &runsInFlight()
{
    static QHash<QString, RunInFlight> runs;
    return runs;
}

// Callers still waiting for a run; the quit lets them end.
int &runWaiters()
{
    static int waiters = 0;
    return waiters;
}

QString fileStamp(const QString &program)
{
    const QFileInfo info(program);
    return QString::number(info.size()) + QLatin1Char(' ') + QString::number(info.lastModified().toMSecsSinceEpoch());
}

// A wrapper script may leave children behind (a server it started whatever
// the arguments): the whole group goes, not only the program.
void endGroup(qint64 group)
{
    if (group > 0)
        ::kill(-pid_t(group), SIGKILL);
}

// At quit the runs under way are ended, and so are their callers, which
// would otherwise stay suspended for good once the event loop has stopped.
void endRunsForQuit()
{
    for (const RunInFlight &run : std::as_const(runsInFlight()))
        endGroup(*run.group);
    runEventLoopUntil([] { return runsInFlight().isEmpty() && runWaiters() == 0; }, int(kRunQuitWait.count()));
}

// A program that is there but cannot run (a default whisper.cpp build links
// its libraries from its build folder) would be found out only after a
// download of gigabytes: it is run once, briefly, when first found, while the
// main thread goes on. A run that takes longer than the bound proves nothing
// and counts as running.
QCoro::Task<std::optional<QString>> runCheck(QString program, QString stamp, std::shared_ptr<qint64> group)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments({QStringLiteral("--help")});
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    // Set once the program has ended or could not start.
    const CancelToken ended;
    QObject::connect(&process, &QProcess::finished, &process, [ended, group] {
        endGroup(*group);
        ended.cancel();
    });
    QObject::connect(&process, &QProcess::errorOccurred, &process, [ended](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            ended.cancel();
    });
    bool quitting = false;
    if (auto *app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, &process, [&quitting] {
            quitting = true;
            endRunsForQuit();
        });
    process.start();
    *group = process.processId();

    auto bounded = Clock::instance().sleepFor(kRunCheckLimit, ended);
    const bool overran = co_await std::move(bounded);
    if (overran && process.state() != QProcess::NotRunning) {
        endGroup(*group);
        process.waitForFinished(1000);
    }
    std::optional<QString> failure;
    if (process.error() == QProcess::FailedToStart) {
        failure = QStringLiteral("whisper-server (") + program + QStringLiteral(") çalıştırılamıyor: ")
                  + process.errorString() + QStringLiteral(".");
    } else if (!overran && !quitting
               && (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)) {
        const QList<QByteArray> lines = process.readAll().trimmed().split('\n');
        const QString lastLine = QString::fromLocal8Bit(lines.last().trimmed()).left(200);
        const QString detail = process.exitStatus() == QProcess::CrashExit
                                   ? QStringLiteral("çöktü")
                                   : QStringLiteral("çıkış kodu %1").arg(process.exitCode());
        failure = QStringLiteral("whisper-server (") + program + QStringLiteral(") çalışmıyor (") + detail
                  + (lastLine.isEmpty() ? QString() : QStringLiteral(": ") + lastLine)
                  + QStringLiteral("). README'deki gibi tek parça (BUILD_SHARED_LIBS=OFF) derleyip yeniden kurun.");
    }
    if (overran)
        nlog(QStringLiteral("[Agent.Whisper] whisper-server --help sınırında bitmedi; çalışıyor sayıldı: ") + program);
    // A run cut short by the quit proves nothing.
    if (!quitting)
        knownRuns().insert(program, KnownRun{stamp, failure, Clock::instance().monotonicMs()});
    if (const auto running = runsInFlight().constFind(program);
        running != runsInFlight().constEnd() && running->group == group)
        runsInFlight().remove(program);
    co_return failure;
}

// Why the program cannot run; none when it can. A success is kept for as
// long as the file is unchanged. A failure is kept for a while too: the
// onboarding poll asks every second, and a repair that leaves the file alone
// (its libraries installed) is still noticed soon after. A cancelled token
// ends the wait (CancelledError), not the run, which others may wait for.
QCoro::Task<std::optional<QString>> runFailure(QString program, CancelToken cancel)
{
    const QString stamp = fileStamp(program);
    const auto known = knownRuns().constFind(program);
    if (known != knownRuns().constEnd() && known->stamp == stamp
        && (!known->failure || Clock::instance().monotonicMs() - known->ranAtMs < kFailedRunRecheck.count()))
        co_return known->failure;

    auto running = runsInFlight().constFind(program);
    if (running == runsInFlight().constEnd()) {
        auto group = std::make_shared<qint64>(0);
        // Its own work: it ends by itself, whoever stops waiting for it.
        auto task = SharedTask<std::optional<QString>>::start(
            [program, stamp, group] { return runCheck(program, stamp, group); });
        // A program that could not even start is done with already.
        if (task.isFinished()) {
            auto result = task.result();
            co_return co_await std::move(result);
        }
        running = runsInFlight().insert(program, RunInFlight{task, group});
    }
    struct Waiting
    {
        Waiting() { ++runWaiters(); }
        ~Waiting() { --runWaiters(); }
    } waiting;
    auto result = running->task.result(std::move(cancel));
    co_return co_await std::move(result);
}

QString findServerProgram()
{
    const auto configured = Preferences::standard().stringValue(QLatin1String(WhisperServerEngine::serverPreference));
    if (configured && !configured->trimmed().isEmpty()) {
        const QFileInfo info(configured->trimmed());
        if (info.isAbsolute() && info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
        if (info.isAbsolute() && info.isFile())
            throw cannotRun(info.absoluteFilePath());
        throw MessageError(QStringLiteral("Konuşma tanıma sunucusu \"") + configured->trimmed()
                           + QStringLiteral("\" çalıştırılamıyor. \"norvel.whisper.server\" ayarına whisper-server "
                                            "programının tam yolunu yazın."));
    }
    // ~/.local/bin joins PATH only at the next login; a program put there
    // while the session runs is found too.
    QStringList places = qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    places.append(QDir(Paths::home()).filePath(QStringLiteral(".local/bin")));
    QString found = QStandardPaths::findExecutable(QStringLiteral("whisper-server"));
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(QStringLiteral("whisper-server"), {places.last()});
    if (!found.isEmpty())
        return found;
    // One there without the execute bit is not "not found".
    for (const QString &place : places) {
        const QFileInfo info(QDir(place).filePath(QStringLiteral("whisper-server")));
        if (info.isFile())
            throw cannotRun(info.absoluteFilePath());
    }
    throw MessageError(QStringLiteral("Konuşma tanıma için whisper.cpp'nin whisper-server programı gerekli, ama "
                                      "bulunamadı. README'deki gibi derleyip ~/.local/bin/whisper-server olarak "
                                      "kurun ya da tam yolunu \"norvel.whisper.server\" ayarına yazın."));
}

// The program, once it is known to run.
QCoro::Task<QString> serverProgram(CancelToken cancel)
{
    const QString program = findServerProgram();
    auto checking = runFailure(program, std::move(cancel));
    if (const std::optional<QString> failure = co_await std::move(checking))
        throw MessageError(*failure);
    co_return program;
}

} // namespace

WhisperServerEngine::WhisperServerEngine(QString hubOrigin, std::optional<qint64> modelBytes)
    : m_hubOrigin(std::move(hubOrigin)), m_modelBytes(modelBytes)
{
}

QCoro::Task<std::optional<QString>> WhisperServerEngine::unavailableReason()
{
    QString program;
    try {
        program = findServerProgram();
    } catch (const Error &e) {
        co_return e.errorDescription();
    }
    auto checking = runFailure(program, {});
    co_return co_await std::move(checking);
}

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

qint64 WhisperServerEngine::modelFileBytes(const QString &variant)
{
    if (variant == QLatin1String("large-v3_947MB"))
        return 1'080'000'000;
    if (variant == QLatin1String("large-v3_turbo"))
        return 3'095'000'000;
    if (variant == QLatin1String("large-v3-v20240930_turbo"))
        return 1'620'000'000;
    return 0;
}

namespace {

// The model folders a download of this process is filling, each with that
// download; used on the main thread only.
QHash<QString, SharedTask<void>> &downloadsInFlight()
{
    static QHash<QString, SharedTask<void>> downloads;
    return downloads;
}

// Below this much free space a failed write is taken for a full disk.
constexpr qint64 kNearlyFull = 1024 * 1024;

qint64 freeBytes(const QString &folder)
{
    std::error_code error;
    const auto space = std::filesystem::space(std::filesystem::path(folder.toStdString()), error);
    return error ? std::numeric_limits<qint64>::max() : qint64(space.available);
}

QString sizeText(qint64 bytes)
{
    if (bytes >= 1000LL * 1000 * 1000)
        return QString::number(double(bytes) / 1e9, 'f', 1) + QStringLiteral(" GB");
    return QString::number(std::max<qint64>(1, bytes / (1000 * 1000))) + QStringLiteral(" MB");
}

// What may be taken for a model file: the hub's files start with the magic
// of whisper.cpp's ggml format (the number 0x67676d6c, little-endian, that
// whisper.cpp checks before loading) and come within a fifth of their known
// size. A host that answers 200 with an error page is caught by both.
struct ModelShape
{
    qint64 expectedBytes = 0;
    qint64 fewestBytes() const { return expectedBytes - expectedBytes / 5; }
    qint64 mostBytes() const { return expectedBytes + expectedBytes / 5; }
};

// The partial model file. It takes no more than the model could have, which
// stops a body that runs on without end (a host that sends no length may).
class ModelSink : public QFile
{
public:
    ModelSink(const QString &path, qint64 mostBytes) : QFile(path), m_mostBytes(mostBytes) {}
    bool overran() const { return m_overran; }

protected:
    qint64 writeData(const char *data, qint64 length) override
    {
        if (m_written + length > m_mostBytes) {
            m_overran = true;
            return -1;
        }
        const qint64 written = QFile::writeData(data, length);
        if (written > 0)
            m_written += written;
        return written;
    }

private:
    qint64 m_mostBytes = 0;
    qint64 m_written = 0;
    bool m_overran = false;
};

bool hasModelMagic(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(4) == QByteArrayLiteral("lmgg");
}

MessageError notAModel()
{
    return MessageError(QStringLiteral("Model indirilemedi: gelen dosya bir whisper.cpp modeli değil."));
}

MessageError unexpectedSize(const ModelShape &shape)
{
    return MessageError(QStringLiteral("Model indirilemedi: gelen dosya beklenen boyutta değil (~")
                        + sizeText(shape.expectedBytes) + QStringLiteral(" olmalı)."));
}

bool isComplete(const QDir &folder, const QString &fileName)
{
    return QFileInfo(folder.filePath(QStringLiteral("config.json"))).isFile()
           && QFileInfo(folder.filePath(fileName)).isFile();
}

// Fetches the model file into a partial file of the folder and moves it into
// place; the marker goes last. The caller makes sure no other download of
// this process fills the same folder meanwhile.
QCoro::Task<void> fetchModel(QString url, QString variant, QString destinationFolder, QString fileName,
                             ModelShape shape, std::function<void(double)> progress, CancelToken cancel)
{
    const QDir folder(destinationFolder);
    // Whatever lies here is incomplete: the marker goes first, so a failure
    // below can never leave a folder that looks complete.
    QFile::remove(folder.filePath(QStringLiteral("config.json")));

    const QString partialPath = folder.filePath(partialName(fileName));
    // Locked while it writes, so that the sweep or the download of another
    // Norvel on the same home (shared between machines) leaves the file
    // alone; the lock goes with the file's closing. Taken before the file is
    // emptied: one that another program holds keeps what it wrote.
    const int fd = ::open(QFile::encodeName(partialPath).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        throw MessageError(QStringLiteral("Model dosyası yazılamıyor: ") + QString::fromLocal8Bit(std::strerror(errno)));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        throw MessageError(QStringLiteral("Model başka bir programda indiriliyor; bitince modeli yeniden seç."));
    }
    auto sink = std::make_unique<ModelSink>(partialPath, shape.mostBytes());
    if (::ftruncate(fd, 0) != 0 || !sink->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        throw MessageError(QStringLiteral("Model dosyası yazılamıyor: ") + reason);
    }

    HttpRequest request;
    request.url = QUrl(url);
    request.timeout = kDownloadStallLimit;
    request.cancel = cancel;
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
    // Set when the transfer or the writing broke off: a full disk is one cause.
    bool brokeOff = false;
    try {
        HttpResponse answer;
        try {
            auto fetching = HttpTransport::download(request, sink.get(), onProgress);
            answer = co_await std::move(fetching);
        } catch (const TransportError &) {
            if (sink->overran() && !cancel.isCancelled())
                throw unexpectedSize(shape);
            brokeOff = true;
            throw;
        }
        if (answer.status < 200 || answer.status > 299)
            throw MessageError(QStringLiteral("Model indirilemedi: sunucu HTTP %1 döndürdü.").arg(answer.status));
        if (!sink->flush()) {
            brokeOff = true;
            throw MessageError(QStringLiteral("Model dosyası yazılamadı: ") + sink->errorString());
        }
        if (*expected >= 0 && sink->size() != *expected)
            throw MessageError(QStringLiteral("Model indirmesi yarım kaldı."));
        if (sink->size() == 0)
            throw MessageError(QStringLiteral("Model indirilemedi: boş dosya geldi."));
        if (!hasModelMagic(partialPath))
            throw notAModel();
        if (sink->size() < shape.fewestBytes() || sink->size() > shape.mostBytes())
            throw unexpectedSize(shape);
        sink->close();
        // One step, so the folder never lacks a model file it had; what it
        // replaces can only be a leftover of an unfinished earlier download,
        // since this one runs alone and the folder had no marker.
        const QString finalPath = folder.filePath(fileName);
        std::error_code error;
        std::filesystem::rename(partialPath.toStdString(), finalPath.toStdString(), error);
        if (error)
            throw MessageError(QStringLiteral("Model dosyası yerine taşınamadı: ") + finalPath);
        writeMarker(destinationFolder, variant, fileName);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A full disk reads as a write error of unknown cause: it is said
        // plainly, with what the model needs, judged while the partial file
        // still fills the disk.
        const qint64 remaining = *expected >= 0 ? *expected - sink->size() : kNearlyFull;
        const bool diskFull = brokeOff && freeBytes(destinationFolder) < std::max(remaining, kNearlyFull);
        sink->close();
        QFile::remove(partialPath);
        if (diskFull)
            throw MessageError(*expected > 0 ? QStringLiteral("Disk doldu; model indirilemedi. Bu model için ~")
                                                   + sizeText(*expected)
                                                   + QStringLiteral(" boş yer gerekli: yer açıp modeli yeniden seç.")
                                             : QStringLiteral("Disk doldu; model indirilemedi. Yer açıp modeli "
                                                              "yeniden seç."));
        std::rethrow_exception(failure);
    }
}

} // namespace

QCoro::Task<QString> WhisperServerEngine::download(QString variant, QString destinationFolder,
                                                   std::function<void(double)> progress, CancelToken cancel)
{
    const QString fileName = modelFileName(variant);
    if (fileName.isEmpty())
        throw MessageError(QStringLiteral("Bilinmeyen konuşma modeli: ") + variant);
    // Gigabytes of model are of no use without the program that runs them:
    // its absence is reported before anything is downloaded.
    auto checking = serverProgram(cancel);
    co_await std::move(checking);
    if (!Paths::ensureDir(destinationFolder))
        throw MessageError(QStringLiteral("Model klasörü oluşturulamadı: ") + destinationFolder);
    const QString key = QFileInfo(destinationFolder).canonicalFilePath();
    const QDir folder(destinationFolder);

    // One download per model folder at a time: two would share the partial
    // file, and the later one would take the earlier one's model away. A
    // later call waits for the earlier download and uses what it left.
    for (;;) {
        const auto running = downloadsInFlight().constFind(key);
        if (running == downloadsInFlight().constEnd() || running->isFinished())
            break;
        const SharedTask<void> earlier = *running;
        try {
            auto waiting = earlier.result();
            co_await std::move(waiting);
        } catch (...) {
            // Its failure is its own caller's; this one tries afresh below.
        }
        if (cancel.isCancelled())
            throw CancelledError();
    }
    if (isComplete(folder, fileName)) {
        if (progress)
            progress(1.0);
        co_return destinationFolder;
    }

    const QString url = m_hubOrigin + QStringLiteral("/") + QLatin1String(modelRepository)
                        + QStringLiteral("/resolve/main/") + fileName;
    const ModelShape shape{m_modelBytes.value_or(modelFileBytes(variant))};
    const auto task = SharedTask<void>::start([url, variant, destinationFolder, fileName, shape, progress, cancel] {
        return fetchModel(url, variant, destinationFolder, fileName, shape, progress, cancel);
    });
    downloadsInFlight().insert(key, task);
    std::exception_ptr failure;
    try {
        auto waiting = task.result();
        co_await std::move(waiting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (downloadsInFlight().value(key) == task)
        downloadsInFlight().remove(key);
    if (failure)
        std::rethrow_exception(failure);
    co_return destinationFolder;
}

void WhisperServerEngine::removeLeftovers(const QString &variant, const QString &folder)
{
    const QString fileName = modelFileName(variant);
    const QString key = QFileInfo(folder).canonicalFilePath();
    if (fileName.isEmpty() || key.isEmpty())
        return;
    // A partial file a running download writes is that download's.
    const auto running = downloadsInFlight().constFind(key);
    if (running != downloadsInFlight().constEnd() && !running->isFinished())
        return;
    const QString partial = QDir(folder).filePath(partialName(fileName));
    if (!QFileInfo(partial).isFile())
        return;
    // Another program may still be writing it: a download of another Norvel
    // on the same home holds its lock on it, a browser that downloads into
    // the folder holds none but keeps writing.
    // Opened for writing: on an NFS home flock() is a whole-file fcntl()
    // lock, which an exclusive lock takes only through such a descriptor.
    // Only "would block" means a holder; a file system without locks cannot
    // say, and the file's age decides. Held until the file is gone, so that
    // a download starting meanwhile does not write into a removed file.
    const int fd = ::open(QFile::encodeName(partial).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    const auto closing = qScopeGuard([fd] {
        if (fd >= 0)
            ::close(fd);
    });
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        nlog(QStringLiteral("[Agent.Whisper] yarım indirme başka bir programda sürüyor — silinmedi: ") + partial);
        return;
    }
    // File times come from the system's clock, not the program's.
    const qint64 idleMs = QFileInfo(partial).lastModified().msecsTo(QDateTime::currentDateTime());
    if (idleMs < std::chrono::duration_cast<std::chrono::milliseconds>(kDownloadStallLimit).count()) {
        nlog(QStringLiteral("[Agent.Whisper] yarım indirme az önce yazılmış — silinmedi: ") + partial);
        return;
    }
    if (QFile::remove(partial))
        nlog(QStringLiteral("[Agent.Whisper] yarım kalmış indirme silindi: ") + partial);
    else
        nlog(QStringLiteral("[Agent.Whisper] yarım kalmış indirme silinemedi: ") + partial);
}

QCoro::Task<std::shared_ptr<RecognitionPipeline>> WhisperServerEngine::makePipeline(PipelineConfig config)
{
    const QString fileName = modelFileName(config.model);
    if (fileName.isEmpty())
        throw MessageError(QStringLiteral("Bilinmeyen konuşma modeli: ") + config.model);
    const QString modelPath = QDir(config.modelFolder).filePath(fileName);
    if (!QFileInfo(modelPath).isFile())
        throw MessageError(QStringLiteral("Model dosyası bulunamadı: ") + modelPath);
    auto checking = serverProgram(config.cancel);
    const QString program = co_await std::move(checking);
    auto pipeline = std::make_shared<WhisperServerPipeline>(program, modelPath);
    auto starting = pipeline->start(config.cancel);
    co_await std::move(starting);
    co_return std::shared_ptr<RecognitionPipeline>(pipeline);
}

} // namespace norvel::platform

