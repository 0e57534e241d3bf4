// The speech model's download from the (loopback) model hub while the user
// changes their mind: an abandoned download stops, one model folder is never
// filled by two downloads at once, a partial file is no model, and nothing is
// downloaded for a recogniser that cannot run.
#include "voice/WhisperTranscriber.h"

#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/linux/WhisperServerEngine.h"
#include "support/FakeWebService.h"
#include "support/ManualClock.h"
#include "support/TestUtil.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace norvel;
using norvel::platform::Preferences;
using norvel::platform::WhisperServerEngine;

// How the file system of the model folder takes flock(): the machine's own
// locks, or an NFS home's, where flock() is a whole-file fcntl() lock that
// an exclusive lock takes only through a descriptor open for writing, or
// one mounted without locks. This stand-in for the C library's flock()
// serves every call of this test program.
enum class Locks { local, nfs, none };
std::atomic<Locks> g_locks{Locks::local};

extern "C" int flock(int fd, int operation)
{
    switch (g_locks.load()) {
    case Locks::local:
        break;
    case Locks::nfs:
        if ((operation & LOCK_EX) && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
            errno = EBADF;
            return -1;
        }
        break;
    case Locks::none:
        errno = ENOLCK;
        return -1;
    }
    return int(::syscall(SYS_flock, fd, operation));
}

namespace {

const QString kSmall = QStringLiteral("large-v3_947MB");
const QString kModelFile = QStringLiteral("ggml-large-v3-q5_0.bin");
const QString kHubPath = QStringLiteral("/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-q5_0.bin");

// A file system of its own that fills up for real: a small tmpfs mounted in
// the mount namespace of a helper process and reached through its root.
class SmallDisk
{
public:
    explicit SmallDisk(const QString &size)
    {
        m_helper.setProcessChannelMode(QProcess::MergedChannels);
        m_helper.start(QStringLiteral("unshare"),
                       {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral("mount -t tmpfs -o size=%1 tmpfs \"$1\" && echo mounted && exec sleep 600").arg(size),
                        QStringLiteral("sh"), m_mountPoint.path()});
        if (!m_helper.waitForReadyRead(5000) || !m_helper.readAll().contains("mounted"))
            return;
        m_path = QStringLiteral("/proc/%1/root%2").arg(m_helper.processId()).arg(m_mountPoint.path());
    }
    ~SmallDisk()
    {
        m_helper.kill();
        m_helper.waitForFinished();
    }
    // Empty when no mount namespace could be made here.
    QString path() const { return m_path; }

private:
    QTemporaryDir m_mountPoint;
    QProcess m_helper;
    QString m_path;
};

class WhisperModelDownloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_control.isValid());
        m_env = std::make_unique<test::ScopedEnv>("FAKE_WHISPER_CONTROL", m_control.path().toUtf8());
        Preferences::standard().setString(QLatin1String(WhisperServerEngine::serverPreference),
                                          QStringLiteral(NORVEL_FAKE_WHISPER_SERVER));
        Preferences::standard().setString(QStringLiteral("norvel.whisper.model"), kSmall);
        folder = *WhisperTranscriber::modelFolder(kSmall);
        ASSERT_TRUE(hub.listen());
        hub.route("GET", kHubPath, test::FakeWebService::Answer{200, model, {}, 0, {}});
    }
    void TearDown() override
    {
        QDir(folder).removeRecursively();
        Preferences::standard().remove(QLatin1String(WhisperServerEngine::serverPreference));
        Preferences::standard().remove(QStringLiteral("norvel.whisper.model"));
    }

    // Makes a whisper-server of a shell script in place and chooses it: it
    // writes its pid to the file "pids" beside it, then runs body.
    static bool useServerProgram(const QTemporaryDir &place, const QByteArray &body)
    {
        const QString program = place.filePath(QStringLiteral("whisper-server"));
        QFile script(program);
        if (!script.open(QIODevice::WriteOnly)
            || script.write("#!/bin/sh\nPIDS='" + place.filePath(QStringLiteral("pids")).toUtf8()
                            + "'\necho $$ >> \"$PIDS\"\n" + body)
                   < 0)
            return false;
        script.close();
        if (!QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            return false;
        Preferences::standard().setString(QLatin1String(WhisperServerEngine::serverPreference), program);
        return true;
    }

    // An engine that takes files of about the given size (the model's by default) for the model.
    std::shared_ptr<WhisperServerEngine> engine(std::optional<qint64> modelBytes = std::nullopt) const
    {
        return std::make_shared<WhisperServerEngine>(hub.origin(), modelBytes.value_or(model.size()));
    }
    bool eventually(const std::function<bool()> &pred) { return test::waitUntil(pred, 10000); }
    int held() const { return hub.heldCount("GET", kHubPath); }
    // How often the fake whisper-server was started.
    int serverStarts() const
    {
        QFile log(m_control.filePath(QStringLiteral("starts.log")));
        if (!log.open(QIODevice::ReadOnly))
            return 0;
        return int(log.readAll().count('\n'));
    }
    QByteArray modelOnDisk() const
    {
        QFile file(QDir(folder).filePath(kModelFile));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A whisper.cpp model begins with the ggml magic.
    const QByteArray model = "lmgg" + QByteArray(256 * 1024 - 4, 'm');
    test::FakeWebService hub;
    QString folder;

private:
    QTemporaryDir m_control;
    std::unique_ptr<test::ScopedEnv> m_env;
};

} // namespace

