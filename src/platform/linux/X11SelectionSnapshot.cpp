/*
 * Reads a snapshot of an X selection over an xcb connection of its own, with a hidden window as
 * requestor. Reader opens the connection, makes the window and interns the atoms it needs; read()
 * then asks the owner for TARGETS, sorts the offered names into text and other formats, and
 * converts each one. A conversion sends ConvertSelection, waits for SelectionNotify, reads and
 * deletes the property, and follows an INCR transfer piece by piece through PropertyNotify. Text
 * shares one deadline and byte budget, the other formats a later and smaller one, and each format
 * not obtained is listed in notKept.
 */
#include "platform/linux/X11SelectionSnapshot.h"

#include <xcb/xcb.h>

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <algorithm>
#include <optional>
#include <vector>

namespace norvel::platform::x11 {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

// xcb replies are allocated with malloc, so they are released with std::free.
template<typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// A null raw reply gives an empty pointer, which each caller tests before use.
template<typename T>
Reply<T> reply(T *raw)
{
    return Reply<T>(raw, &std::free);
}

// Qt offers conversions of its own beside a program's formats; putting them
// back would be the same data twice.
bool isQtConversion(const QString &format) { return format.startsWith(QLatin1String("application/x-qt-")); }

// Formats a paste puts back whatever they cost: the text and what marks it.
bool isText(const QString &format)
{
    // Matched by prefix or exact name: "text/html" counts as text, "image/png" does not.
    return format.startsWith(QLatin1String("text/")) || format == QLatin1String("x-kde-passwordManagerHint");
}

// One connection and window per Reader; when ready() is false, read() makes no further call on it.
class Reader
{
public:
    explicit Reader(const char *selection)
    {
        // xcb_connect returns a connection object even on failure, so the error is tested here and
        // the destructor still disconnects it.
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_setup_t *setup = xcb_get_setup(m_connection);
        // Only the first screen's root is used as the parent of the requestor window.
        const xcb_screen_t *screen = xcb_setup_roots_iterator(setup).data;
        if (!screen)
            return;
        m_window = xcb_generate_id(m_connection);
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // An input-only 1x1 window that is never mapped; it only receives the owner's answers, and
        // the property-change mask is what makes incremental pieces announce themselves.
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        m_selection = atom(selection);
        m_targets = atom("TARGETS");
        m_incr = atom("INCR");
        m_utf8 = atom("UTF8_STRING");
        m_text = atom("TEXT");
        m_property = atom("NORVEL_SELECTION_SNAPSHOT");
        // TEXT is left out of this test: without it only the older-program fallback is lost.
        m_ready = m_selection && m_targets && m_incr && m_utf8 && m_property;
    }
    ~Reader()
    {
        // The window and what the owner may still write on it go with the connection.
        if (m_connection)
            xcb_disconnect(m_connection);
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    bool ready() const { return m_ready; }

    // Must come before targets() or convert(): waitFor compares the current owner with m_owner,
    // and with m_owner still None any quiet poll while an owner exists would end the wait early.
    bool hasOwner()
    {
        m_owner = currentOwner();
        return m_owner != XCB_NONE;
    }

    // The owner's formats by name, with their atoms.
    std::optional<std::vector<std::pair<QString, xcb_atom_t>>> targets(Deadline deadline)
    {
        // At four bytes an atom, 64 KiB allows 16384 targets.
        const auto data = convert(m_targets, deadline, 64 * 1024);
        if (!data)
            return std::nullopt;
        // A trailing partial atom is dropped: 10 bytes give 2 atoms.
        std::vector<xcb_atom_t> atoms(std::size_t(data->size()) / sizeof(xcb_atom_t));
        std::memcpy(atoms.data(), data->constData(), atoms.size() * sizeof(xcb_atom_t));
        std::vector<xcb_get_atom_name_cookie_t> cookies;
        cookies.reserve(atoms.size());
        // All name requests go out before any reply is awaited, so the names cost one round trip
        // rather than one per atom.
        for (const xcb_atom_t a : atoms)
            cookies.push_back(xcb_get_atom_name(m_connection, a));
        std::vector<std::pair<QString, xcb_atom_t>> named;
        for (std::size_t i = 0; i < atoms.size(); ++i) {
            auto name = reply(xcb_get_atom_name_reply(m_connection, cookies[i], nullptr));
            // An atom whose name lookup fails is left out of the result.
            if (name)
                named.emplace_back(QString::fromLatin1(xcb_get_atom_name_name(name.get()),
                                                       xcb_get_atom_name_name_length(name.get())),
                                   atoms[i]);
        }
        return named;
    }

    xcb_atom_t utf8() const { return m_utf8; }
    xcb_atom_t text() const { return m_text; }

    // The data of one format; nothing when the owner refuses it, does not
    // answer by the deadline, or it is larger than limit.
    std::optional<QByteArray> convert(xcb_atom_t target, Deadline deadline, qint64 limit,
                                      xcb_atom_t *typeOut = nullptr)
    {
        // The flush puts the request on the wire before the wait starts polling for the answer.
        xcb_convert_selection(m_connection, m_window, m_selection, target, m_property, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
        bool refused = false;
        const bool answered = waitFor(deadline, [&](xcb_generic_event_t *event) {
            // The high bit marks an event sent by another client, as the owner's SelectionNotify
            // is, so it is masked off before comparing.
            if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                return false;
            const auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(event);
            // An answer for another target, such as a late one for an earlier request that timed
            // out, is dropped.
            if (notify->requestor != m_window || notify->target != target)
                return false;
            refused = notify->property == XCB_NONE;
            return true;
        });
        if (!answered || refused)
            return std::nullopt;
        xcb_atom_t type = XCB_NONE;
        auto data = take(limit, &type);
        if (typeOut)
            *typeOut = type;
        // An INCR property holds only a size hint; deleting it in take() is what asks the owner
        // for the first piece.
        if (!data || type != m_incr)
            return data;
        return takeIncrementally(deadline, limit, typeOut);
    }

private:
    xcb_window_t currentOwner()
    {
        auto owner = reply(xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_selection),
                                                         nullptr));
        return owner ? owner->owner : XCB_NONE;
    }

