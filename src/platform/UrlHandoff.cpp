#include "platform/UrlHandoff.h"

#include "platform/Log.h"
#include "platform/Paths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvel::platform {
namespace {

// The lock and the socket decide who receives sign-in callbacks, so their
// folder, and the folder holding it, must be this user's alone: another user
// who owned either could put a socket of their own in place and be handed the
// callback's tokens. The runtime folder may sit in /tmp when the session gives
// none, where anyone can create it first.
bool isPrivateFolder(const QString &path, mode_t forbidden)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & forbidden) == 0;
}

// The folder of the lock and the socket is this user's alone, with a log line when not.
bool prepareDirectory()
{
    const QString directory = UrlHandoff::directory();
    if (!Paths::ensureDir(directory)) {
        nlog(QStringLiteral("[Norvel] çalışma klasörü oluşturulamadı: ") + directory);
        return false;
    }
    if (!isPrivateFolder(Paths::runtime(), S_IWGRP | S_IWOTH) || !isPrivateFolder(directory, S_IRWXG | S_IRWXO)) {
        nlog(QStringLiteral("[Norvel] çalışma klasörü bu kullanıcıya özel değil, kullanılmadı: ") + directory);
        return false;
    }
    return true;
}

QString lockPath() { return UrlHandoff::directory() + QStringLiteral("/instance.lock"); }
QString socketInDirectory() { return UrlHandoff::directory() + QStringLiteral("/handoff.sock"); }
// Names the short folder of the socket, for later starts.
QString socketFolderFile() { return UrlHandoff::directory() + QStringLiteral("/socket-folder"); }

bool fitsSocket(const QString &path)
{
    return !path.isEmpty() && QFile::encodeName(path).size() <= Paths::maxSocketPathBytes;
}

bool peerIsSameUser(QLocalSocket *socket)
{
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    const auto fd = socket->socketDescriptor();
    if (fd < 0 || ::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::getuid();
}

} // namespace

UrlHandoff::UrlHandoff(QObject *parent)
    : QObject(parent)
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &UrlHandoff::onConnection);
    connect(&m_bus, &ApplicationBus::urlOpened, this, &UrlHandoff::onBusUrl);
}

UrlHandoff::~UrlHandoff()
{
    m_server.close();
    if (!m_socketFolder.isEmpty()) {
        QFile::remove(socketFolderFile());
        ::rmdir(QFile::encodeName(m_socketFolder).constData());
    }
}

QString UrlHandoff::directory() { return Paths::runtime() + QStringLiteral("/norvel"); }

QString UrlHandoff::socketPath()
{
    if (fitsSocket(socketInDirectory()))
        return socketInDirectory();
    const QString folder = Paths::namedPrivateFolder(socketFolderFile());
    const QString path = folder.isEmpty() ? QString() : folder + QStringLiteral("/handoff.sock");
    return fitsSocket(path) ? path : QString();
}

std::optional<QString> UrlHandoff::takeUrlArgument(int argc, char **argv)
{
    std::optional<QString> url;
    for (int i = 1; i < argc && argv[i]; ++i) {
        if (::strncasecmp(argv[i], "norvel:", 7) != 0)
            continue;
        if (!url)
            url = QString::fromLocal8Bit(argv[i]);
        // /proc/PID/cmdline reads the argument area itself, so the bytes are
        // overwritten there; pointing argv[i] elsewhere would leave them.
        // The argument stays, empty.
        std::memset(argv[i], 0, std::strlen(argv[i]));
    }
    return url;
}

UrlHandoff::Role UrlHandoff::start()
{
    if (!prepareDirectory())
        return Role::Failed;
    m_lock = std::make_unique<QLockFile>(lockPath());
    m_lock->setStaleLockTime(0); // a lock is stale only when its process is gone
    if (m_lock->tryLock(0)) {
        if (!listen())
            return Role::Failed;
        // Without the bus, callbacks still come through the socket.
        m_bus.registerOnSessionBus();
        return Role::Primary;
    }
    m_lock.reset();
    return handOver(std::nullopt) ? Role::Secondary : Role::Failed;
}