// Unloading while the model downloads stops the transfer and starts no
// server; the next load downloads afresh, alone, and its model is whole.
TEST_F(WhisperModelDownloadTest, AnAbandonedDownloadStops)
{
    hub.hold("GET", kHubPath);
    WhisperTranscriber transcriber(engine());
    auto first = transcriber.preload();
    ASSERT_TRUE(eventually([&] { return held() == 1; }));
    // A partial download is no model: no size, nothing to pick by default.
    EXPECT_EQ(WhisperTranscriber::installedBytes(kSmall), std::nullopt);
    Preferences::standard().remove(QStringLiteral("norvel.whisper.model"));
    EXPECT_EQ(WhisperTranscriber::selectedModel(), std::nullopt);
    Preferences::standard().setString(QStringLiteral("norvel.whisper.model"), kSmall);

    transcriber.unload();
    ASSERT_TRUE(eventually([&] { return hub.cutOffCount() == 1; })) << "the transfer runs on";
    EXPECT_TRUE(test::awaitError(std::move(first)));

    auto second = transcriber.preload();
    ASSERT_TRUE(eventually([&] { return held() == 1; }));
    EXPECT_EQ(hub.requestCount(), 2);
    hub.release("GET", kHubPath);
    test::await(std::move(second));
    EXPECT_TRUE(transcriber.isReady());
    EXPECT_EQ(modelOnDisk(), model);
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("config.json"))));
    EXPECT_EQ(serverStarts(), 1);
}

// Two loads of one model (two transcribers, or a switch away and back) share
// one download: the later waits for it and finds the model in place, which
// it never removes.
TEST_F(WhisperModelDownloadTest, OneFolderIsFilledByOneDownloadAtATime)
{
    hub.hold("GET", kHubPath);
    auto a = engine();
    auto b = engine();
    auto first = a->download(kSmall, folder, {}, {});
    auto second = b->download(kSmall, folder, {}, {});
    ASSERT_TRUE(eventually([&] { return held() >= 1; }));
    test::spin(300);
    EXPECT_EQ(held(), 1) << "two downloads of one model at once";

    hub.release("GET", kHubPath);
    EXPECT_EQ(test::await(std::move(first)), folder);
    EXPECT_EQ(test::await(std::move(second)), folder);
    EXPECT_EQ(hub.requestCount(), 1);
    EXPECT_EQ(modelOnDisk(), model);
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("config.json"))));
    EXPECT_EQ(WhisperTranscriber::installedBytes(kSmall),
              model.size() + QFileInfo(QDir(folder).filePath(QStringLiteral("config.json"))).size());
}

