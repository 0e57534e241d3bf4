#include "platform/linux/UnreadSocketInput.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <map>
#include <set>

namespace norvel::platform::x11 {
namespace {

// The inodes of the sockets the process has open.
std::optional<std::set<quint64>> socketInodes(qint64 pid)
{
    QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    if (!fds.exists())
        return std::nullopt;
    const QStringList entries = fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
    if (entries.isEmpty())
        return std::nullopt;
    std::set<quint64> inodes;
    for (const QString &entry : entries) {
        const QString target = QFile::symLinkTarget(fds.filePath(entry));
        const QString name = target.section(u'/', -1);
        if (name.startsWith(QLatin1String("socket:[")) && name.endsWith(u']')) {
            bool ok = false;
            const quint64 inode = name.mid(8, name.size() - 9).toULongLong(&ok);
            if (ok)
                inodes.insert(inode);
        }
    }
    return inodes;
}

class NetlinkSocket
{
public:
    NetlinkSocket() : m_fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~NetlinkSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NetlinkSocket(const NetlinkSocket &) = delete;
    NetlinkSocket &operator=(const NetlinkSocket &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

// The kernel's NLMSG_OK compares its unsigned length with an int.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
std::optional<bool> hasUnreadXInput(qint64 pid, const char *display)
{
    // ":1.0" or "host:1": the local socket of display 1.
    const QString name = QString::fromLocal8Bit(display ? display : "");
    const qsizetype colon = name.lastIndexOf(u':');
    if (colon < 0)
        return std::nullopt;
    const QString number = name.mid(colon + 1).section(u'.', 0, 0);
    const QByteArray serverPath = QStringLiteral("/tmp/.X11-unix/X%1").arg(number).toLocal8Bit();
    const auto inodes = socketInodes(pid);
    if (!inodes)
        return std::nullopt;
    NetlinkSocket netlink;
    if (netlink.fd() < 0)
        return std::nullopt;
    struct
    {
        nlmsghdr header;
        unix_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_UNIX;
    message.request.udiag_states = ~0u;
    message.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER | UDIAG_SHOW_RQLEN;
    if (::send(netlink.fd(), &message, sizeof message, 0) != ssize_t(sizeof message))
        return std::nullopt;
    // The server's end of a connection carries the name of the socket it
    // was accepted on; the program's end names that end as its peer.
    std::set<quint64> serverEnds;
    std::map<quint64, std::pair<quint64, quint32>> ends; // the process's: peer and bytes unread
    std::array<char, 32 * 1024> buffer{};
    for (bool done = false; !done;) {
        const ssize_t got = ::recv(netlink.fd(), buffer.data(), buffer.size(), 0);
        if (got <= 0)
            return std::nullopt;
        int left = int(got);
        for (auto *header = reinterpret_cast<nlmsghdr *>(buffer.data()); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (header->nlmsg_type == NLMSG_ERROR)
                return std::nullopt;
            const auto *socket = static_cast<const unix_diag_msg *>(NLMSG_DATA(header));
            quint64 peer = 0;
            quint32 unread = 0;
            bool isServerEnd = false;
            int attributesLeft = int(header->nlmsg_len - NLMSG_LENGTH(sizeof *socket));
            for (auto *attribute = reinterpret_cast<rtattr *>(const_cast<unix_diag_msg *>(socket) + 1);
                 RTA_OK(attribute, attributesLeft); attribute = RTA_NEXT(attribute, attributesLeft)) {
                if (attribute->rta_type == UNIX_DIAG_PEER) {
                    quint32 inode = 0;
                    std::memcpy(&inode, RTA_DATA(attribute), sizeof inode);
                    peer = inode;
                } else if (attribute->rta_type == UNIX_DIAG_RQLEN) {
                    unix_diag_rqlen queue{};
                    std::memcpy(&queue, RTA_DATA(attribute), sizeof queue);
                    unread = queue.udiag_rqueue;
                } else if (attribute->rta_type == UNIX_DIAG_NAME) {
                    // A path, or an abstract name after a zero byte.
                    QByteArray path(static_cast<const char *>(RTA_DATA(attribute)), int(RTA_PAYLOAD(attribute)));
                    if (path.startsWith('\0'))
                        path.remove(0, 1);
                    isServerEnd = path == serverPath && socket->udiag_state != 10 /* TCP_LISTEN */;
                }
            }
            if (isServerEnd)
                serverEnds.insert(socket->udiag_ino);
            if (inodes->count(socket->udiag_ino))
                ends[socket->udiag_ino] = {peer, unread};
        }
    }
    std::optional<bool> unread;
    for (const auto &[inode, end] : ends) {
        if (serverEnds.count(end.first))
            unread = unread.value_or(false) || end.second > 0;
    }
    return unread;
}
#pragma GCC diagnostic pop

} // namespace norvel::platform::x11
