#include "platform/linux/X11GlobalHotkeys.h"

#include "platform/KeyCodes.h"
#include "platform/Log.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QSocketNotifier>

#include <algorithm>

namespace {
// Named before Xlib's headers define KeyPress as a macro.
constexpr QEvent::Type qtKeyPress = QEvent::KeyPress;
} // namespace

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace norvel::platform {

std::unique_ptr<X11GlobalHotkeys> X11GlobalHotkeys::open(QObject *parent)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    noteSessionLimitsOnce();
    return std::unique_ptr<X11GlobalHotkeys>(new X11GlobalHotkeys(display, parent));
}

X11GlobalHotkeys::X11GlobalHotkeys(_XDisplay *display, QObject *parent)
    : GlobalHotkeys(parent), m_display(display), m_bits(x11::modifierBits(display))
{
    // With detectable auto-repeat a held key sends presses only, no release in
    // between, so a repeat is told from a new press by the key still being down.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(m_display, True, &supported);
    m_detectableRepeat = supported;

    m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11GlobalHotkeys::readEvents);
    // Xlib may already have read events into its queue while waiting for a
    // reply (a sync after a grab); the socket then stays quiet, so look at the
    // queue before the loop sleeps.
    if (auto *dispatcher = QAbstractEventDispatcher::instance()) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (XEventsQueued(m_display, QueuedAlready) > 0)
                readEvents();
        });
    }
    // While one of Norvel's own windows holds the keyboard (a popup grabs it
    // when it opens), the server gives no passive grab its key: the press
    // reaches that window instead. Such presses are taken here, so the
    // shortcuts work the same with the popover open.
    if (auto *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

X11GlobalHotkeys::~X11GlobalHotkeys()
{
    delete m_notifier;
    XCloseDisplay(m_display); // gives back every grab of this connection
}

std::vector<unsigned> X11GlobalHotkeys::lockVariants() const
{
    std::vector<unsigned> variants{0, LockMask};
    if (m_bits.numLock) {
        variants.push_back(m_bits.numLock);
        variants.push_back(m_bits.numLock | LockMask);
    }
    return variants;
}

bool X11GlobalHotkeys::isGrabbed(unsigned keycode, unsigned state) const
{
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const Entry &e) { return e.keycode == keycode && e.state == state; });
}

int X11GlobalHotkeys::grab(unsigned keycode, unsigned state)
{
    x11::ErrorTrap trap(m_display);
    const int screens = ScreenCount(m_display);
    for (int s = 0; s < screens; ++s) {
        const Window root = RootWindow(m_display, s);
        for (unsigned lock : lockVariants())
            XGrabKey(m_display, int(keycode), state | lock, root, False, GrabModeAsync, GrabModeAsync);
    }
    const int status = trap.sync();
    if (status != 0) {
        // Another client holds at least one variant: take none, so the
        // combination is not half ours.
        for (int s = 0; s < screens; ++s) {
            const Window root = RootWindow(m_display, s);
            for (unsigned lock : lockVariants())
                XUngrabKey(m_display, int(keycode), state | lock, root);
        }
        trap.sync();
    }
    return status;
}

void X11GlobalHotkeys::ungrab(unsigned keycode, unsigned state)
{
    x11::ErrorTrap trap(m_display);
    for (int s = 0; s < ScreenCount(m_display); ++s) {
        const Window root = RootWindow(m_display, s);
        for (unsigned lock : lockVariants())
            XUngrabKey(m_display, int(keycode), state | lock, root);
    }
    trap.sync();
}

GlobalHotkeys::Registration X11GlobalHotkeys::add(KeyCombination combination, Repeat repeat,
                                                  std::function<void()> onPress)
{
    const auto keycode = KeyCodes::x11FromStored(combination.keyCode);
    if (!keycode)
        return {0, statusUnknownKey};
    const unsigned state = x11::stateFromMask(combination.modifiers, m_bits);
    if (!isGrabbed(*keycode, state)) {
        if (const int status = grab(*keycode, state))
            return {0, status};
        // While suspended the grab only told whether the combination is free.
        if (m_suspended)
            ungrab(*keycode, state);
    }
    Entry entry;
    entry.id = m_nextId++;
    entry.keycode = *keycode;
    entry.state = state;
    entry.repeat = repeat;
    entry.onPress = std::make_shared<std::function<void()>>(std::move(onPress));
    m_entries.push_back(std::move(entry));
    return {m_entries.back().id, 0};
}