// Without a whisper-server that runs, the engine says why before anything
// is loaded, the load fails with that reason, and not a byte of the model is
// fetched: whether the program is missing, there without the execute bit,
// or there but unable to start (a build that links libraries it cannot find).
TEST_F(WhisperModelDownloadTest, NoRunnableServerProgramNoDownload)
{
    QTemporaryDir place;
    const QString plain = place.filePath(QStringLiteral("whisper-server"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(NORVEL_FAKE_WHISPER_SERVER), plain));
    ASSERT_TRUE(QFile::setPermissions(plain, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString broken = place.filePath(QStringLiteral("broken/whisper-server"));
    QDir().mkpath(QFileInfo(broken).path());
    {
        QFile script(broken);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n"
                     "echo \"whisper-server: error while loading shared libraries: libwhisper.so.1: cannot open "
                     "shared object file: No such file or directory\" >&2\n"
                     "exit 127\n");
    }
    ASSERT_TRUE(QFile::setPermissions(broken, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QString chmodHint = QStringLiteral(") ama çalıştırılamıyor: dosyanın çalıştırma izni yok. \"chmod +x ");
    const struct
    {
        const char *what;
        QString preference; // empty: looked for on PATH
        QString path;
        QString reason;
    } rows[] = {
        {"missing", {}, QStringLiteral("/nonexistent"),
         QStringLiteral("Konuşma tanıma için whisper.cpp'nin whisper-server programı gerekli, ama bulunamadı. README'deki "
                        "gibi derleyip ~/.local/bin/whisper-server olarak kurun ya da tam yolunu "
                        "\"norvel.whisper.server\" ayarına yazın.")},
        {"on PATH without the execute bit", {}, place.path(),
         QStringLiteral("whisper-server bulundu (") + plain + chmodHint + plain + QStringLiteral("\" ile izin verin.")},
        {"named by the preference without the execute bit", plain, QStringLiteral("/nonexistent"),
         QStringLiteral("whisper-server bulundu (") + plain + chmodHint + plain + QStringLiteral("\" ile izin verin.")},
        {"cannot load its libraries", {}, QFileInfo(broken).path(),
         QStringLiteral("whisper-server (") + broken
             + QStringLiteral(") çalışmıyor (çıkış kodu 127: whisper-server: error while loading shared libraries: "
                              "libwhisper.so.1: cannot open shared object file: No such file or directory). "
                              "README'deki gibi tek parça (BUILD_SHARED_LIBS=OFF) derleyip yeniden kurun.")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.preference.isEmpty())
            Preferences::standard().remove(QLatin1String(WhisperServerEngine::serverPreference));
        else
            Preferences::standard().setString(QLatin1String(WhisperServerEngine::serverPreference), row.preference);
        test::ScopedEnv path("PATH", row.path.toUtf8());
        const auto engine = this->engine();
        EXPECT_EQ(test::await(engine->unavailableReason()).value_or(QStringLiteral("none")).toStdString(), row.reason.toStdString());
        WhisperTranscriber transcriber(engine);
        const auto error = test::awaitError(transcriber.preload());
        ASSERT_TRUE(error);
        EXPECT_EQ(describeException(error).toStdString(), row.reason.toStdString());
        EXPECT_EQ(transcriber.loadState(), WhisperTranscriber::LoadState::failed(row.reason));
    }
    EXPECT_EQ(hub.requestCount(), 0);

    // Once it runs, it is found without a restart.
    ASSERT_TRUE(QFile::setPermissions(plain, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    Preferences::standard().setString(QLatin1String(WhisperServerEngine::serverPreference), plain);
    EXPECT_EQ(test::await(engine()->unavailableReason()), std::nullopt);
}

// The onboarding poll asks every second whether dictation can start: a
// program that cannot run is not run again at every ask, yet a repair shows
// soon, and a new file at once.
TEST_F(WhisperModelDownloadTest, AServerThatCannotRunIsNotRunAtEveryAsk)
{
    test::ManualClock clock;
    QTemporaryDir place;
    const QString program = place.filePath(QStringLiteral("whisper-server"));
    const QString runs = place.filePath(QStringLiteral("runs"));
    const auto writeScript = [&](const QByteArray &body) {
        QFile::remove(program);
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho ran >> '" + runs.toUtf8() + "'\n" + body);
        script.close();
        ASSERT_TRUE(
            QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    };
    const auto runCount = [&] {
        QFile file(runs);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    };
    writeScript("echo 'error while loading shared libraries: libwhisper.so.1' >&2\nexit 127\n");
    Preferences::standard().setString(QLatin1String(WhisperServerEngine::serverPreference), program);
    const auto engine = this->engine();

    for (int ask = 0; ask < 5; ++ask) {
        ASSERT_TRUE(test::await(engine->unavailableReason()).has_value());
        clock.advanceMs(1000);
    }
    EXPECT_EQ(runCount(), 1);
    clock.advanceMs(6000);
    ASSERT_TRUE(test::await(engine->unavailableReason()).has_value());
    EXPECT_EQ(runCount(), 2);

    writeScript("exit 0\n");
    EXPECT_EQ(test::await(engine->unavailableReason()), std::nullopt);
    EXPECT_EQ(runCount(), 3);
    EXPECT_EQ(test::await(engine->unavailableReason()), std::nullopt);
    EXPECT_EQ(runCount(), 3);
}

// A quit (or a change of model) while the server program is being tried
// ends the load's wait for the check at once, without waiting for the
// program or the check's bound; the check itself is ended at its bound.
TEST_F(WhisperModelDownloadTest, AQuitDuringTheRunCheckEndsTheLoadAtOnce)
{
    test::ManualClock clock;
    QTemporaryDir place;
    const QString pids = place.filePath(QStringLiteral("pids"));
    ASSERT_TRUE(useServerProgram(place, "exec sleep 600\n"));
    WhisperTranscriber transcriber(engine());
    auto loading = transcriber.preload();
    ASSERT_TRUE(eventually([&] { return test::processIdsIn(pids).size() == 1; }));
    ASSERT_FALSE(loading.isReady());

    transcriber.stopLoadingForQuit();
    // The clock stands still: only the load's own token can end its wait.
    EXPECT_TRUE(eventually([&] { return loading.isReady(); }));
    EXPECT_TRUE(test::awaitError(std::move(loading)));
    EXPECT_EQ(hub.requestCount(), 0);

    clock.advanceMs(2500);
    for (qint64 pid : test::processIdsIn(pids))
        EXPECT_TRUE(eventually([&] { return !test::isLiveProcess(pid); })) << pid << " outlived the check";
}

// The run check of the server program goes on beside the main thread, however
// the program takes its --help: one that ignores it and stays up (a wrapper
// that starts a server whatever its arguments) is ended at the bound, and a
// child it started goes with it, at the bound or after the program's own end.
TEST_F(WhisperModelDownloadTest, TheRunCheckHoldsNoThreadAndLeavesNoProcess)
{
    const struct
    {
        const char *what;
        QByteArray body; // after the line that records the script's pid
        bool staysUp;
    } rows[] = {
        {"ignores --help and stays up", "exec sleep 600\n", true},
        {"a wrapper whose child would outlive it", "sleep 600 &\necho $! >> \"$PIDS\"\nwait\n", true},
        {"ends at once and leaves a child", "sleep 600 &\necho $! >> \"$PIDS\"\nexit 0\n", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        test::ManualClock clock;
        QTemporaryDir place;
        const QString pids = place.filePath(QStringLiteral("pids"));
        ASSERT_TRUE(useServerProgram(place, row.body));
        const auto recorded = [&] { return test::processIdsIn(pids); };
        const qsizetype expected = row.body.contains("$!") ? 2 : 1;

        const auto engine = this->engine();
        QElapsedTimer asked;
        asked.start();
        auto asking = engine->unavailableReason();
        if (row.staysUp) {
            // The call has returned while the program runs (far sooner than
            // the run's bound of 2.5 s: the thread does not wait for the
            // program), and the main thread's timers go on meanwhile.
            EXPECT_LT(asked.elapsed(), 1500);
            EXPECT_FALSE(asking.isReady());
            int ticks = 0;
            QTimer timer;
            QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
            timer.start(10);
            ASSERT_TRUE(eventually([&] { return recorded().size() == expected && ticks >= 3; }));
            EXPECT_FALSE(asking.isReady());
            for (qint64 pid : recorded())
                EXPECT_TRUE(test::isLiveProcess(pid)) << pid;
            clock.advanceMs(2500);
        }
        // A run cut off by the bound proves nothing and counts as running.
        EXPECT_EQ(test::await(std::move(asking)), std::nullopt);
        ASSERT_EQ(recorded().size(), expected);
        for (qint64 pid : recorded())
            EXPECT_TRUE(eventually([&] { return !test::isLiveProcess(pid); })) << pid << " outlived the check";
    }
}

// A download broken off by a quit, a log-out or a kill leaves its partial
// file, which no size counts and the panel never offers to delete. The first
// load of a later run removes every such file, of any model, that no
// download of this run is filling.
TEST_F(WhisperModelDownloadTest, PartialFilesOfBrokenDownloadsAreRemoved)
{
    const QString turbo = QStringLiteral("large-v3-v20240930_turbo");
    const QString turboPath = QStringLiteral("/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo.bin");
    hub.route("GET", turboPath, test::FakeWebService::Answer{200, model, {}, 0, {}});
    hub.hold("GET", turboPath);
    Preferences::standard().setString(QStringLiteral("norvel.whisper.model"), turbo);
    WhisperTranscriber running(engine());
    auto downloading = running.preload();
    ASSERT_TRUE(eventually([&] { return hub.heldCount("GET", turboPath) == 1; }));
    const QString turboFolder = *WhisperTranscriber::modelFolder(turbo);
    const QString runningPart = QDir(turboFolder).filePath(QStringLiteral("ggml-large-v3-turbo.bin.part"));
    ASSERT_TRUE(QFileInfo::exists(runningPart));
    // It holds a lock on the file while it writes, which the sweep of another
    // Norvel on the same home respects.
    EXPECT_EQ(QProcess::execute(QStringLiteral("flock"), {QStringLiteral("--nonblock"), runningPart,
                                                          QStringLiteral("true")}),
              1);

    // Left by earlier runs: one beside the model now loaded, one of a model
    // nobody chooses any more.
    const QString full = *WhisperTranscriber::modelFolder(QStringLiteral("large-v3_turbo"));
    const QStringList leftovers = {QDir(folder).filePath(kModelFile + QStringLiteral(".part")),
                                   QDir(full).filePath(QStringLiteral("ggml-large-v3.bin.part"))};
    for (const QString &path : leftovers) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'p'));
        // Written last before the stall limit.
        ASSERT_TRUE(file.flush());
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-61), QFileDevice::FileModificationTime));
    }
    QDir().mkpath(folder);
    for (const QString &name : {kModelFile, QStringLiteral("config.json")}) {
        QFile file(QDir(folder).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(name == kModelFile ? model : QByteArray("{}"));
    }

    Preferences::standard().setString(QStringLiteral("norvel.whisper.model"), kSmall);
    WhisperTranscriber next(engine());
    test::await(next.preload());
    EXPECT_TRUE(next.isReady());
    for (const QString &path : leftovers)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_TRUE(QFileInfo::exists(runningPart)) << "a running download's file was taken away";

    hub.release("GET", turboPath);
    test::await(std::move(downloading));
    QFile turboModel(QDir(turboFolder).filePath(QStringLiteral("ggml-large-v3-turbo.bin")));
    ASSERT_TRUE(turboModel.open(QIODevice::ReadOnly));
    EXPECT_EQ(turboModel.readAll(), model);
    QDir(turboFolder).removeRecursively();
    QDir(full).removeRecursively();
}

// A partial file is not always a broken download's: another Norvel on the
// same home (shared between machines) holds a lock on the one it writes, a
// browser that downloads into the model folder holds none but keeps writing.
// Only one that nothing holds and nothing has written for longer than the
// download's stall limit is removed.
TEST_F(WhisperModelDownloadTest, APartialFileStillBeingWrittenIsLeftAlone)
{
    QDir().mkpath(folder);
    for (const QString &name : {kModelFile, QStringLiteral("config.json")}) {
        QFile file(QDir(folder).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(name == kModelFile ? model : QByteArray("{}"));
    }
    const QString partial = QDir(folder).filePath(kModelFile + QStringLiteral(".part"));
    const struct
    {
        const char *what;
        Locks locks;
        bool locked;
        int secondsSinceWritten;
        bool removed;
    } rows[] = {
        {"held by another process, long unwritten", Locks::local, true, 3600, false},
        {"held by nothing, just written", Locks::local, false, 0, false},
        {"held by nothing, unwritten for longer than the stall limit", Locks::local, false, 61, true},
        {"on NFS, held by another process, long unwritten", Locks::nfs, true, 3600, false},
        {"on NFS, held by nothing, unwritten for longer than the stall limit", Locks::nfs, false, 61, true},
        {"without locks, unwritten for longer than the stall limit", Locks::none, false, 61, true},
    };
    const auto localLocks = qScopeGuard([] { g_locks = Locks::local; });
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        g_locks = Locks::local;
        {
            QFile file(partial);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, 'p'));
            ASSERT_TRUE(file.flush());
            ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-row.secondsSinceWritten),
                                         QFileDevice::FileModificationTime));
        }
        QProcess holder;
        if (row.locked) {
            // One process holds it (the lock goes with its end): the shell
            // locks its open file and becomes the sleep.
            holder.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                QStringLiteral("exec 9<\"$1\" && flock -n 9 && echo locked && exec sleep 600"),
                                                QStringLiteral("sh"), partial});
            ASSERT_TRUE(holder.waitForReadyRead(10000)) << holder.readAllStandardError().toStdString();
            ASSERT_EQ(holder.readAllStandardOutput().trimmed(), QByteArray("locked"));
        }
        g_locks = row.locks;
        WhisperTranscriber transcriber(engine());
        test::await(transcriber.preload());
        EXPECT_TRUE(transcriber.isReady());
        EXPECT_EQ(!QFileInfo::exists(partial), row.removed);
        holder.kill();
        holder.waitForFinished();
        QFile::remove(partial);
    }
}

