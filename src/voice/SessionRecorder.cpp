#include "voice/SessionRecorder.h"

#include "platform/AacWriter.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Resampler.h"
#include "platform/SerialQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>

#include <QCoro/QCoroFuture>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

#include <sys/stat.h>

namespace norvel {

namespace {

QString temporaryPath(const QString &url)
{
    return url + QStringLiteral(".part");
}

void removeQuietly(const QString &path)
{
    QFile::remove(path);
}

// Writes a new file that only the user can read, never through a link left
// in its place. On failure it logs failureLine with the reason and leaves
// no file.
bool writePrivateNote(const QString &path, const QByteArray &content, const QString &failureLine)
{
    removeQuietly(path);
    QFile note(path);
    if (!note.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        !note.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        note.write(content) != content.size() || !note.flush()) {
        nlog(failureLine + note.errorString());
        note.close();
        removeQuietly(path);
        return false;
    }
    note.close();
    return true;
}

} // namespace

// Everything the queue's steps touch; only the queue's thread uses it.
struct SessionRecorder::State
{
    QString url;
    QString ownerUrl;
    QString owner;
    std::unique_ptr<platform::AacWriter> file;
    bool openFailed = false;
    // Set by the first finish or discard: the recording is over, later segments
    // are dropped and a later finish answers as the first did, so nothing can
    // re-create, truncate or delete a file that was handed out.
    bool closed = false;
    std::optional<qint64> closedResult;
    bool wroteAnySegment = false;
    qint64 writtenFrames = 0;
    std::map<double, std::unique_ptr<platform::Resampler>> converters;

    // A recorder dropped without finish or discard keeps what it wrote, as a
    // closed file under its real name, so a later launch finds and uploads it
    // instead of a temporary file that nothing ever looks at again.
    ~State()
    {
        if (!closed && file)
            close();
    }

    platform::AacWriter *openFileIfNeeded()
    {
        if (file)
            return file.get();
        if (openFailed)
            return nullptr;
        QString error;
        const QString folder = recordingsFolder();
        if (!platform::Paths::ensureDir(folder) || !QFileInfo(folder).isDir()) {
            error = QStringLiteral("klasör oluşturulamadı: ") + folder;
        } else {
            ::chmod(QFile::encodeName(folder).constData(), 0700);
            file = platform::AacWriter::create(temporaryPath(url), &error);
        }
        if (!file) {
            openFailed = true;
            nlog(QStringLiteral("[Agent.Recorder] dosya açılamadı: ") + error);
            return nullptr;
        }
        return file.get();
    }

    bool writeFrames(const float *data, size_t count)
    {
        if (count == 0)
            return true;
        QString error;
        if (!file->write(data, count, &error)) {
            nlog(QStringLiteral("[Agent.Recorder] yazma hatası: ") + error);
            return false;
        }
        writtenFrames += static_cast<qint64>(count);
        return true;
    }

    std::optional<std::vector<float>> resample(const std::vector<float> &samples, double inputRate)
    {
        if (inputRate == fileRate)
            return samples;
        auto it = converters.find(inputRate);
        if (it == converters.end()) {
            auto made = platform::Resampler::create(inputRate, fileRate, 1);
            if (!made)
                return std::nullopt;
            it = converters.emplace(inputRate, std::move(made)).first;
        }
        const size_t capacity = static_cast<size_t>(static_cast<double>(samples.size()) * (fileRate / inputRate)) + 1024;
        std::vector<float> out;
        QString error;
        if (!it->second->process(samples.data(), samples.size(), capacity, out, &error)) {
            nlog(QStringLiteral("[Agent.Recorder] yeniden örnekleme hatası: ") + error);
            return std::nullopt;
        }
        if (out.empty())
            return std::nullopt;
        return out;
    }

