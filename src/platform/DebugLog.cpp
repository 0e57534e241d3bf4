#include "platform/DebugLog.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvel::platform::DebugLog {

Result enableIfRequested(const QString &switchFile, const QString &logFile)
{
    const QByteArray switchName = QFile::encodeName(switchFile);
    struct stat st {};
    if (::lstat(switchName.constData(), &st) != 0)
        return Result::Off;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid())
        return Result::SwitchRefused;

    const QByteArray logName = QFile::encodeName(logFile);
    // Opened without blocking: anyone may have put a FIFO there, whose
    // opening would wait for a reader for ever. What was opened is checked
    // before anything is written to it.
    const int fd = ::open(logName.constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0)
        return Result::LogRefused;
    struct stat lst {};
    if (::fstat(fd, &lst) != 0 || !S_ISREG(lst.st_mode) || lst.st_uid != ::getuid()
        || ::fcntl(fd, F_SETFL, O_APPEND) != 0) {
        ::close(fd);
        return Result::LogRefused;
    }
    std::fflush(stderr);
    const int rc = ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    if (rc < 0)
        return Result::LogRefused;
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    return Result::On;
}

} // namespace norvel::platform::DebugLog
