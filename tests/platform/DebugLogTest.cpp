#include "platform/DebugLog.h"
#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace norvel;
using platform::DebugLog::Result;

namespace {

// Runs the switch with stderr saved and restored around it, so the test
// program's own output is not sent into the file.
class DebugLogTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        switchPath = dir.filePath(QStringLiteral("norvel-debug-on"));
        logPath = dir.filePath(QStringLiteral("norvel-agent.log"));
        std::fflush(stderr);
        savedStderr = ::dup(STDERR_FILENO);
    }
    void TearDown() override
    {
        std::fflush(stderr);
        ::dup2(savedStderr, STDERR_FILENO);
        ::close(savedStderr);
        std::setvbuf(stderr, nullptr, _IONBF, 0);
    }

    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void chownToOther(const QString &path)
    {
        ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    }

    QTemporaryDir dir;
    QString switchPath, logPath;
    int savedStderr = -1;
};

} // namespace

TEST_F(DebugLogTest, WithoutSwitchStderrAndLogAreUntouched)
{
    EXPECT_EQ(platform::DebugLog::enableIfRequested(switchPath, logPath), Result::Off);
    EXPECT_FALSE(QFile::exists(logPath));
}

TEST_F(DebugLogTest, SwitchAppendsEveryLaterLineUnbufferedToAPrivateFile)
{
    write(switchPath, "");
    write(logPath, "earlier line\n");
    ASSERT_EQ(::chmod(QFile::encodeName(logPath).constData(), 0600), 0);
    ASSERT_EQ(platform::DebugLog::enableIfRequested(switchPath, logPath), Result::On);
    nlog(QStringLiteral("[Norvel] first"));
    std::fputs("raw stderr\n", stderr); // no flush: unbuffered
    EXPECT_EQ(read(logPath), QByteArray("earlier line\n[Norvel] first\nraw stderr\n"));
}

TEST_F(DebugLogTest, NewLogFileIsCreatedOwnerOnly)
{
    write(switchPath, "");
    const mode_t old = ::umask(0);
    const Result result = platform::DebugLog::enableIfRequested(switchPath, logPath);
    ::umask(old);
    ASSERT_EQ(result, Result::On);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(logPath).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DebugLogTest, LinksDirectoriesAndForeignFilesAreRefused)
{
    const QString target = dir.filePath(QStringLiteral("target"));
    write(target, "keep\n");
    const struct
    {
        const char *name;
        std::function<void(DebugLogTest &)> arrange;
        Result expected;
    } table[] = {
        {"switch is a link", [&](DebugLogTest &t) { QFile::link(target, t.switchPath); }, Result::SwitchRefused},
        {"switch is a folder", [](DebugLogTest &t) { QDir().mkpath(t.switchPath); }, Result::SwitchRefused},
        {"switch owned by another user",
         [](DebugLogTest &t) {
             write(t.switchPath, "");
             chownToOther(t.switchPath);
         },
         Result::SwitchRefused},
        {"log is a link",
         [&](DebugLogTest &t) {
             write(t.switchPath, "");
             QFile::link(target, t.logPath);
         },
         Result::LogRefused},
        {"log owned by another user",
         [](DebugLogTest &t) {
             write(t.switchPath, "");
             write(t.logPath, "");
             chownToOther(t.logPath);
         },
         Result::LogRefused},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        if (::getuid() != 0 && QByteArray(row.name).contains("another user"))
            continue; // only root can hand a file to someone else
        QFile::remove(switchPath);
        QDir(switchPath).removeRecursively();
        QFile::remove(logPath);
        row.arrange(*this);
        EXPECT_EQ(platform::DebugLog::enableIfRequested(switchPath, logPath), row.expected);
        EXPECT_EQ(read(target), QByteArray("keep\n"));
    }
}

// Anyone may put a FIFO where the log goes: opening one for writing waits for
// a reader, so the start would hang. It is refused, with a reader or without.
// The check runs beside the test, which opens the FIFO for reading itself if
// it is still waiting after a while, so that a hang ends as a failure.
TEST_F(DebugLogTest, AFifoInPlaceOfTheLogNeitherHangsTheStartNorIsTaken)
{
    write(switchPath, "");
    for (const bool withReader : {false, true}) {
        SCOPED_TRACE(withReader ? "a reader waits on it" : "nobody reads it");
        QFile::remove(logPath);
        const QByteArray fifo = QFile::encodeName(logPath);
        ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
        const int reader = withReader ? ::open(fifo.constData(), O_RDONLY | O_NONBLOCK) : -1;
        auto check = std::async(std::launch::async,
                                [&] { return platform::DebugLog::enableIfRequested(switchPath, logPath); });
        const bool returned = check.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        int rescue = -1;
        if (!returned)
            rescue = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK); // lets the waiting open go on
        EXPECT_TRUE(returned) << "the start waits for a reader of the log";
        EXPECT_EQ(check.get(), Result::LogRefused);
        for (const int fd : {reader, rescue})
            if (fd >= 0)
                ::close(fd);
    }
}