    void writeSegment(const std::vector<float> &samples, double inputRate)
    {
        if (closed || !openFileIfNeeded())
            return;
        if (wroteAnySegment) {
            const std::vector<float> silence(silenceFrames, 0.0f);
            writeFrames(silence.data(), silence.size());
        }
        const auto resampled = resample(samples, inputRate);
        if (!resampled) {
            nlog(QStringLiteral("[Agent.Recorder] segment dönüştürülemedi (%1 Hz) — atlandı").arg(inputRate, 0, 'f', 0));
            return;
        }
        float peak = 0;
        for (float v : *resampled)
            peak = std::max(peak, std::fabs(v));
        nlog(QStringLiteral("[Agent.Recorder] segment %1 Hz, %2s, tepe=%3%4")
                 .arg(inputRate, 0, 'f', 0)
                 .arg(static_cast<double>(samples.size()) / inputRate, 0, 'f', 2)
                 .arg(static_cast<double>(peak), 0, 'f', 4)
                 .arg(peak < 0.001f ? QStringLiteral("  ← SESSİZ") : QString()));
        writeFrames(resampled->data(), resampled->size());
        wroteAnySegment = true;
    }

    // Closes the file; the finished recording gets its real name, an empty one is deleted.
    std::optional<qint64> close()
    {
        if (closed)
            return closedResult;
        closed = true;
        closedResult = closeFile();
        return closedResult;
    }

    std::optional<qint64> closeFile()
    {
        const qint64 frames = writtenFrames;
        bool closedWell = true;
        if (file) {
            QString error;
            if (!file->close(&error)) {
                nlog(QStringLiteral("[Agent.Recorder] yazma hatası: ") + error);
                closedWell = false;
            }
            file.reset();
        }
        converters.clear();
        if (wroteAnySegment && frames > 0 && closedWell) {
            removeQuietly(url);
            // The owner note comes first: a finished file is never seen
            // without the account it belongs to.
            if (writeOwner() && QFile::rename(temporaryPath(url), url))
                return frames;
        }
        removeQuietly(temporaryPath(url));
        removeQuietly(url);
        removeQuietly(ownerUrl);
        return std::nullopt;
    }

    bool writeOwner()
    {
        removeQuietly(ownerUrl);
        if (owner.isEmpty())
            return true;
        return writePrivateNote(ownerUrl, owner.toUtf8(), QStringLiteral("[Agent.Recorder] sahip notu yazılamadı: "));
    }

