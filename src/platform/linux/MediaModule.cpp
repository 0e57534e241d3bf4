// The program's side of norvel-media: finding and opening the module, and the
// recording writer, audio file information and time stretch that forward to it.
#include "platform/MediaModule.h"

#include "platform/AacWriter.h"
#include "platform/AudioFileInfo.h"
#include "platform/Log.h"
#include "platform/TimeStretch.h"
#include "platform/linux/MediaModuleApi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvel::platform {
namespace {

constexpr size_t errorSize = 512;

// A module file opened at start, by the name it had then.
struct HeldFile
{
    QString path;
    int fd = -1;
};

struct Loader
{
    std::mutex mutex;
    bool tried = false;
    const NorvelMediaApi *api = nullptr;
    QString error;
    QString testFile;
    bool testing = false;
    bool held = false;
    std::vector<HeldFile> heldFiles;
    QStringList searchedAtStart;
};

Loader &loader()
{
    static Loader instance;
    return instance;
}

QString moduleError(const QString &reason)
{
    return QStringLiteral("ses modülü (%1) açılamadı: %2").arg(QString::fromLatin1(media::moduleFileName), reason);
}

// One candidate file, opened by the name openAs (the file itself, or a
// descriptor held on it); nullptr with *why set when it is no usable module.
const NorvelMediaApi *openFile(const QString &path, const QByteArray &openAs, QString *why)
{
    if (!QFileInfo::exists(QFile::decodeName(openAs))) {
        *why = QStringLiteral("bulunamadı");
        return nullptr;
    }
    // Resolved now, so a module whose FFmpeg is missing fails here with a
    // clear reason rather than at its first call. Never closed: its code may
    // run until the process ends.
    void *handle = ::dlopen(openAs.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *text = ::dlerror();
        *why = text ? QString::fromLocal8Bit(text) : QStringLiteral("yüklenemedi");
        return nullptr;
    }
    auto entry = reinterpret_cast<NorvelMediaEntry>(::dlsym(handle, media::entryName));
    const NorvelMediaApi *api = entry ? entry() : nullptr;
    if (!api || api->version != media::apiVersion || api->size < sizeof(NorvelMediaApi)) {
        *why = QStringLiteral("sürümü bu programa uymuyor: ") + path;
        return nullptr;
    }
    return api;
}

// With the loader's lock held; *failure is set when this call found the module unusable.
const NorvelMediaApi *apiLocked(Loader &l, QString *failure)
{
    if (!l.tried) {
        l.tried = true;
        // Each candidate as the path it is told by, and the name it is opened by.
        std::vector<std::pair<QString, QByteArray>> candidates;
        const QStringList paths = l.testing ? QStringList{l.testFile}
                                  : l.held  ? l.searchedAtStart
                                            : MediaModule::searchPaths();
        if (l.held && !l.testing) {
            for (const HeldFile &file : l.heldFiles)
                candidates.emplace_back(file.path, QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(file.fd));
        } else {
            for (const QString &path : paths)
                candidates.emplace_back(path, QFile::encodeName(path));
        }
        QString why = QStringLiteral("bulunamadı");
        for (const auto &[path, openAs] : candidates) {
            QString reason;
            l.api = openFile(path, openAs, &reason);
            if (l.api)
                break;
            // A file that is there but does not open says more than the ones that are not there.
            if (reason != QStringLiteral("bulunamadı") || why == QStringLiteral("bulunamadı"))
                why = reason;
        }
        // Opened or not, the held files have served: a loaded module stays mapped.
        for (const HeldFile &file : l.heldFiles)
            ::close(file.fd);
        l.heldFiles.clear();
        if (!l.api) {
            l.error = moduleError(why);
            nlog(QStringLiteral("[Media] ") + l.error + QStringLiteral(" — kayıt yazılmayacak, ses hızı değişmeyecek (aranan: ") +
                 paths.join(QStringLiteral(", ")) + QStringLiteral(")"));
            *failure = l.error;
        }
    }
    return l.api;
}

const NorvelMediaApi *api(QString *error)
{
    Loader &l = loader();
    QString failure;
    const NorvelMediaApi *found = nullptr;
    {
        std::scoped_lock lock(l.mutex);
        found = apiLocked(l, &failure);
        if (!found && error)
            *error = l.error;
    }
    // Outside the lock: a receiver on this thread may use the module again.
    if (!failure.isEmpty())
        Q_EMIT MediaModule::notifier().unavailable(failure);
    return found;
}

QString fromModule(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

namespace MediaModule {

Notifier &notifier()
{
    static Notifier instance;
    return instance;
}

void holdFromStart()
{
    Loader &l = loader();
    std::scoped_lock lock(l.mutex);
    if (l.held || l.tried)
        return;
    l.held = true;
    l.searchedAtStart = searchPaths();
    for (const QString &path : std::as_const(l.searchedAtStart)) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info = {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            continue;
        }
        l.heldFiles.push_back({path, fd});
    }
}

bool load(QString *error)
{
    return api(error) != nullptr;
}

QStringList searchPaths()
{
    const QString file = QString::fromLatin1(media::moduleFileName);
    const QString exeDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
    QStringList paths;
    if (exeDir.isEmpty())
        return paths;
    // The installed layout, then a program that carries the module beside it.
    paths << QDir::cleanPath(exeDir + QStringLiteral("/" NORVEL_MEDIA_RELATIVE_DIR "/") + file);
    paths << exeDir + QLatin1Char('/') + file;
    // A program run from the build folder it was built in (norvel, the tests,
    // the benchmarks) takes the module built there. Only then: an installed
    // program never reaches into a build folder.
    const QString buildDir = QFileInfo(QStringLiteral(NORVEL_BUILD_DIR)).canonicalFilePath();
    if (!buildDir.isEmpty() && QString(exeDir + QLatin1Char('/')).startsWith(buildDir + QLatin1Char('/')))
        paths << QStringLiteral(NORVEL_MEDIA_BUILD_DIR "/") + file;
    paths.removeDuplicates();
    return paths;
}

void useFileForTesting(const QString &path)
{
    Loader &l = loader();
    std::scoped_lock lock(l.mutex);
    l.tried = false;
    l.api = nullptr;
    l.error.clear();
    l.testing = !path.isEmpty();
    l.testFile = path;
}

} // namespace MediaModule

// AacWriter ------------------------------------------------------------------

struct AacWriter::Impl
{
    const NorvelMediaApi *api = nullptr;
    NorvelAacWriter *writer = nullptr;
    ~Impl()
    {
        if (writer)
            api->aacFree(writer);
    }
};

AacWriter::AacWriter(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

AacWriter::~AacWriter() = default;

std::unique_ptr<AacWriter> AacWriter::create(const QString &path, QString *error)
{
    const NorvelMediaApi *media = api(error);
    if (!media)
        return nullptr;
    char text[errorSize] = {};
    NorvelAacWriter *writer = media->aacOpen(QFile::encodeName(path).constData(), sampleRate, bitRate, text, sizeof text);
    if (!writer) {
        if (error)
            *error = fromModule(text);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->api = media;
    impl->writer = writer;
    return std::unique_ptr<AacWriter>(new AacWriter(std::move(impl)));
}

bool AacWriter::write(const float *samples, size_t count, QString *error)
{
    char text[errorSize] = {};
    if (m_impl->api->aacWrite(m_impl->writer, samples, count, text, sizeof text))
        return true;
    if (error)
        *error = fromModule(text);
    return false;
}

bool AacWriter::close(QString *error)
{
    char text[errorSize] = {};
    if (m_impl->api->aacClose(m_impl->writer, text, sizeof text))
        return true;
    if (error)
        *error = fromModule(text);
    return false;
}

// AudioFileInfo --------------------------------------------------------------

std::optional<AudioFileInfo> AudioFileInfo::read(const QString &path)
{
    const NorvelMediaApi *media = api(nullptr);
    if (!media)
        return std::nullopt;
    int64_t frames = 0;
    double rate = 0;
    if (!media->audioInfo(QFile::encodeName(path).constData(), &frames, &rate))
        return std::nullopt;
    return AudioFileInfo{qint64(frames), rate};
}

// TimeStretch ----------------------------------------------------------------

namespace {

class PassThrough final : public TimeStretch
{
public:
    double tempo() const override { return 1.0; }
    std::vector<float> process(const std::vector<float> &samples) override { return samples; }
    std::vector<float> flush() override { return {}; }
};

class ModuleStretch final : public TimeStretch
{
public:
    ModuleStretch(const NorvelMediaApi *api, NorvelStretch *stretch, double tempo)
        : m_api(api), m_stretch(stretch), m_tempo(tempo)
    {
    }
    ~ModuleStretch() override { m_api->stretchFree(m_stretch); }

    double tempo() const override { return m_tempo; }

    std::vector<float> process(const std::vector<float> &samples) override
    {
        const float *out = nullptr;
        const size_t n = m_api->stretchProcess(m_stretch, samples.data(), samples.size(), &out);
        return std::vector<float>(out, out + n);
    }

    std::vector<float> flush() override
    {
        const float *out = nullptr;
        const size_t n = m_api->stretchFlush(m_stretch, &out);
        return std::vector<float>(out, out + n);
    }

private:
    const NorvelMediaApi *m_api;
    NorvelStretch *m_stretch;
    double m_tempo;
};

} // namespace

std::unique_ptr<TimeStretch> TimeStretch::create(int sampleRate, double tempo, QString *error)
{
    if (sampleRate <= 0 || !(tempo >= 0.5 && tempo <= 100.0)) {
        if (error)
            *error = QStringLiteral("unsupported rate %1 Hz or tempo %2").arg(sampleRate).arg(tempo);
        return nullptr;
    }
    // The usual speed needs no filter, and so no module.
    if (tempo == 1.0)
        return std::make_unique<PassThrough>();
    const NorvelMediaApi *media = api(error);
    if (!media)
        return nullptr;
    char text[errorSize] = {};
    NorvelStretch *stretch = media->stretchOpen(sampleRate, tempo, text, sizeof text);
    if (!stretch) {
        if (error)
            *error = fromModule(text);
        return nullptr;
    }
    return std::make_unique<ModuleStretch>(media, stretch, tempo);
}

} // namespace norvel::platform
