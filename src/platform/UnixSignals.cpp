#include "platform/UnixSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace norvel::platform {
namespace {
int g_pipe[2] = {-1, -1};

extern "C" void writeSignal(int signo)
{
    // The interrupted code may be about to read errno; write() must not change it.
    const int savedErrno = errno;
    const unsigned char b = static_cast<unsigned char>(signo);
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &b, 1);
    errno = savedErrno;
}
} // namespace

void onUnixSignals(std::initializer_list<int> signals, QObject *ctx, std::function<void(int)> handler)
{
    if (g_pipe[0] < 0) {
        if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
    }
    auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, ctx);
    QObject::connect(notifier, &QSocketNotifier::activated, ctx, [handler = std::move(handler)] {
        unsigned char b = 0;
        while (::read(g_pipe[0], &b, 1) == 1)
            handler(int(b));
    });
    for (int s : signals) {
        struct sigaction sa = {};
        sa.sa_handler = writeSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(s, &sa, nullptr);
    }
}

} // namespace norvel::platform
