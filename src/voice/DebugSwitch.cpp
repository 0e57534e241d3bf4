#include "voice/DebugSwitch.h"

#include <QByteArray>
#include <QtEndian>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace norvel::DebugSwitch {

namespace {
std::mutex g_mutex;
QString g_folder;

void put32(QByteArray &b, quint32 v)
{
    char buf[4];
    qToLittleEndian(v, buf);
    b.append(buf, 4);
}

void put16(QByteArray &b, quint16 v)
{
    char buf[2];
    qToLittleEndian(v, buf);
    b.append(buf, 2);
}
} // namespace

QString folder()
{
    std::lock_guard lock(g_mutex);
    return g_folder.isEmpty() ? QStringLiteral("/tmp") : g_folder;
}

void setFolderForTest(const QString &path)
{
    std::lock_guard lock(g_mutex);
    g_folder = path;
}

bool isOn()
{
    const QByteArray path = (folder() + QStringLiteral("/norvel-debug-on")).toLocal8Bit();
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return false;
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

bool writeWav16(const QString &path, const std::vector<float> &samples, int sampleRate, QString *error)
{
    const quint32 dataBytes = static_cast<quint32>(samples.size() * 2);
    QByteArray out;
    out.reserve(static_cast<qsizetype>(44 + dataBytes));
    out.append("RIFF", 4);
    put32(out, 36 + dataBytes);
    out.append("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1); // linear PCM
    put16(out, 1);
    put32(out, static_cast<quint32>(sampleRate));
    put32(out, static_cast<quint32>(sampleRate * 2));
    put16(out, 2);
    put16(out, 16);
    out.append("data", 4);
    put32(out, dataBytes);
    for (float v : samples) {
        const float c = std::clamp(v, -1.0f, 1.0f);
        put16(out, static_cast<quint16>(static_cast<qint16>(std::lround(c * 32767.0f))));
    }
    const QByteArray file = path.toLocal8Bit();
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const char *p = out.constData();
    qsizetype left = out.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (error)
                *error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return false;
        }
        p += n;
        left -= n;
    }
    if (::close(fd) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace norvel::DebugSwitch