    xcb_atom_t atom(const char *name)
    {
        auto r = reply(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr));
        // Interned with only_if_exists 0, so a missing atom is created rather than returned as
        // None.
        return r ? r->atom : XCB_NONE;
    }

    // Reads the property and deletes it (which, in an incremental transfer,
    // asks the owner for the next piece).
    std::optional<QByteArray> take(qint64 limit, xcb_atom_t *type)
    {
        // A zero-length read returns the type and, in bytes_after, the full size without moving
        // any data.
        auto size = reply(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
            nullptr));
        if (!size)
            return std::nullopt;
        *type = size->type;
        // The size is checked before the data is fetched; an INCR hint is small, so it passes here
        // and each piece is checked later.
        if (qint64(size->bytes_after) > limit)
            return std::nullopt;
        // Deletes the property after reading; the length is in 32-bit units rounded up, so 10
        // bytes ask for 3 units.
        auto full = reply(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 1, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                             (size->bytes_after + 3) / 4),
            nullptr));
        xcb_flush(m_connection);
        if (!full)
            return std::nullopt;
        const int length = xcb_get_property_value_length(full.get());
        return QByteArray(static_cast<const char *>(xcb_get_property_value(full.get())), length);
    }

    // Each piece is fetched under what is left of the limit: with 16 MiB allowed and 10 MiB
    // already read, the next piece may hold at most 6 MiB.
    std::optional<QByteArray> takeIncrementally(Deadline deadline, qint64 limit, xcb_atom_t *typeOut)
    {
        QByteArray data;
        for (;;) {
            const bool more = waitFor(deadline, [&](xcb_generic_event_t *event) {
                if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                    return false;
                const auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event);
                return notify->window == m_window && notify->atom == m_property &&
                       notify->state == XCB_PROPERTY_NEW_VALUE;
            });
            if (!more)
                return std::nullopt;
            xcb_atom_t type = XCB_NONE;
            const auto piece = take(limit - data.size(), &type);
            if (!piece)
                return std::nullopt;
            if (typeOut)
                *typeOut = type;
            // An empty piece is the owner's end of the transfer.
            if (piece->isEmpty())
                return data;
            data += *piece;
        }
    }

    // Waits for the event match takes, by the deadline; other events are dropped.
    template<typename Match>
    bool waitFor(Deadline deadline, Match match)
    {
        // Drains queued events first, then gives up on a broken connection or a passed deadline,
        // and otherwise sleeps in poll.
        for (;;) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                const bool found = match(event);
                // Every event is freed here, matched or not, so events the match rejects are lost
                // to later waits.
                std::free(event);
                if (found)
                    return true;
            }
            if (xcb_connection_has_error(m_connection))
                return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
            if (left.count() <= 0)
                return false;
            pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            // An owner that goes (it quit, or crashed in the middle of a
            // large transfer) will not answer: no use waiting out the bound.
            if (::poll(&fd, 1, int(std::min<qint64>(left.count(), ownerCheck))) == 0 && currentOwner() != m_owner)
                return false;
        }
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_window = XCB_NONE;
    // The owner when the reading began.
    xcb_window_t m_owner = XCB_NONE;
    // Milliseconds between owner checks while waiting.
    static constexpr qint64 ownerCheck = 50;
    xcb_atom_t m_selection = XCB_NONE, m_targets = XCB_NONE, m_incr = XCB_NONE, m_utf8 = XCB_NONE,
               m_text = XCB_NONE, m_property = XCB_NONE;
    bool m_ready = false;
};

} // namespace