// Another Norvel on the same home downloads the model into its partial file
// and holds its lock: a download of the same model here takes the lock
// before it empties the file, so it leaves the other's bytes alone, fetches
// nothing and says why.
TEST_F(WhisperModelDownloadTest, ADownloadLeavesAPartialFileAnotherProgramWrites)
{
    QDir().mkpath(folder);
    const QString partial = QDir(folder).filePath(kModelFile + QStringLiteral(".part"));
    const QByteArray written(4096, 'p');
    {
        QFile file(partial);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(written), written.size());
    }
    QProcess holder;
    holder.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                        QStringLiteral("exec 9>>\"$1\" && flock -n 9 && echo locked && exec sleep 600"),
                                        QStringLiteral("sh"), partial});
    ASSERT_TRUE(holder.waitForReadyRead(10000)) << holder.readAllStandardError().toStdString();
    ASSERT_EQ(holder.readAllStandardOutput().trimmed(), QByteArray("locked"));

    const std::exception_ptr failure = test::awaitError(engine()->download(kSmall, folder, {}, {}));
    ASSERT_TRUE(failure);
    EXPECT_EQ(describeException(failure).toStdString(),
              "Model başka bir programda indiriliyor; bitince modeli yeniden seç.");
    QFile file(partial);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), written);
    EXPECT_EQ(hub.requestCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(kModelFile)));
    holder.kill();
    holder.waitForFinished();
}

