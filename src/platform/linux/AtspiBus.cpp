/*
 * Finds the focused accessible element of a program and reads its text selection over the AT-SPI
 * accessibility bus. readFocused opens a named private connection, or reuses it, and builds a
 * Reader whose timer bounds the whole read. The read walks from the registry to the programs, then
 * their active windows, then the focused element, and finally reads that element's selection, the
 * surrounding text and the screen extents. Every D-Bus call goes through Reader::call, which
 * shrinks its timeout to the time left, so any step may come back empty once the deadline passes.
 * disconnect() drops the named connection, and the next read connects anew.
 */
#include "platform/linux/AtspiBus.h"

#include "platform/Log.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QVariant>

#include <algorithm>

namespace norvel::platform::AtspiBus {
namespace {

// QDBusConnection keeps connections by name, so later reads find the same connection again through
// this name.
const QString connectionName = QStringLiteral("norvel-a11y");
const QString registryService = QStringLiteral("org.a11y.atspi.Registry");
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString nullPath = QStringLiteral("/org/a11y/atspi/null");
const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString textInterface = QStringLiteral("org.a11y.atspi.Text");
const QString collectionInterface = QStringLiteral("org.a11y.atspi.Collection");

// Bits of the AT-SPI state set.
constexpr quint64 stateActive = quint64(1) << 1;
// DEFUNCT marks an element that is gone from its program; the element and its subtree are skipped.
constexpr quint64 stateDefunct = quint64(1) << 6;
constexpr quint64 stateFocused = quint64(1) << 12;
constexpr quint64 stateShowing = quint64(1) << 25;
// Asks GetRangeExtents for screen coordinates rather than window-relative ones.
constexpr uint coordTypeScreen = 0;
// Collection match types and sort order.
constexpr int matchAll = 1;
constexpr uint sortCanonical = 1;

// A search through a program's tree stops here: a focused element sits
// within a few dozen levels, and a huge document must not hold the hot key.
constexpr int maxDepth = 40;
// Counts elements popped from the depth-first stack; each one costs at least one GetState call.
constexpr int maxVisited = 3000;
// Beyond this many characters only a window around the selection is read;
// the sentence cut looks no further than that in practice.
constexpr qint64 wholeTextLimit = 65536;
// The number of characters read on each side of the selection. With 16384 on each side, a
// 10-character selection yields at most 32778 characters.
constexpr qint64 windowMargin = 16384;

// An accessible object: the bus name of its program and its object path.
struct Ref
{
    QString service;
    QString path;
};

std::optional<QDBusConnection> connectBus()
{
    // Looks the connection up by name, so a live one from an earlier read is reused.
    QDBusConnection existing(connectionName);
    if (existing.isConnected())
        return existing;
    // A dead connection keeps its name registered, and connectToBus would hand that same
    // connection back, so the name is released first.
    QDBusConnection::disconnectFromBus(connectionName);
    QString address = qEnvironmentVariable("AT_SPI_BUS_ADDRESS");
    if (address.isEmpty()) {
        // Without the environment variable, the session bus launcher is asked for the
        // accessibility bus address, waiting at most two seconds.
        QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                          QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        const QDBusMessage reply = QDBusConnection::sessionBus().call(ask, QDBus::Block, 2000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return std::nullopt;
        address = reply.arguments().constFirst().toString();
    }
    if (address.isEmpty())
        return std::nullopt;
    // Registers the string map type so that the attribute map in the Collection match rule can be
    // marshalled.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName);
    if (!bus.isConnected()) {
        // Releases the name of the failed connection so that the next read tries afresh.
        QDBusConnection::disconnectFromBus(connectionName);
        return std::nullopt;
    }
    return bus;
}

// Holds the state of one read: the connection, plus a timer started at construction, so the
// deadline covers every call made through this object.
class Reader
{
public:
    Reader(QDBusConnection bus, int callTimeoutMs, int deadlineMs)
        : m_bus(std::move(bus)), m_callTimeoutMs(callTimeoutMs), m_deadlineMs(deadlineMs)
    {
        m_elapsed.start();
    }

    bool expired() const { return m_elapsed.elapsed() >= m_deadlineMs; }

    std::optional<QList<QVariant>> call(const Ref &ref, const QString &interface, const QString &method,
                                        const QList<QVariant> &arguments = {})
    {
        // Each call gets the smaller of its own timeout and the time left. With callTimeoutMs 500,
        // deadlineMs 1200 and 1000 ms gone, it waits 200 ms; after the deadline no call is sent.
        const qint64 left = m_deadlineMs - m_elapsed.elapsed();
        if (left <= 0)
            return std::nullopt;
        QDBusMessage message = QDBusMessage::createMethodCall(ref.service, ref.path, interface, method);
        message.setArguments(arguments);
        const QDBusMessage reply = m_bus.call(message, QDBus::Block, int(std::min<qint64>(m_callTimeoutMs, left)));
        // Error replies and timeouts both give nullopt, so callers treat them as an absent answer.
        if (reply.type() != QDBusMessage::ReplyMessage)
            return std::nullopt;
        return reply.arguments();
    }

    std::optional<QList<Ref>> children(const Ref &ref)
    {
        const auto reply = call(ref, accessibleInterface, QStringLiteral("GetChildren"));
        // GetChildren answers an array of (service, object path) structures; entries with no
        // service or with the null path are dropped.
        if (!reply || reply->isEmpty() || !reply->constFirst().canConvert<QDBusArgument>())
            return std::nullopt;
        const QDBusArgument argument = reply->constFirst().value<QDBusArgument>();
        QList<Ref> result;
        argument.beginArray();
        while (!argument.atEnd()) {
            QString service;
            QDBusObjectPath path;
            argument.beginStructure();
            argument >> service >> path;
            argument.endStructure();
            if (!service.isEmpty() && path.path() != nullPath)
                result.append({service, path.path()});
        }
        argument.endArray();
        return result;
    }

    std::optional<quint64> state(const Ref &ref)
    {
        const auto reply = call(ref, accessibleInterface, QStringLiteral("GetState"));
        if (!reply || reply->isEmpty() || !reply->constFirst().canConvert<QDBusArgument>())
            return std::nullopt;
        const QDBusArgument argument = reply->constFirst().value<QDBusArgument>();
        QList<uint> words;
        argument >> words;
        // The state set comes as two 32-bit words, low word first; any other shape is treated as
        // unreadable.
        if (words.size() != 2)
            return std::nullopt;
        return quint64(words.at(0)) | (quint64(words.at(1)) << 32);
    }

    // Asks the bus daemon of the accessibility bus for the process id behind a program's bus name.
    std::optional<long> processId(const QString &service)
    {
        const Ref bus{QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus")};
        const auto reply = call(bus, QStringLiteral("org.freedesktop.DBus"),
                                QStringLiteral("GetConnectionUnixProcessID"), {service});
        if (!reply || reply->isEmpty())
            return std::nullopt;
        bool ok = false;
        const uint pid = reply->constFirst().toUInt(&ok);
        return ok ? std::optional<long>(long(pid)) : std::nullopt;
    }

    bool hasText(const Ref &ref)
    {
        const auto reply = call(ref, accessibleInterface, QStringLiteral("GetInterfaces"));
        return reply && !reply->isEmpty() && reply->constFirst().toStringList().contains(textInterface);
    }

    std::optional<qint64> characterCount(const Ref &ref)
    {
        // CharacterCount is a property, so it is read through org.freedesktop.DBus.Properties.Get
        // and unwrapped from its variant.
        const auto reply = call(ref, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                {textInterface, QStringLiteral("CharacterCount")});
        if (!reply || reply->isEmpty())
            return std::nullopt;
        const QVariant value = reply->constFirst().value<QDBusVariant>().variant();
        bool ok = false;
        const qint64 count = value.toLongLong(&ok);
        return ok ? std::optional<qint64>(count) : std::nullopt;
    }

    std::optional<QString> text(const Ref &ref, qint64 start, qint64 end)
    {
        // Offsets are sent as 32-bit ints. An end of -1 asks for the text up to its end, which
        // readSelection uses for short texts.
        const auto reply = call(ref, textInterface, QStringLiteral("GetText"), {int(start), int(end)});
        if (!reply || reply->isEmpty() || reply->constFirst().typeId() != QMetaType::QString)
            return std::nullopt;
        return reply->constFirst().toString();
    }

    // Programs that offer the Collection interface (GTK, browsers, office
    // suites, whose trees are the large ones) find their focused element in
    // one call. Absent when the window does not answer it.
    std::optional<std::optional<Ref>> focusedByCollection(const Ref &window)
    {
        // The rule matches elements whose state includes FOCUSED, split into its two 32-bit words,
        // with empty attribute, role and interface criteria.
        QDBusArgument rule;
        rule.beginStructure();
        rule << QList<int>{int(stateFocused & 0xFFFFFFFFu), int(stateFocused >> 32)} << matchAll
             << QMap<QString, QString>() << matchAll << QList<int>{0, 0, 0, 0} << matchAll << QStringList()
             << matchAll << false;
        rule.endStructure();
        // Asks for canonical order and at most one match.
        const auto reply = call(window, collectionInterface, QStringLiteral("GetMatches"),
                                {QVariant::fromValue(rule), sortCanonical, 1, true});
        if (!reply || reply->isEmpty() || !reply->constFirst().canConvert<QDBusArgument>())
            return std::nullopt;
        const QDBusArgument argument = reply->constFirst().value<QDBusArgument>();
        // The outer optional is empty when the window does not answer. The inner one is empty when
        // it answers with no usable match, and then focusedUnder returns nothing without walking
        // the tree itself.
        std::optional<Ref> found;
        argument.beginArray();
        while (!argument.atEnd()) {
            QString service;
            QDBusObjectPath path;
            argument.beginStructure();
            argument >> service >> path;
            argument.endStructure();
            if (!found && !service.isEmpty() && path.path() != nullPath)
                found = Ref{service, path.path()};
        }
        argument.endArray();
        return found;
    }

    // The first element with the FOCUSED state under a window.
    std::optional<Ref> focusedUnder(const Ref &window)
    {
        if (auto viaCollection = focusedByCollection(window))
            return *viaCollection;
        // Depth first otherwise (Qt programs have small trees).
        struct Item
        {
            Ref ref;
            int depth;
        };
        // The walk starts at the window at depth 0, and the window itself is searched even when it
        // lacks SHOWING.
        QList<Item> stack{{window, 0}};
        int visited = 0;
        // The walk stops after maxVisited elements or once the deadline passes, and then returns
        // nothing.
        while (!stack.isEmpty() && visited < maxVisited && !expired()) {
            const Item item = stack.takeLast();
            ++visited;
            const auto bits = state(item.ref);
            // Elements whose state cannot be read, and DEFUNCT ones, are skipped together with
            // their subtrees.
            if (!bits || (*bits & stateDefunct))
                continue;
            if (*bits & stateFocused)
                return item.ref;
            // What is not on screen holds no focus.
            if (item.depth > 0 && !(*bits & stateShowing))
                continue;
            // An element at maxDepth is checked itself, but its children are not queued.
            if (item.depth >= maxDepth)
                continue;
            const auto kids = children(item.ref);
            if (!kids)
                continue;
            // Children are pushed in reverse, so the first child is popped first and the walk
            // follows the tree's order.
            for (auto it = kids->crbegin(); it != kids->crend(); ++it)
                stack.append({*it, item.depth + 1});
        }
        return std::nullopt;
    }

    std::optional<Ref> findFocused(std::optional<long> focusPid)
    {
        // The registry root's children are the programs on the bus.
        const auto apps = children({registryService, rootPath});
        if (!apps)
            return std::nullopt;
        QList<Ref> candidates;
        for (const Ref &app : *apps) {
            // With a pid, only programs whose bus name resolves to that pid are kept. A failed
            // lookup gives nullopt, which differs from a set focusPid, so that program is dropped.
            if (!focusPid || processId(app.service) == focusPid)
                candidates.append(app);
        }
        for (const Ref &app : candidates) {
            const auto windows = children(app);
            if (!windows)
                continue;
            QList<Ref> active;
            for (const Ref &window : *windows) {
                const auto bits = state(window);
                // Only windows with the ACTIVE state are searched, unless the fallback below
                // applies.
                if (bits && (*bits & stateActive))
                    active.append(window);
            }
            // The X focus named this program: its windows are the place to
            // look even when it has not marked one active.
            if (active.isEmpty() && focusPid)
                active = *windows;
            // Returns the first focused element found, trying programs and then windows in the
            // order the bus lists them.
            for (const Ref &window : active) {
                if (auto found = focusedUnder(window))
                    return found;
            }
        }
        return std::nullopt;
    }

    AtspiSelection readSelection(const Ref &element)
    {
        AtspiSelection result;
        const auto count = call(element, textInterface, QStringLiteral("GetNSelections"));
        // Only the first selection (index 0) is read; when there is no selection the result is
        // empty.
        if (!count || count->isEmpty() || count->constFirst().toInt() < 1)
            return result;
        const auto range = call(element, textInterface, QStringLiteral("GetSelection"), {0});
        if (!range || range->size() < 2)
            return result;
        const qint64 start = range->at(0).toLongLong();
        const qint64 end = range->at(1).toLongLong();
        // An inverted, empty or negative range also gives an empty result.
        if (start < 0 || end <= start)
            return result;
        result.selectedText = text(element, start, end).value_or(QString());
        // The value, offsets and extents are filled only when the selected text was read and is
        // not empty.
        if (result.selectedText.isEmpty())
            return result;

        qint64 windowStart = 0;
        qint64 windowEnd = -1;
        // Short texts are read whole (end -1), while longer ones are read around the selection.
        // With 100000 characters and a selection of 50000–50010, the window is 33616–66394, and
        // the selection becomes 16384–16394 in value.
        if (const auto total = characterCount(element); total && *total > wholeTextLimit) {
            windowStart = std::max<qint64>(0, start - windowMargin);
            windowEnd = std::min<qint64>(*total, end + windowMargin);
        }
        result.value = text(element, windowStart, windowEnd);
        // The offsets are made relative to the window start so that they index value; they are set
        // even when reading value failed.
        result.selection = std::make_pair(start - windowStart, end - windowStart);

        const auto extents = call(element, textInterface, QStringLiteral("GetRangeExtents"),
                                  {int(start), int(end), coordTypeScreen});
        // GetRangeExtents answers x, y, width and height; fewer values leave extents unset.
        if (extents && extents->size() >= 4)
            result.extents = QRect(extents->at(0).toInt(), extents->at(1).toInt(), extents->at(2).toInt(),
                                   extents->at(3).toInt());
        return result;
    }

private:
    QDBusConnection m_bus;
    int m_callTimeoutMs;
    int m_deadlineMs;
    QElapsedTimer m_elapsed;
};

} // namespace

std::optional<AtspiSelection> readFocused(std::optional<long> focusPid, int callTimeoutMs, int deadlineMs)
{
    auto bus = connectBus();
    if (!bus)
        return std::nullopt;
    // A new Reader for each call restarts the deadline timer.
    Reader reader(*bus, callTimeoutMs, deadlineMs);
    const auto element = reader.findFocused(focusPid);
    // An element without the Text interface yields nothing. With it, the result may still hold
    // only an empty selectedText.
    if (!element || !reader.hasText(*element))
        return std::nullopt;
    return reader.readSelection(*element);
}

void disconnect()
{
    // Closes the named connection; the next readFocused connects again.
    QDBusConnection::disconnectFromBus(connectionName);
}

} // namespace norvel::platform::AtspiBus