SelectionSnapshot SelectionSnapshot::read(const char *selection, const Limits &limits)
{
    SelectionSnapshot snapshot;
    Reader reader(selection);
    // Without an owner the snapshot is empty: no formats, nothing in notKept, textOffered false.
    if (!reader.ready() || !reader.hasOwner())
        return snapshot;
    const Deadline textDeadline = SteadyClock::now() + limits.textWithin;
    // Listing the formats and reading the text share the same deadline.
    const auto targets = reader.targets(textDeadline);
    if (!targets) {
        snapshot.notKept << QStringLiteral("TARGETS");
        return snapshot;
    }
    // The text under its MIME name, as Qt offers it again; the owner's other
    // formats that are MIME types.
    std::vector<std::pair<QString, xcb_atom_t>> texts, others;
    // An older program's text: only STRING (Latin-1) or TEXT, read when
    // there is no UTF8_STRING.
    xcb_atom_t legacyText = XCB_NONE;
    QString legacyName;
    bool hasUtf8 = false;
    // STRING always takes the legacy slot, TEXT only when it is still free: [TEXT, STRING] and
    // [STRING, TEXT] both end on STRING, and a later TEXT falls through to the last test, which
    // drops it.
    for (const auto &[name, atom] : *targets) {
        if (atom == reader.utf8()) {
            hasUtf8 = true;
            texts.emplace_back(QStringLiteral("text/plain"), atom);
        } else if (atom == XCB_ATOM_STRING || (atom == reader.text() && legacyText == XCB_NONE)) {
            legacyText = atom;
            legacyName = name;
        } else if ((name.contains(u'/') || isText(name)) && !isQtConversion(name) &&
                   name != QLatin1String("text/plain")) {
            (isText(name) ? texts : others).emplace_back(name, atom);
        }
    }
    snapshot.textOffered =
        hasUtf8 || legacyText != XCB_NONE ||
        std::any_of(texts.cbegin(), texts.cend(), [](const auto &t) { return t.first.startsWith(u"text/"); });
    // The legacy answer is kept only when typed STRING or UTF8_STRING; Latin-1 is turned into
    // UTF-8 so "text/plain" is always UTF-8.
    if (!hasUtf8 && legacyText != XCB_NONE) {
        xcb_atom_t type = XCB_NONE;
        const auto data = reader.convert(legacyText, textDeadline, limits.textBytes, &type);
        if (data && (type == XCB_ATOM_STRING || type == reader.utf8()))
            snapshot.formats.insert(QStringLiteral("text/plain"),
                                    type == XCB_ATOM_STRING ? QString::fromLatin1(*data).toUtf8() : *data);
        else
            snapshot.notKept << legacyName;
    }
    qint64 textBytes = 0;
    for (const auto &[name, atom] : texts) {
        // Each text gets what is left of the shared budget: of 16 MiB, a first text of 12 MiB
        // leaves the next 4 MiB.
        const auto data = reader.convert(atom, textDeadline, limits.textBytes - textBytes);
        if (!data) {
            snapshot.notKept << name;
            continue;
        }
        textBytes += data->size();
        snapshot.formats.insert(name, *data);
    }
    // This deadline starts only after the text is done, so slow text does not shorten it.
    const Deadline othersDeadline = SteadyClock::now() + limits.othersWithin;
    qint64 otherBytes = 0;
    for (const auto &[name, atom] : others) {
        // Once one did not fit, the time is spent: the rest are not asked for.
        const auto data = SteadyClock::now() < othersDeadline
                              ? reader.convert(atom, othersDeadline, limits.otherBytes - otherBytes)
                              : std::nullopt;
        // A format refused, too slow, too large or never asked for is named in notKept.
        if (!data) {
            snapshot.notKept << name;
            continue;
        }
        otherBytes += data->size();
        snapshot.formats.insert(name, *data);
    }
    return snapshot;
}

} // namespace norvel::platform::x11
