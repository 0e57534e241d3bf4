#include "platform/DetachedProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

namespace norvel::platform {
namespace {

// Kept unless a pipe, or closed: a closed one's number would go to the first
// file the program opens.
bool keepsOutput(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && !S_ISFIFO(st.st_mode);
}

} // namespace

bool startDetached(const QString &program)
{
    const QByteArray path = QFile::encodeName(program);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return false;
    if (::posix_spawnattr_init(&attributes) != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    bool ok = ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0;
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (!keepsOutput(fd))
            ok = ok && ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0) == 0;
    }
    // Nothing else of the starter's: a launcher's descriptors (a pipe its own
    // parent reads to its end, a file on a removable volume) would be held
    // for the program's whole life.
    ok = ok && ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0;
    // Nor its working folder, which would stay busy (a volume that cannot be
    // unmounted, a folder that cannot be removed).
    const QString home = QDir::homePath();
    const QByteArray folder = QFile::encodeName(QFileInfo(home).isDir() ? home : QDir::rootPath());
    ok = ok && ::posix_spawn_file_actions_addchdir_np(&actions, folder.constData()) == 0;
    // Signals the starter blocked or ignored are not the program's.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ok = ok && ::posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
         ::posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
         ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) ==
             0;
    pid_t pid = 0;
    char *argv[] = {const_cast<char *>(path.constData()), nullptr};
    ok = ok && ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv, environ) == 0;
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    return ok;
}

} // namespace norvel::platform