// A full disk is said as such, with what the model needs: before the
// download when the catalogue's size does not fit, and when the disk fills
// up during it (a model larger than its catalogue size, or a disk filled by
// something else meanwhile), which leaves no partial file behind.
TEST_F(WhisperModelDownloadTest, AFullDiskIsSaidWithWhatTheModelNeeds)
{
    SmallDisk disk(QStringLiteral("1m"));
    if (disk.path().isEmpty())
        GTEST_SKIP() << "no mount namespace can be made here (unshare -rm)";
    const QString modelsRoot = platform::Paths::documents() + QStringLiteral("/huggingface");
    QDir(modelsRoot).removeRecursively();
    ASSERT_TRUE(QFile::link(disk.path(), modelsRoot));

    WhisperTranscriber transcriber(engine());
    auto error = test::awaitError(transcriber.preload());
    ASSERT_TRUE(error);
    EXPECT_EQ(describeException(error).toStdString(),
              "Diskte yeterli yer yok: Dengeli — large-v3 (sıkıştırılmış) modeli için ~0.9 GB gerekli, boş yer 1 MB. "
              "Yer açıp modeli yeniden seç.");
    EXPECT_EQ(hub.requestCount(), 0);

    hub.route("GET", kHubPath, test::FakeWebService::Answer{200, "lmgg" + QByteArray(3 * 1000 * 1000 - 4, 'm'), {}, 0, {}});
    error = test::awaitError(engine(3 * 1000 * 1000)->download(kSmall, folder, {}, {}));
    ASSERT_TRUE(error);
    EXPECT_EQ(describeException(error).toStdString(),
              "Disk doldu; model indirilemedi. Bu model için ~3 MB boş yer gerekli: yer açıp modeli yeniden seç.");
    EXPECT_EQ(hub.requestCount(), 1);
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty()) << QDir(folder).entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();
    QFile::remove(modelsRoot);
}