UrlHandoff::Delivery UrlHandoff::deliver(const QString &url)
{
    if (!prepareDirectory())
        return Delivery::Failed;
    QLockFile lock(lockPath());
    lock.setStaleLockTime(0);
    if (lock.tryLock(0)) {
        // Let go at once: the Norvel started next takes it.
        lock.unlock();
        return Delivery::NoneRuns;
    }
    if (lock.error() != QLockFile::LockFailedError) {
        nlog(QStringLiteral("[Norvel] tek örnek kilidi okunamadı: ") + lockPath());
        return Delivery::Failed;
    }
    return handOver(url) ? Delivery::HandedOver : Delivery::Failed;
}

bool UrlHandoff::listen()
{
    QString path = socketInDirectory();
    if (!fitsSocket(path)) {
        // A deep runtime folder (a long XDG_RUNTIME_DIR, or the cache's when
        // the session gives none) leaves no room for a socket's path there.
        const QString folder = Paths::shortPrivateFolder(socketFolderFile());
        if (folder.isEmpty()) {
            nlog(QStringLiteral("[Norvel] tek örnek soketi açılamadı: %1 yerel bir soket için fazla uzun (en çok %2 "
                                "bayt) ve /tmp içinde bu kullanıcıya özel bir klasör kurulamadı")
                     .arg(path)
                     .arg(Paths::maxSocketPathBytes));
            return false;
        }
        m_socketFolder = folder;
        path = folder + QStringLiteral("/handoff.sock");
    }
    // We hold the lock, so a socket file left here belongs to a process that is gone.
    QLocalServer::removeServer(path);
    if (!m_server.listen(path)) {
        nlog(QStringLiteral("[Norvel] tek örnek soketi açılamadı: ") + path + QStringLiteral(": ") + m_server.errorString());
        return false;
    }
    return true;
}

bool UrlHandoff::handOver(const std::optional<QString> &url)
{
    // The running instance may still be starting: give it a moment to listen.
    QElapsedTimer timer;
    timer.start();
    QLocalSocket socket;
    while (true) {
        // Read again each time: a running instance still starting may not
        // have named its socket's folder yet.
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(500))
            break;
        if (timer.elapsed() > 3000) {
            nlog(QStringLiteral("[Norvel] çalışan örneğe ulaşılamadı"));
            return false;
        }
        QThread::msleep(50);
    }
    // Only a Norvel of this user may be given the callback.
    if (!peerIsSameUser(&socket)) {
        nlog(QStringLiteral("[Norvel] soket başka bir kullanıcıya ait, adres devredilmedi"));
        return false;
    }
    QByteArray message = url ? url->toUtf8() : QByteArray();
    if (message.size() > maxMessageBytes || message.contains('\n')) {
        nlog(QStringLiteral("[Norvel] adres geçersiz, devredilmedi"));
        message.clear();
    }
    message.append('\n');
    socket.write(message);
    socket.flush();
    bool ok = true;
    while (socket.bytesToWrite() > 0 && ok)
        ok = socket.waitForBytesWritten(2000);
    // Wait for the running instance to close its end, so it has read the line.
    if (ok && socket.state() == QLocalSocket::ConnectedState)
        socket.waitForDisconnected(2000);
    nlog(url ? QStringLiteral("[Norvel] adres çalışan örneğe devredildi")
             : QStringLiteral("[Norvel] zaten çalışıyor"));
    return ok;
}

void UrlHandoff::onBusUrl(const QString &url)
{
    // The socket's rule: one line of bounded size.
    if (url.isEmpty() || url.size() > maxMessageBytes || url.contains(u'\n')) {
        nlog(QStringLiteral("[Norvel] veri yolundan gelen adres geçersiz, alınmadı"));
        return;
    }
    Q_EMIT urlReceived(url);
}

void UrlHandoff::onConnection()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(socket)) {
            nlog(QStringLiteral("[Norvel] başka kullanıcıdan gelen bağlantı reddedildi"));
            socket->abort();
            continue;
        }
        auto *buffer = new QByteArray;
        connect(socket, &QObject::destroyed, this, [buffer] { delete buffer; });
        QPointer<QLocalSocket> guard(socket);
        auto read = [this, guard, buffer] {
            if (!guard)
                return;
            buffer->append(guard->readAll());
            const qsizetype end = buffer->indexOf('\n');
            if (end < 0 && buffer->size() <= maxMessageBytes)
                return;
            const QString line = end < 0 ? QString() : QString::fromUtf8(buffer->left(end));
            guard->disconnectFromServer();
            if (!line.isEmpty())
                Q_EMIT urlReceived(line);
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        read();
    }
}

} // namespace norvel::platform