    void discard()
    {
        closed = true;
        closedResult.reset();
        file.reset();
        converters.clear();
        removeQuietly(temporaryPath(url));
        removeQuietly(url);
        removeQuietly(ownerUrl);
    }
};

SessionRecorder::SessionRecorder(QUuid sessionId)
    : m_sessionId(sessionId),
      m_url(fileURL(sessionId)),
      m_state(std::make_shared<State>()),
      m_queue(std::make_shared<platform::SerialQueue>("norvel-recorder"))
{
    m_state->url = m_url;
    m_state->ownerUrl = ownerFileURL(sessionId);
}

SessionRecorder::~SessionRecorder()
{
    // Steps still queued hold the state weakly and do nothing once it is gone;
    // the queue's thread ends after them.
    m_state.reset();
    m_queue.reset();
}

QString SessionRecorder::recordingsFolder()
{
    return platform::Paths::applicationSupport() + QStringLiteral("/recordings");
}

QString SessionRecorder::fileURL(const QUuid &sessionId)
{
    return recordingsFolder() + QLatin1Char('/') + sessionId.toString(QUuid::WithoutBraces).toUpper()
           + QStringLiteral(".m4a");
}

QString SessionRecorder::ownerFileURL(const QUuid &sessionId)
{
    return recordingsFolder() + QLatin1Char('/') + sessionId.toString(QUuid::WithoutBraces).toUpper()
           + QStringLiteral(".owner");
}

QString SessionRecorder::notFoundNoteURL(const QUuid &sessionId)
{
    return recordingsFolder() + QLatin1Char('/') + sessionId.toString(QUuid::WithoutBraces).toUpper() +
           QStringLiteral(".notfound");
}

void SessionRecorder::setOwner(const QString &userId)
{
    std::weak_ptr<State> weak = m_state;
    m_queue->post([weak, userId] {
        if (auto state = weak.lock(); state && !state->closed)
            state->owner = userId;
    });
}

void SessionRecorder::append(std::vector<float> samples, double sampleRate)
{
    if (samples.empty() || !(sampleRate > 0) || !std::isfinite(sampleRate))
        return;
    std::weak_ptr<State> weak = m_state;
    m_queue->post([weak, samples = std::move(samples), sampleRate] {
        if (auto state = weak.lock())
            state->writeSegment(samples, sampleRate);
    });
}

QCoro::Task<std::optional<SessionRecorder::Finished>> SessionRecorder::finish()
{
    auto promise = std::make_shared<QPromise<std::optional<Finished>>>();
    QFuture<std::optional<Finished>> future = promise->future();
    promise->start();
    std::weak_ptr<State> weak = m_state;
    m_queue->post([weak, promise] {
        std::optional<Finished> result;
        if (auto state = weak.lock()) {
            if (auto frames = state->close())
                result = Finished{state->url, static_cast<qint64>(static_cast<double>(*frames) / fileRate * 1000.0)};
        }
        promise->addResult(result);
        promise->finish();
    });
    co_await future;
    co_return future.result();
}

std::optional<QString> SessionRecorder::finishSync()
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::optional<QString> result;
    std::shared_ptr<State> state = m_state; // held strongly
    m_queue->post([&, state] {
        std::optional<QString> r;
        if (state->close())
            r = state->url;
        std::lock_guard lock(m);
        result = r;
        done = true;
        cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    return result;
}

void SessionRecorder::discard()
{
    // Held strongly: the caller lets go of the recorder right after asking,
    // and a discard that never ran would leave the recording to be uploaded.
    std::shared_ptr<State> state = m_state;
    m_queue->post([state] { state->discard(); });
}

namespace {

// Regular files of the recordings folder named "<canonical UUID><suffix>".
std::vector<std::pair<QUuid, QString>> recordingFilesEndingWith(const QString &suffix)
{
    std::vector<std::pair<QUuid, QString>> out;
    QDir dir(SessionRecorder::recordingsFolder());
    if (!dir.exists())
        return out;
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                    QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (!name.endsWith(suffix, Qt::CaseSensitive))
            continue;
        const QString base = name.left(name.size() - suffix.size());
        // Only the canonical form of an identifier, and only a regular file:
        // a link named like a recording must not make us upload its target.
        if (base.size() != 36)
            continue;
        const QUuid id = QUuid::fromString(base);
        if (id.isNull() || entry.isSymLink() || !entry.isFile())
            continue;
        out.emplace_back(id, entry.absoluteFilePath());
    }
    return out;
}

} // namespace

std::vector<std::pair<QUuid, QString>> SessionRecorder::pendingRecordings()
{
    return recordingFilesEndingWith(QStringLiteral(".m4a"));
}

std::vector<std::pair<QUuid, QString>> SessionRecorder::unfinishedRecordings()
{
    return recordingFilesEndingWith(temporaryPath(QStringLiteral(".m4a")));
}

std::optional<QString> SessionRecorder::owner(const QUuid &sessionId)
{
    const QString path = ownerFileURL(sessionId);
    const QFileInfo info(path);
    if (!info.exists() || info.isSymLink() || !info.isFile())
        return std::nullopt;
    QFile note(path);
    // A user id is short; anything larger is not a note of ours.
    constexpr qint64 maxOwnerBytes = 4096;
    if (!note.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = note.read(maxOwnerBytes + 1);
    if (bytes.isEmpty() || bytes.size() > maxOwnerBytes)
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

bool SessionRecorder::hasOwnerNote(const QUuid &sessionId)
{
    const QFileInfo info(ownerFileURL(sessionId));
    return info.exists() || info.isSymLink();
}

bool SessionRecorder::noteSessionNotFound(const QUuid &sessionId)
{
    // The first answer's time is what the note says.
    if (sessionNotFoundSince(sessionId).isValid())
        return true;
    return writePrivateNote(notFoundNoteURL(sessionId), {},
                            QStringLiteral("[Agent.Recorder] oturum notu yazılamadı: "));
}

QDateTime SessionRecorder::sessionNotFoundSince(const QUuid &sessionId)
{
    const QFileInfo info(notFoundNoteURL(sessionId));
    if (!info.exists() || info.isSymLink() || !info.isFile())
        return {};
    return info.fileTime(QFileDevice::FileModificationTime).toUTC();
}

void SessionRecorder::removeRecording(const QUuid &sessionId)
{
    removeQuietly(fileURL(sessionId));
    removeQuietly(ownerFileURL(sessionId));
    removeQuietly(notFoundNoteURL(sessionId));
}

} // namespace norvel