void X11GlobalHotkeys::remove(Id id)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry &e) { return e.id == id; });
    if (it == m_entries.end())
        return;
    const unsigned keycode = it->keycode, state = it->state;
    m_entries.erase(it);
    if (!m_suspended && !isGrabbed(keycode, state))
        ungrab(keycode, state);
}

void X11GlobalHotkeys::setSuspended(bool suspended)
{
    if (suspended == m_suspended)
        return;
    m_suspended = suspended;
    std::set<std::pair<unsigned, unsigned>> combos;
    for (const Entry &e : m_entries)
        combos.insert({e.keycode, e.state});
    for (const auto &combo : combos) {
        // Copies, not a structured binding: clang before 16 cannot capture one.
        const unsigned keycode = combo.first, state = combo.second;
        if (suspended) {
            ungrab(keycode, state);
        } else if (const int status = grab(keycode, state)) {
            nlog(QStringLiteral("[Hotkey] could not take back key %1 (state %2) after recording: status %3")
                     .arg(keycode)
                     .arg(state)
                     .arg(status));
            // Another client holds it now: its registrations do not work and
            // must not say they do.
            std::vector<Id> lost;
            for (const Entry &e : m_entries)
                if (e.keycode == keycode && e.state == state)
                    lost.push_back(e.id);
            std::erase_if(m_entries, [&](const Entry &e) { return e.keycode == keycode && e.state == state; });
            for (Id id : lost)
                Q_EMIT registrationLost(id, status);
        }
    }
    m_down.clear();
}

bool X11GlobalHotkeys::isTakenKeyDown() const
{
    if (m_suspended || m_entries.empty())
        return false;
    // The server's key state, not the presses seen here: a press made while
    // one of our windows held the keyboard never reached this connection.
    char keys[32] = {};
    XQueryKeymap(m_display, keys);
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const Entry &e) { return e.keycode < 256 && (keys[e.keycode / 8] & (1 << (e.keycode % 8))); });
}

void X11GlobalHotkeys::readEvents()
{
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        switch (event.type) {
        case KeyPress:
            handlePress(event.xkey.keycode, event.xkey.state);
            break;
        case KeyRelease:
            handleRelease(event.xkey.keycode, event.xkey.time);
            break;
        case MappingNotify:
            XRefreshKeyboardMapping(&event.xmapping);
            break;
        default:
            break;
        }
    }
}

void X11GlobalHotkeys::handleRelease(unsigned keycode, unsigned long time)
{
    if (!m_detectableRepeat && XEventsQueued(m_display, QueuedAfterReading) > 0) {
        // Without detectable auto-repeat a repeat is a release and a press with
        // the same time stamp: keep the key down so the press counts as a repeat.
        XEvent next;
        XPeekEvent(m_display, &next);
        if (next.type == KeyPress && next.xkey.keycode == keycode && next.xkey.time == time)
            return;
    }
    m_down.erase(keycode);
}

bool X11GlobalHotkeys::eventFilter(QObject *watched, QEvent *event)
{
    // Each key press reaches the window first and is then passed on to its
    // widgets; looking at the window's copy alone sees every press once.
    if (event->type() != qtKeyPress || !watched->isWindowType() || m_suspended)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->nativeScanCode() == 0)
        return false; // not from an X server
    // A matched press is the shortcut's, not the window's.
    return fire(key->nativeScanCode(), key->nativeModifiers(), key->isAutoRepeat());
}

void X11GlobalHotkeys::handlePress(unsigned keycode, unsigned eventState)
{
    const bool isRepeat = !m_down.insert(keycode).second;
    if (m_suspended)
        return;
    fire(keycode, eventState, isRepeat);
}

bool X11GlobalHotkeys::fire(unsigned keycode, unsigned eventState, bool isRepeat)
{
    const unsigned relevant = ShiftMask | ControlMask | m_bits.alt | m_bits.super;
    const unsigned state = eventState & relevant;
    bool matched = false;
    for (const Entry &e : m_entries) {
        if (e.keycode != keycode || e.state != state)
            continue;
        matched = true;
        if (isRepeat && e.repeat == Repeat::OncePerPress)
            continue;
        // Run after the event is handled, and not at all when the registration
        // is gone by then.
        std::weak_ptr<std::function<void()>> weak = e.onPress;
        QMetaObject::invokeMethod(
            this,
            [weak] {
                if (auto fn = weak.lock(); fn && *fn)
                    (*fn)();
            },
            Qt::QueuedConnection);
    }
    return matched;
}

} // namespace norvel::platform
