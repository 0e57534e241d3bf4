#include "platform/Log.h"

#include <cstdio>
#include <mutex>

namespace norvel {
namespace {
std::mutex &logMutex()
{
    static std::mutex m;
    return m;
}
platform::Log::Sink &sink()
{
    static platform::Log::Sink s;
    return s;
}
} // namespace

void nlog(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::scoped_lock lock(logMutex());
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    if (sink())
        sink()(line);
}

void platform::Log::setSink(Sink s)
{
    std::scoped_lock lock(logMutex());
    sink() = std::move(s);
}

} // namespace norvel
