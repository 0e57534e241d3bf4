#include "platform/linux/LoopbackListener.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QSet>

#include <arpa/inet.h>
#include <unistd.h>

#include <array>

namespace norvel::platform {

namespace {

constexpr char kListenState[] = "0A"; // TCP_LISTEN in the tables' hex

struct Row
{
    uint uid = 0;
    quint64 inode = 0;
};

// The kernel prints each 32-bit word of an address as the hexadecimal of its
// in-memory value, so a word compares with the network-order value.
bool parseWords(const QByteArray &hex, QList<quint32> &words)
{
    if (hex.size() % 8 != 0 || hex.isEmpty())
        return false;
    for (qsizetype at = 0; at < hex.size(); at += 8) {
        bool ok = false;
        words.append(quint32(hex.mid(at, 8).toULong(&ok, 16)));
        if (!ok)
            return false;
    }
    return true;
}

// Whether a socket bound to this address takes connections made to 127.0.0.1:
// 127.0.0.1 itself, any IPv4 address, and over IPv6 any address (a dual-stack
// socket takes IPv4 too; whether it is one the tables do not say) or the
// IPv4-mapped 127.0.0.1.
bool reachesLoopback(const QList<quint32> &words)
{
    if (words.size() == 1)
        return words[0] == htonl(INADDR_LOOPBACK) || words[0] == htonl(INADDR_ANY);
    if (words.size() != 4 || words[0] != 0 || words[1] != 0)
        return false;
    if (words[2] == 0 && words[3] == 0)
        return true;
    return words[2] == htonl(0xffff) && words[3] == htonl(INADDR_LOOPBACK);
}

// The listening sockets on the port that take connections to 127.0.0.1.
QList<Row> listeners(const char *table, quint16 port)
{
    QList<Row> rows;
    QFile file(QString::fromLatin1(table));
    if (!file.open(QIODevice::ReadOnly))
        return rows;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line names the columns
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 10 || fields[3] != kListenState)
            continue;
        const QList<QByteArray> local = fields[1].split(':');
        bool portOk = false;
        QList<quint32> address;
        if (local.size() != 2 || local[1].toUInt(&portOk, 16) != port || !portOk || !parseWords(local[0], address)
            || !reachesLoopback(address))
            continue;
        bool uidOk = false, inodeOk = false;
        Row row;
        row.uid = fields[7].toUInt(&uidOk);
        row.inode = fields[9].toULongLong(&inodeOk);
        if (uidOk && inodeOk)
            rows.append(row);
        else
            rows.append(Row{uint(-1), 0}); // unreadable: nobody's for sure
    }
    return rows;
}

QSet<quint64> socketInodes(qint64 pid)
{
    QSet<quint64> inodes;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    const QStringList entries = QDir(folder).entryList(QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        std::array<char, 64> target{};
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + entry);
        const ssize_t length = ::readlink(path.constData(), target.data(), target.size() - 1);
        if (length <= 0)
            continue;
        const QByteArray link(target.data(), length);
        if (link.startsWith("socket:[") && link.endsWith(']'))
            inodes.insert(link.mid(8, link.size() - 9).toULongLong());
    }
    return inodes;
}

// The process and everything it started (a wrapper script's server runs as its child).
QList<qint64> processTree(qint64 root)
{
    QHash<qint64, QList<qint64>> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid …": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const qsizetype nameEnd = line.lastIndexOf(')');
        const QList<QByteArray> rest = line.mid(nameEnd + 1).simplified().split(' ');
        if (nameEnd < 0 || rest.size() < 2)
            continue;
        children[rest[1].toLongLong()].append(pid);
    }
    QList<qint64> tree{root};
    for (qsizetype i = 0; i < tree.size(); ++i)
        tree.append(children.value(tree[i]));
    return tree;
}

} // namespace

LoopbackListener LoopbackListener::find(quint16 port, qint64 processId)
{
    QList<Row> rows = listeners("/proc/net/tcp", port);
    rows.append(listeners("/proc/net/tcp6", port));
    LoopbackListener result;
    if (rows.isEmpty())
        return result;
    for (const Row &row : std::as_const(rows)) {
        if (row.uid != ::getuid()) {
            result.owner = Owner::Other;
            result.detail = QStringLiteral("başka bir kullanıcı (uid %1)").arg(row.uid);
            return result;
        }
    }
    // This user's sockets, each of which must be the server's own: looked
    // for in the process first, in what it started only when needed.
    QSet<quint64> inodes = processId > 0 ? socketInodes(processId) : QSet<quint64>();
    bool searchedTree = false;
    for (const Row &row : std::as_const(rows)) {
        if (!inodes.contains(row.inode) && !searchedTree && processId > 0) {
            searchedTree = true;
            for (const qint64 pid : processTree(processId))
                if (pid != processId)
                    inodes.unite(socketInodes(pid));
        }
        if (!inodes.contains(row.inode)) {
            result.owner = Owner::Other;
            result.detail = QStringLiteral("başka bir program");
            result.ofThisUser = true;
            return result;
        }
    }
    result.owner = Owner::Process;
    return result;
}

} // namespace norvel::platform
