#include "platform/linux/X11ClipboardPaste.h"

#include "platform/Async.h"
#include "platform/GlobalHotkeys.h"
#include "platform/Log.h"
#include "platform/linux/UnreadSocketInput.h"
#include "platform/linux/X11Support.h"
#include "platform/linux/XTestSyntheticKeys.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QPromise>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <QCoro/QCoroFuture>

#include <xcb/xcb.h>

#include <algorithm>
#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <cstdlib>

namespace norvel::platform {
namespace {

const QString keyHeldLog =
    QStringLiteral("[Norvel] yapıştırma: Norvel'in kısayol tuşu bırakılmadı — tuş gönderilmedi, metin panoda");
const QString joinedLog = QStringLiteral(
    "[Norvel] yapıştırma: hedef program önceki yapıştırmayı henüz okumadı — metin ona eklendi, tuş gönderilmedi");
const QString ownWindowLog =
    QStringLiteral("[Norvel] yapıştırma: klavye Norvel'in kendi penceresinde — tuş gönderilmedi, metin panoda");
const QString noWindowLog =
    QStringLiteral("[Norvel] yapıştırma: odakta bir X11 penceresi yok — tuş gönderilmedi, metin panoda");
const QString returnFocusLeftLog =
    QStringLiteral("[Norvel] Return: odak yapıştırılan programdan ayrıldı — gönderilmedi");
const QString returnUnreadLog = QStringLiteral("[Norvel] Return: hedef program metni okumadı — gönderilmedi");
const QString returnOwnWindowLog =
    QStringLiteral("[Norvel] Return: klavye Norvel'in kendi penceresinde — gönderilmedi");
const QString passedOverLog =
    QStringLiteral("[Norvel] yapıştırma: hedef program yapıştırmayı okumadan geçti — yapıştırılmayan metin: ");
const QString readAfterAllLog =
    QStringLiteral("[Norvel] yapıştırma: okumadan geçtiği sanılan metni hedef program sonradan okudu: ");
const QString expiredLog =
    QStringLiteral("[Norvel] yapıştırma: hedef program metni hiç okumadı — yapıştırılmayan metin: ");
const QString takenLog = QStringLiteral("[Norvel] yapıştırma: panoyu başka bir program aldı — yapıştırılmayan metin: ");

// Qt's own X connection, which owns the selections and answers their
// requests; none off X11.
xcb_connection_t *qtConnection()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

QString utf8Plain()
{
    return QStringLiteral("text/plain;charset=utf-8");
}

// A paste's text as the clipboard hands it out. The owner stays while
// strokes live and only the answer changes: setting a new text would take
// the clipboard anew, and Qt refuses a request older than that (a program
// that handles the paste stroke late asks with the stroke's time).
template <typename Served> class LiveText final : public QMimeData
{
public:
    explicit LiveText(std::shared_ptr<Served> served) : m_served(std::move(served)) {}
    // GTK asks for the charset-named text first; refused, it asks again for
    // UTF8_STRING, and a Return posted after the first request would reach
    // it before the text.
    QStringList formats() const override { return {QStringLiteral("text/plain"), utf8Plain()}; }
    bool hasFormat(const QString &format) const override
    {
        return format == QLatin1String("text/plain") || format == utf8Plain();
    }

protected:
    QVariant retrieveData(const QString &format, QMetaType) const override
    {
        const std::optional<QString> text = m_served->answer.value_or(m_served->latest);
        if (!text)
            return {};
        if (format == QLatin1String("text/plain"))
            return QVariant(*text);
        if (format == utf8Plain())
            return QVariant(text->toUtf8());
        return {};
    }

private:
    std::shared_ptr<Served> m_served;
};

// Whether X server time a is at or after b (the 32-bit time wraps).
bool notBefore(unsigned long a, unsigned long b)
{
    return std::int32_t(std::uint32_t(a) - std::uint32_t(b)) >= 0;
}

} // namespace

X11ClipboardPaste::X11ClipboardPaste(SyntheticKeys &keys) : m_keys(keys), m_unreadCheck(x11::hasUnreadXInput)
{
    if (auto *app = QCoreApplication::instance()) {
        app->installNativeEventFilter(this);
        // The queue goes on only while the event loop runs.
        connect(app, &QCoreApplication::aboutToQuit, this, &X11ClipboardPaste::stopForQuit);
    }
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        // Another program took a selection: the strokes it served end, since
        // their programs read that program's contents now.
        connect(clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard && m_liveClipboard && !QGuiApplication::clipboard()->ownsClipboard())
                endAll(false);
            if (mode == QClipboard::Selection && m_livePrimary && !QGuiApplication::clipboard()->ownsSelection())
                endAll(true);
        });
    }
}

X11ClipboardPaste::~X11ClipboardPaste()
{
    stopForQuit();
    wakeStrokeWaiters();
    if (auto *app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
    if (m_display)
        XCloseDisplay(m_display);
}

bool X11ClipboardPaste::ensureDisplay()
{
    if (m_display)
        return true;
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return false;
    // Two windows whose ids agree outside the mask are one X client's.
    m_resourceMask = x11::resourceMask(m_display);
    m_clipboardAtom = XInternAtom(m_display, "CLIPBOARD", False);
    // The formats the text is handed out in (Qt's names for plain text).
    for (const char *name : {"UTF8_STRING", "TEXT", "text/plain", "text/plain;charset=utf-8"})
        m_textTargets.insert(XInternAtom(m_display, name, False));
    m_textTargets.insert(XA_STRING);
    m_protocolsAtom = XInternAtom(m_display, "WM_PROTOCOLS", False);
    m_pingAtom = XInternAtom(m_display, "_NET_WM_PING", False);
    // Answers to pings arrive whenever the program gets to them.
    auto *notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] { drainEvents(); });
    return true;
}

unsigned long X11ClipboardPaste::serverTime()
{
    if (!ensureDisplay())
        return CurrentTime;
    const Window root = DefaultRootWindow(m_display);
    if (m_stampWindow == 0) {
        m_stampWindow = XCreateSimpleWindow(m_display, root, -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(m_display, m_stampWindow, PropertyChangeMask);
    }
    // Appending nothing to a property still stamps a PropertyNotify with the
    // server's time.
    const Atom atom = XInternAtom(m_display, "NORVEL_PASTE_TIME", False);
    XChangeProperty(m_display, m_stampWindow, atom, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XSync(m_display, False);
    XEvent event;
    while (XCheckTypedWindowEvent(m_display, m_stampWindow, PropertyNotify, &event)) {
        if (event.xproperty.atom == atom)
            return event.xproperty.time;
    }
    return CurrentTime;
}

unsigned long X11ClipboardPaste::focusedWindow()
{
    if (!ensureDisplay())
        return None;
    x11::ErrorTrap trap(m_display);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    const Window root = DefaultRootWindow(m_display);
    // None: keys reach no window at all (XWayland while a Wayland window
    // has the keyboard).
    if (focus == PointerRoot || focus == root) {
        // Keys go to the window under the pointer then.
        Window rootReturn = None, child = None;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(m_display, root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
        focus = child;
    }
    if (focus != None && focus != PointerRoot) {
        // Window managers that give the focus to their own frame name the
        // program's window as the active one; the frame holds that window.
        if (const Window active = activeWindowWithin(focus))
            focus = active;
    }
    trap.sync();
    // What came in meanwhile would wait in the queue for the next event.
    drainEvents();
    return focus == PointerRoot ? None : focus;
}

unsigned long X11ClipboardPaste::activeWindowWithin(unsigned long frame)
{
    const Atom activeAtom = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", True);
    if (activeAtom == None)
        return None;
    const Window root = DefaultRootWindow(m_display);
    const Window active = x11::cardinalProperty(m_display, root, activeAtom, XA_WINDOW).value_or(None);
    for (Window w = active; w != None && w != root;) {
        const Window parent = x11::parentWindow(m_display, w);
        if (parent == frame)
            return active;
        w = parent;
    }
    return None;
}

X11ClipboardPaste::Target X11ClipboardPaste::focusedTarget()
{
    Target target;
    const Window focus = focusedWindow();
    if (focus == None || m_resourceMask == 0)
        return target;
    target.client = focus & ~m_resourceMask;
    // The program's top-level window (the highest one that names its class)
    // names the protocols it answers; two of them are two targets, even of
    // one program. Java's toolkit keeps the focus on a proxy window of its
    // own inside the frame, which names its class too.
    x11::ErrorTrap trap(m_display);
    const Window root = DefaultRootWindow(m_display);
    Window belowRoot = focus;
    bool javaProxy = false;
    for (Window w = focus; w != None && w != root;) {
        XClassHint hint{};
        if (XGetClassHint(m_display, w, &hint)) {
            target.window = w;
            javaProxy = javaProxy || (hint.res_class && QByteArray(hint.res_class) == QByteArrayLiteral("FocusProxy"));
            if (hint.res_name)
                XFree(hint.res_name);
            if (hint.res_class)
                XFree(hint.res_class);
        }
        const Window parent = x11::parentWindow(m_display, w);
        if (parent != None && parent != root)
            belowRoot = parent;
        w = parent;
    }
    target.readsOffItsEventThread = javaProxy;
    if (target.window != 0) {
        Atom *protocols = nullptr;
        int count = 0;
        if (XGetWMProtocols(m_display, target.window, &protocols, &count)) {
            target.answersPings = std::find(protocols, protocols + count, Atom(m_pingAtom)) != protocols + count;
            XFree(protocols);
        }
    }
    if (target.window == 0)
        target.window = belowRoot;
    trap.sync();
    return target;
}

bool X11ClipboardPaste::keysReachThisProcess()
{
    // A popup of ours (the popover, a menu) holds the keyboard grab: keys
    // reach it wherever the X focus is.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()) &&
        (QApplication::activePopupWidget() || QWidget::keyboardGrabber()))
        return true;
    // Otherwise the focused window's X client says: all of our windows come
    // from Qt's one connection. The X server is asked rather than Qt, whose
    // idea of the focus trails the server's.
    const unsigned long focus = focusedWindow();
    if (focus == None || m_resourceMask == 0)
        return false;
    const QWindowList windows = QGuiApplication::allWindows();
    return std::any_of(windows.cbegin(), windows.cend(), [&](QWindow *window) {
        return window->handle() && (window->winId() & ~m_resourceMask) == (focus & ~m_resourceMask);
    });
}

bool X11ClipboardPaste::holds(int mode)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!(mode == 0 ? clipboard->ownsClipboard() : clipboard->ownsSelection()))
        return false;
    // Qt counts a selection as its own until it has handled the server's word
    // that another program took it; the server knows the owner now.
    xcb_connection_t *qt = qtConnection();
    if (!qt || !ensureDisplay() || m_resourceMask == 0)
        return true;
    const Window owner = XGetSelectionOwner(m_display, mode == 0 ? m_clipboardAtom : XA_PRIMARY);
    return owner != None && (owner & ~m_resourceMask) == (xcb_get_setup(qt)->resource_id_base & ~m_resourceMask);
}

qint64 X11ClipboardPaste::processOf(unsigned long client)
{
    if (client == 0 || !ensureDisplay())
        return 0;
    int event = 0, error = 0;
    if (!XResQueryExtension(m_display, &event, &error))
        return 0;
    XResClientIdSpec wanted{client, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue *ids = nullptr;
    x11::ErrorTrap trap(m_display);
    if (XResQueryClientIds(m_display, 1, &wanted, &count, &ids) != Success) {
        trap.sync();
        return 0;
    }
    qint64 pid = 0;
    for (long i = 0; i < count; ++i) {
        const pid_t p = XResGetClientPid(&ids[i]);
        if (p > 0)
            pid = p;
    }
    XResClientIdsDestroy(count, ids);
    trap.sync();
    return pid;
}

void X11ClipboardPaste::ping(const Stroke &stroke)
{
    if (!stroke.target.answersPings || !ensureDisplay())
        return;
    x11::ErrorTrap trap(m_display);
    // Its answer goes to the root window, for the window manager, which
    // watches its structure (Qt sends it there) or substructure (GTK).
    if (!m_watchingRoot) {
        XSelectInput(m_display, DefaultRootWindow(m_display), StructureNotifyMask | SubstructureNotifyMask);
        m_watchingRoot = true;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = stroke.target.window;
    event.xclient.message_type = m_protocolsAtom;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(m_pingAtom);
    event.xclient.data.l[1] = long(stroke.stamp);
    event.xclient.data.l[2] = long(stroke.target.window);
    XSendEvent(m_display, stroke.target.window, False, NoEventMask, &event);
    XFlush(m_display);
    trap.sync();
}

void X11ClipboardPaste::drainEvents()
{
    if (!m_display)
        return;
    while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type != ClientMessage || event.xclient.message_type != m_protocolsAtom ||
            (unsigned long)event.xclient.data.l[0] != m_pingAtom)
            continue;
        Stroke *stroke = byWindowStamp((unsigned long)event.xclient.data.l[2], (unsigned long)event.xclient.data.l[1]);
        if (!stroke || stroke->pingAnswered)
            continue;
        stroke->pingAnswered = true;
        // Toolkits answer pings as they take events in, and handle keys
        // after: a moment more, and unread then, it will not read.
        const unsigned long window = stroke->target.window, stamp = stroke->stamp;
        stroke->awakeCheck = Clock::instance().schedule(awakeGrace, false, this, [this, window, stamp] {
            if (Stroke *s = byWindowStamp(window, stamp))
                onAwake(*s);
        });
    }
    // Nothing more to hear: the root's events would only pile up.
    const bool waiting = std::any_of(m_strokes.cbegin(), m_strokes.cend(), [](const Stroke &s) {
        return !s.ended && s.target.answersPings && !s.pingAnswered;
    });
    if (m_watchingRoot && !waiting) {
        XSelectInput(m_display, DefaultRootWindow(m_display), NoEventMask);
        m_watchingRoot = false;
    }
}

X11ClipboardPaste::Busy X11ClipboardPaste::busyWith(const Stroke &stroke)
{
    // Neither the ping (its browser process answers for a busy page) nor its
    // connection (read by a toolkit thread of its own) tells.
    if (stroke.target.readsOffItsEventThread || stroke.readsToPaste > 1)
        return Busy::unknown;
    if (stroke.target.answersPings) {
        drainEvents();
        return stroke.awake ? Busy::awake : Busy::busy;
    }
    // One that answers no ping (Tk, xterm) is busy while what the X server
    // sent it waits unread on its connection.
    if (!ensureDisplay())
        return Busy::unknown;
    XSync(m_display, False);
    const std::optional<bool> unread = m_unreadCheck(stroke.pid, DisplayString(m_display));
    if (!unread) {
        // Nothing tells (another user's program, no sock_diag): it may be
        // busy for as long as a Return waits for the read, and is taken to
        // have passed its stroke over after that, or a stroke left unread (a
        // button had the focus) would take every later dictation.
        const qint64 since = Clock::instance().monotonicMs() - stroke.lastTextAt;
        return since < returnReadLimit.count() ? Busy::unknown : Busy::awake;
    }
    return *unread ? Busy::busy : Busy::awake;
}

bool X11ClipboardPaste::paste(const QString &text, Then then)
{
    if (!QGuiApplication::clipboard())
        return false;
    const quint64 number = ++m_asked;
    m_queue.push_back({number, text, then, ensureDisplay() ? focusedTarget().window : 0});
    pump();
    // One still waiting counts as posted; a refusal is told when it happens.
    return m_refused != number;
}

QCoro::Task<void> X11ClipboardPaste::strokesPosted()
{
    const quint64 wanted = m_asked;
    const QPointer<X11ClipboardPaste> self(this);
    // strokesDone fires many times: a waiter of our own, completed once by
    // the next finish(), never a connection a second emission could reach
    // after this frame is gone.
    while (self && self->m_done < wanted && self->strokesDue()) {
        auto waiter = std::make_shared<QPromise<void>>();
        waiter->start();
        QFuture<void> next = waiter->future();
        self->m_strokeWaiters.push_back(std::move(waiter));
        co_await next;
    }
}

bool X11ClipboardPaste::strokesDue() const
{
    // A Return into a program that handled its stroke without reading it
    // cannot come: a window of ours may take the keyboard (and give it up).
    return (!m_queue.empty() && !m_waitingForOtherWindow) || m_waitingForKeys ||
           std::any_of(m_strokes.cbegin(), m_strokes.cend(),
                       [](const Stroke &s) { return s.wantsReturn && (s.read() || !s.awake); });
}

bool X11ClipboardPaste::returnDue() const
{
    return std::any_of(m_strokes.cbegin(), m_strokes.cend(), [](const Stroke &s) { return s.wantsReturn && s.read(); });
}

void X11ClipboardPaste::pump()
{
    // One loop at a time: what it calls may ask for the next turn, which the
    // loop takes anyway.
    if (m_pumping)
        return;
    m_pumping = true;
    const auto done = qScopeGuard([this] { m_pumping = false; });
    while (!m_quitting && m_holds == 0 && !m_waitingForKeys && !m_queue.empty()) {
        // A Return whose text was read goes before the next stroke.
        if (returnDue())
            return;
        const Job job = m_queue.front();
        const bool ours = keysReachThisProcess();
        const Target target = ours ? Target{} : focusedTarget();
        // Ready while a window had the focus, which the user has left since:
        // it is that window's while its stroke is unread, and nothing goes
        // into the window in front for it.
        Stroke *ready = job.readyWindow != target.window ? lastLiveIn(job.readyWindow) : nullptr;
        if (ready && !ready->read()) {
            m_queue.pop_front();
            join(*ready, job);
            continue;
        }
        if (GlobalHotkeys::shared().isTakenKeyDown()) {
            afterKeysUp([this](bool up) {
                // Given up once for all that waits: each in turn would wait
                // for the key again.
                if (!up && m_holds == 0)
                    leaveQueueOnClipboard(keyHeldLog);
                pump();
            });
            return;
        }
        if (ours) {
            // The stroke would paste into Norvel itself (a composer message
            // back into the composer, a dictation into the popover): the text
            // waits on the clipboard for the user instead.
            refuse(ownWindowLog);
            continue;
        }
        if (target.client == 0) {
            // No X window has the keyboard (on a Wayland session a native
            // window may have it): a stroke would reach nobody.
            refuse(noWindowLog);
            continue;
        }
        // Qt still counts the clipboard as its own while another program has
        // just taken it: taking it back with Qt's older time would fail. It
        // catches up within a turn or two of the event loop.
        if (QGuiApplication::clipboard()->ownsClipboard() && !holds(0) && m_staleTurns < 100) {
            ++m_staleTurns;
            QTimer::singleShot(10, this, [this] { pump(); });
            return;
        }
        m_staleTurns = 0;
        // Its program still busy with a stroke into another of its windows:
        // this one waits for that read. A program handles the second stroke
        // while it waits for the first's text (Tk), and the two answers would
        // overwrite each other.
        m_waitingForOtherWindow = false;
        if (Stroke *other = unreadInAnotherWindow(target); other && busyWith(*other) == Busy::busy) {
            m_waitingForOtherWindow = true;
            // Meanwhile the clipboard holds what waits, for the user to
            // paste by hand; the program still reads its own stroke's text.
            QString waiting;
            for (const Job &queued : m_queue)
                waiting += queued.text;
            if (m_served && m_served->latest != waiting) {
                m_served->latest = waiting;
                announce(m_clipboardAtom);
                if (m_livePrimary)
                    announce(XA_PRIMARY);
            }
            m_otherWindowWait = Clock::instance().schedule(focusPoll, false, this, [this] { pump(); });
            return;
        }
        m_queue.pop_front();
        if (Stroke *last = lastLiveIn(target.window); last && !last->read()) {
            if (const Busy busy = busyWith(*last); busy != Busy::awake) {
                // Still busy with its stroke, or no way to tell: it reads
                // both at once when it gets to it.
                join(*last, job, busy == Busy::busy && last->target.answersPings);
                continue;
            }
            // Done with its stroke without reading it (a button had the
            // focus): the field the user has moved to reads a new one.
            endStroke(*last, passedOverLog);
        }
        if (!post(job, target)) {
            m_refused = job.number;
            finish(job.number);
        }
    }
}

void X11ClipboardPaste::refuse(const QString &why)
{
    const Job job = m_queue.front();
    m_queue.pop_front();
    offer(job.text, false);
    nlog(why);
    m_refused = job.number;
    finish(job.number);
}

bool X11ClipboardPaste::post(const Job &job, const Target &target)
{
    auto *xtest = dynamic_cast<XTestSyntheticKeys *>(&m_keys);
    const bool primary = xtest && xtest->focusedPasteStyle() == SyntheticKeys::PasteStyle::PrimarySelection &&
                         QGuiApplication::clipboard()->supportsSelection();
    // A stroke before, into this window and not ended, is read: its program
    // has done with it.
    for (Stroke &stroke : m_strokes) {
        if (!stroke.ended && stroke.target.window == target.window)
            endStroke(stroke, {});
    }
    // A Return still due elsewhere would send another program's line.
    for (Stroke &stroke : m_strokes) {
        if (stroke.wantsReturn)
            giveUpReturn(stroke, returnFocusLeftLog);
    }
    prune();
    offer(job.text, primary);

    Stroke &stroke = m_strokes.emplace_back();
    stroke.number = job.number;
    stroke.target = target;
    stroke.pid = processOf(target.client);
    stroke.text = job.text;
    stroke.lastTextAt = Clock::instance().monotonicMs();
    stroke.primary = primary;
    if (m_readsTwice.count(stroke.pid))
        stroke.readsToPaste = 2;
    stroke.stamp = serverTime();
    const unsigned long stamp = stroke.stamp, window = target.window;
    stroke.lifetime = Clock::instance().schedule(strokeLifetime, false, this, [this, window, stamp] {
        if (Stroke *s = byWindowStamp(window, stamp))
            endStroke(*s, expiredLog);
    });
    drainEvents();
    if (!m_keys.postPasteStroke()) {
        // Nothing will read it: the text stays on the clipboard for the user.
        m_strokes.pop_back();
        return false;
    }
    Stroke *posted = byWindowStamp(window, stamp);
    // Sent after the stroke, so its program answers once it has taken it in.
    ping(*posted);
    posted->gap = Clock::instance().schedule(returnAfterPaste, false, this, [this, window, stamp] {
        if (Stroke *s = byWindowStamp(window, stamp)) {
            s->gapPassed = true;
            tryReturn(*s);
        }
    });
    if (job.then == Then::pressReturn) {
        posted->wantsReturn = true;
        awaitRead(*posted);
    } else {
        finish(job.number);
    }
    return true;
}

void X11ClipboardPaste::join(Stroke &stroke, const Job &job, bool untilAwake)
{
    if (untilAwake) {
        if (stroke.joinedUntilAwake.empty()) {
            stroke.lengthBeforeThem = stroke.text.size();
            stroke.numberBeforeThem = stroke.number;
            stroke.returnBeforeThem = stroke.wantsReturn;
        }
        stroke.joinedUntilAwake.push_back(job);
    } else if (!stroke.joinedUntilAwake.empty()) {
        // A text that joins for good keeps those before it.
        stroke.joinedUntilAwake.clear();
    }
    stroke.text += job.text;
    stroke.lastTextAt = Clock::instance().monotonicMs();
    // The latest text for anyone else, when this is the latest stroke.
    if (&stroke == &m_strokes.back() && m_served)
        m_served->latest = stroke.text;
    nlog(joinedLog);
    const bool hadReturn = stroke.wantsReturn;
    stroke.number = job.number;
    // One Return after the joined text sends it all; it waits for the read
    // of the whole text anew, from now.
    if (job.then == Then::pressReturn || hadReturn) {
        stroke.wantsReturn = true;
        awaitRead(stroke);
    } else {
        finish(job.number);
    }
}

void X11ClipboardPaste::onAwake(Stroke &stroke)
{
    stroke.awake = true;
    wakeStrokeWaiters();
    if (stroke.read() || stroke.ended || stroke.joinedUntilAwake.empty())
        return;
    // Awake without reading, while the user is still in its window: the
    // texts joined meanwhile get strokes of their own (the field the user
    // moved to reads them). Once the user has left, they stay with it.
    if (focusedTarget().window != stroke.target.window) {
        stroke.joinedUntilAwake.clear();
        return;
    }
    const std::vector<Job> jobs = std::exchange(stroke.joinedUntilAwake, {});
    stroke.text.truncate(stroke.lengthBeforeThem);
    stroke.number = stroke.numberBeforeThem;
    if (&stroke == &m_strokes.back() && m_served)
        m_served->latest = stroke.text;
    if (!stroke.returnBeforeThem) {
        stroke.wantsReturn = false;
        if (stroke.returnWait)
            stroke.returnWait->stop();
    } else {
        giveUpReturn(stroke, returnUnreadLog);
    }
    m_queue.insert(m_queue.begin(), jobs.begin(), jobs.end());
    pump();
}

void X11ClipboardPaste::offer(const QString &latest, bool primary)
{
    // The one place that writes the selections while strokes live. A
    // selection this layer still owns keeps its owner and only the text it
    // hands out changes.
    QClipboard *clipboard = QGuiApplication::clipboard();
    const bool keepClipboard =
        m_served && m_liveClipboard && clipboard->mimeData(QClipboard::Clipboard) == m_liveClipboard && holds(0);
    const bool keepPrimary =
        keepClipboard && m_livePrimary && clipboard->mimeData(QClipboard::Selection) == m_livePrimary && holds(1);
    if (!keepClipboard) {
        // Strokes served by a clipboard that is no longer ours have ended.
        endAll(false);
        m_served = std::make_shared<Served>();
        m_served->latest = latest;
        auto *live = new LiveText<Served>(m_served);
        m_liveClipboard = live;
        clipboard->setMimeData(live, QClipboard::Clipboard);
    } else {
        m_served->latest = latest;
        announce(m_clipboardAtom);
    }
    if (keepPrimary)
        announce(XA_PRIMARY);
    if (!keepPrimary)
        m_livePrimary = nullptr;
    if (primary && !m_livePrimary) {
        endAll(true);
        auto *livePrimary = new LiveText<Served>(m_served);
        m_livePrimary = livePrimary;
        clipboard->setMimeData(livePrimary, QClipboard::Selection);
    }
}

void X11ClipboardPaste::syncQtConnection()
{
    if (xcb_connection_t *qt = qtConnection())
        std::free(xcb_get_input_focus_reply(qt, xcb_get_input_focus(qt), nullptr));
}

void X11ClipboardPaste::announce(unsigned long selection)
{
    // Programs that keep what they read until the owner changes (Chromium)
    // are told of the new text by taking the selection again, under the same
    // owner, so that no SelectionClear comes and Qt keeps answering requests
    // named by the times of earlier strokes.
    xcb_connection_t *qt = qtConnection();
    if (!qt || !ensureDisplay())
        return;
    const Window owner = XGetSelectionOwner(m_display, selection);
    if (owner == None || (owner & ~m_resourceMask) != (xcb_get_setup(qt)->resource_id_base & ~m_resourceMask))
        return;
    xcb_set_selection_owner(qt, xcb_window_t(owner), xcb_atom_t(selection), XCB_CURRENT_TIME);
    xcb_flush(qt);
}

void X11ClipboardPaste::endStroke(Stroke &stroke, const QString &why)
{
    if (stroke.ended)
        return;
    stroke.ended = true;
    stroke.passedOver = why == passedOverLog;
    // Passed over, its program was seen awake in the window the user is in.
    if (stroke.wantsReturn)
        giveUpReturn(stroke, why == expiredLog || why == passedOverLog ? returnUnreadLog : returnFocusLeftLog);
    // Not pasted and no longer handed out: named here, so it is not lost
    // without a word. The latest text stays on the clipboard anyway.
    const bool onClipboard = m_served && m_served->latest == stroke.text && &stroke == &m_strokes.back();
    if (!why.isEmpty() && !stroke.read() && !(why == expiredLog && onClipboard))
        nlog(why + stroke.text);
}

void X11ClipboardPaste::endAll(bool primary)
{
    for (Stroke &stroke : m_strokes) {
        if (stroke.primary == primary)
            endStroke(stroke, takenLog);
    }
}

void X11ClipboardPaste::prune()
{
    // Ended strokes are kept a while so that a late read naming one is
    // refused; a few are enough.
    while (m_strokes.size() > 16 && m_strokes.front().ended)
        m_strokes.pop_front();
}

X11ClipboardPaste::Stroke *X11ClipboardPaste::unreadInAnotherWindow(const Target &target)
{
    const qint64 pid = processOf(target.client);
    for (Stroke &stroke : m_strokes) {
        if (!stroke.ended && !stroke.read() && stroke.target.window != target.window &&
            (stroke.target.client == target.client || (pid > 0 && stroke.pid == pid)))
            return &stroke;
    }
    return nullptr;
}

X11ClipboardPaste::Stroke *X11ClipboardPaste::lastLiveIn(unsigned long window)
{
    if (window == 0)
        return nullptr;
    for (auto it = m_strokes.rbegin(); it != m_strokes.rend(); ++it) {
        if (it->target.window == window)
            return it->ended ? nullptr : &*it;
    }
    return nullptr;
}

X11ClipboardPaste::Stroke *X11ClipboardPaste::byWindowStamp(unsigned long window, unsigned long stamp)
{
    for (Stroke &stroke : m_strokes) {
        if (stroke.target.window == window && stroke.stamp == stamp)
            return &stroke;
    }
    return nullptr;
}

void X11ClipboardPaste::awaitRead(Stroke &stroke)
{
    const unsigned long window = stroke.target.window, stamp = stroke.stamp;
    if (!stroke.read())
        stroke.returnWait = Clock::instance().schedule(returnReadLimit, false, this, [this, window, stamp] {
            if (Stroke *s = byWindowStamp(window, stamp))
                giveUpReturn(*s, returnUnreadLog);
        });
    watchFocus();
    QMetaObject::invokeMethod(
        this,
        [this, window, stamp] {
            if (Stroke *s = byWindowStamp(window, stamp))
                tryReturn(*s);
        },
        Qt::QueuedConnection);
}

void X11ClipboardPaste::tryReturn(Stroke &stroke)
{
    // Once its program has read the text (and Qt's answer has gone out, so
    // the program gets the text before the key), and not before the gap
    // after the stroke; no stroke goes amid a copy.
    if (!stroke.wantsReturn || !stroke.read() || !stroke.gapPassed || m_quitting || m_holds > 0 || m_waitingForKeys)
        return;
    if (GlobalHotkeys::shared().isTakenKeyDown()) {
        const unsigned long window = stroke.target.window, stamp = stroke.stamp;
        afterKeysUp([this, window, stamp](bool up) {
            Stroke *s = byWindowStamp(window, stamp);
            if (up || m_holds > 0) {
                if (s)
                    tryReturn(*s);
                pump();
                return;
            }
            if (s)
                giveUpReturn(*s, QStringLiteral("[Norvel] Return: Norvel'in kısayol tuşu bırakılmadı — gönderilmedi"));
            // The key is still down: the pastes behind would wait for it again.
            leaveQueueOnClipboard(keyHeldLog);
            pump();
        });
        return;
    }
    stroke.wantsReturn = false;
    if (stroke.returnWait)
        stroke.returnWait->stop();
    if (keysReachThisProcess())
        // It would send Norvel's own composer or press its focused button.
        nlog(returnOwnWindowLog);
    else if (focusedTarget().window != stroke.target.window)
        nlog(returnFocusLeftLog);
    else
        m_keys.pressReturn();
    finish(stroke.number);
    pump();
}

void X11ClipboardPaste::giveUpReturn(Stroke &stroke, const QString &why)
{
    if (!stroke.wantsReturn)
        return;
    stroke.wantsReturn = false;
    // Stopped, not destroyed: this may run in its callback.
    if (stroke.returnWait)
        stroke.returnWait->stop();
    nlog(why);
    finish(stroke.number);
    pump();
}

void X11ClipboardPaste::watchFocus()
{
    const auto waiting = [this] {
        return std::any_of(m_strokes.cbegin(), m_strokes.cend(), [](const Stroke &s) { return s.wantsReturn; });
    };
    if (!waiting() || (m_focusWatch && m_focusWatch->isActive()))
        return;
    m_focusWatch = Clock::instance().schedule(focusPoll, true, this, [this, waiting] {
        // A Return still waiting for its text's read would send another
        // window's line once the user has moved on, or reach a window of
        // ours that took the keyboard.
        const bool ours = keysReachThisProcess();
        const unsigned long window = ours ? 0 : focusedTarget().window;
        for (Stroke &stroke : m_strokes) {
            if (!stroke.wantsReturn || stroke.read())
                continue;
            if (ours || (window != 0 && window != stroke.target.window)) {
                giveUpReturn(stroke, ours ? returnOwnWindowLog : returnFocusLeftLog);
                continue;
            }
            // A program that answers no ping is done with its stroke once
            // its connection has held nothing unread for two polls in a row
            // (its request, sent as it handles the stroke, is here by then).
            if (!stroke.target.answersPings) {
                const bool awake = busyWith(stroke) == Busy::awake;
                if (awake != stroke.awake && (!awake || std::exchange(stroke.idlePolls, 1) == 1)) {
                    stroke.awake = awake;
                    wakeStrokeWaiters();
                }
                if (!awake)
                    stroke.idlePolls = 0;
            }
        }
        if (!waiting() && m_focusWatch)
            m_focusWatch->stop();
    });
}

void X11ClipboardPaste::finish(quint64 number)
{
    m_done = std::max(m_done, number);
    Q_EMIT strokesDone(m_done);
    wakeStrokeWaiters();
}

void X11ClipboardPaste::wakeStrokeWaiters()
{
    // Each looks again whether what it waits for is out.
    for (const auto &waiter : std::exchange(m_strokeWaiters, {}))
        waiter->finish();
}

void X11ClipboardPaste::afterKeysUp(std::function<void(bool up)> next)
{
    m_waitingForKeys = true;
    const QPointer<X11ClipboardPaste> self(this);
    spawn(this, [self, next = std::move(next)]() -> QCoro::Task<void> {
        auto waiting = GlobalHotkeys::waitUntilTakenKeysUp(keysUpTimeout);
        const bool up = co_await std::move(waiting);
        if (!self)
            co_return;
        self->m_waitingForKeys = false;
        next(up);
    });
}

void X11ClipboardPaste::releaseStrokes()
{
    if (m_holds == 0 || --m_holds > 0)
        return;
    for (Stroke &stroke : m_strokes) {
        if (stroke.wantsReturn)
            tryReturn(stroke);
    }
    pump();
}

void X11ClipboardPaste::leaveQueueOnClipboard(const QString &why)
{
    if (m_queue.empty())
        return;
    quint64 last = 0;
    const QString text = takeQueue(&last);
    offer(text, false);
    nlog(why);
    finish(last);
}

QString X11ClipboardPaste::takeQueue(quint64 *last)
{
    // Joined as the strokes would have put them one after the other.
    QString text;
    for (const Job &job : m_queue)
        text += job.text;
    *last = m_queue.back().number;
    m_queue.clear();
    return text;
}

void X11ClipboardPaste::stopForQuit()
{
    if (m_quitting || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    m_quitting = true;
    for (Stroke &stroke : m_strokes) {
        if (stroke.wantsReturn) {
            // It would go into whatever has the focus while the desktop closes.
            stroke.wantsReturn = false;
            nlog(QStringLiteral("[Norvel] Return: program kapanıyor — gönderilmedi"));
            finish(stroke.number);
        }
    }
    // Texts posted but not read by their programs go with the program
    // otherwise (a text joined to a stroke changes no clipboard a manager
    // watches): they are left like the queue's, in order.
    QString unread;
    for (const Stroke &stroke : m_strokes) {
        if (!stroke.ended && !stroke.read())
            unread += stroke.text;
    }
    m_strokes.clear();
    if (!unread.isEmpty()) {
        leave(unread);
        nlog(QStringLiteral("[Norvel] yapıştırma: program kapanıyor — okunmamış dikte panoda bırakıldı"));
    }
    if (m_queue.empty())
        return;
    quint64 last = 0;
    leave(takeQueue(&last));
    nlog(QStringLiteral("[Norvel] yapıştırma: program kapanıyor — sıradaki dikte gönderilmedi, metin panoda"));
    finish(last);
}

void X11ClipboardPaste::leaveAtQuit(const QString &text)
{
    stopForQuit();
    leave(text);
}

void X11ClipboardPaste::leave(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard || text.isEmpty() || !ensureDisplay())
        return;
    m_leftAtQuit += text;
    if (!m_leftSince.isValid())
        m_leftSince.start();
    m_leftRead.invalidate();
    // Still the owner, it keeps the owner: a program busy with a stroke reads
    // with that stroke's time, which a new owner would refuse.
    if (m_served && m_liveClipboard && clipboard->mimeData(QClipboard::Clipboard) == m_liveClipboard && holds(0)) {
        m_served->latest = m_leftAtQuit;
        announce(m_clipboardAtom);
        if (m_livePrimary && holds(1))
            announce(XA_PRIMARY);
        return;
    }
    m_liveClipboard = nullptr;
    m_livePrimary = nullptr;
    clipboard->setText(m_leftAtQuit, QClipboard::Clipboard);
}

void X11ClipboardPaste::serveAtQuit()
{
    if (m_leftAtQuit.isEmpty())
        return;
    const auto served = [this] { return m_leftRead.isValid() && m_leftRead.elapsed() >= quitServeSettle.count(); };
    runEventLoopUntil(served, int(std::max<qint64>(0, quitServeLimit.count() - m_leftSince.elapsed())));
    if (m_leftRead.isValid()) {
        // Its answer may still be on its way out: a moment more for it.
        runEventLoopUntil(served, int(quitServeSettle.count()));
        nlog(QStringLiteral("[Norvel] çıkış: panoya bırakılan metni bir pano yöneticisi aldı"));
    } else if (ensureDisplay() && XGetSelectionOwner(m_display, XInternAtom(m_display, "CLIPBOARD_MANAGER", False))) {
        nlog(QStringLiteral("[Norvel] çıkış: panoya bırakılan metni okuyan olmadı — pano yöneticisinden "
                            "saklaması isteniyor"));
    } else {
        nlog(QStringLiteral("[Norvel] çıkış: panoya bırakılan metni okuyan olmadı — Norvel kapanınca panodan "
                            "gidiyor"));
    }
}

bool X11ClipboardPaste::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    const bool servingLeft = !m_leftAtQuit.isEmpty();
    if ((m_strokes.empty() && !servingLeft) || eventType != "xcb_generic_event_t" || !m_display)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST)
        return false;
    const auto *request = reinterpret_cast<const xcb_selection_request_event_t *>(event);
    // Asking which formats there are, or when we took the selection, reads
    // nothing yet; nor does asking for a format it is refused (a text view
    // asks for its own rich format first, then for text).
    if (!m_textTargets.count(request->target))
        return false;
    if (servingLeft) {
        // Whoever reads what the quit left takes it past the exit.
        if (request->selection == m_clipboardAtom)
            m_leftRead.start();
        return false;
    }
    const bool ours = (request->selection == m_clipboardAtom && m_liveClipboard) ||
                      (request->selection == XA_PRIMARY && m_livePrimary);
    if (!ours || !m_served)
        return false;
    bool refused = false;
    Stroke *stroke = matchRead(request->requestor & ~m_resourceMask, request->time, &refused);
    // Qt answers the request right after this filter, from what is served.
    if (refused)
        m_served->answer = std::optional<QString>();
    else if (stroke)
        m_served->answer = std::optional<QString>(stroke->text);
    else
        m_served->answer.reset();
    QMetaObject::invokeMethod(
        this, [served = m_served] { served->answer.reset(); }, Qt::QueuedConnection);
    if (stroke && !refused) {
        // A program that answers pings and reads without a time through its
        // window's own connection is Chromium's browser process: it reads as
        // the keys arrive, and again when its page pastes. Only the second
        // read is the paste.
        if (request->time == XCB_CURRENT_TIME && stroke->reads == 0 && stroke->target.answersPings &&
            (request->requestor & ~m_resourceMask) == stroke->target.client && stroke->pid > 0) {
            m_readsTwice.insert(stroke->pid);
            stroke->readsToPaste = 2;
        }
        onRead(*stroke);
    }
    return false;
}

X11ClipboardPaste::Stroke *X11ClipboardPaste::matchRead(unsigned long requestor, unsigned long time, bool *refused)
{
    // The strokes of the requestor's program, oldest first. Its program is
    // its X client, or another client of the same process (a program that
    // reads through a connection of its own); a clipboard manager is another
    // process.
    std::optional<qint64> requestorPid;
    std::vector<Stroke *> own;
    for (Stroke &stroke : m_strokes) {
        bool same = stroke.target.client == requestor;
        if (!same && stroke.pid != 0) {
            if (!requestorPid)
                requestorPid = processOf(requestor);
            same = *requestorPid == stroke.pid;
        }
        if (same)
            own.push_back(&stroke);
    }
    if (own.empty())
        return nullptr;
    if (time != XCB_CURRENT_TIME) {
        // A request carries the time of the input the program handled last,
        // its paste stroke: the newest stroke posted before that time, even
        // one that ended (the program was slower than it seemed), is the one
        // it asks for; its own text, never another's.
        Stroke *chosen = nullptr;
        for (Stroke *stroke : own) {
            if (notBefore(time, stroke->stamp))
                chosen = stroke;
        }
        *refused = chosen == nullptr;
        return chosen;
    }
    // No time: its strokes are read in order, the first it has not read yet; once all are
    // read, the latest again (programs read more than once).
    for (Stroke *stroke : own) {
        if (!stroke->ended && !stroke->read())
            return stroke;
    }
    for (auto it = own.rbegin(); it != own.rend(); ++it) {
        if (!(*it)->ended)
            return *it;
    }
    // Its strokes all ended. One that ended unread without being passed over
    // (its program busy past the bound) may be what it asks for now: it gets
    // nothing rather than another stroke's text, once.
    for (Stroke *stroke : own) {
        if (!stroke->read() && !stroke->passedOver) {
            ++stroke->reads;
            *refused = true;
            return stroke;
        }
    }
    return nullptr;
}

void X11ClipboardPaste::onRead(Stroke &stroke)
{
    ++stroke.reads;
    // A program slow with its stroke after it answered the ping reads it
    // after all: the log said it was not pasted.
    if (stroke.passedOver && stroke.reads == stroke.readsToPaste)
        nlog(readAfterAllLog + stroke.text);
    // A stroke may wait for this read; it goes once Qt has answered.
    if (m_waitingForOtherWindow)
        QMetaObject::invokeMethod(
            this, [this] { pump(); }, Qt::QueuedConnection);
    if (stroke.read() && stroke.returnWait)
        stroke.returnWait->stop();
    // The Return follows once Qt has answered this request, and once the X
    // server has taken that answer in: Qt writes it on its own connection,
    // the key goes on another, and the server may serve the two in either
    // order; a Return served first reaches a program that pastes when the
    // answer comes (GTK) before the text.
    if (stroke.wantsReturn && stroke.read()) {
        const unsigned long window = stroke.target.window, stamp = stroke.stamp;
        QMetaObject::invokeMethod(
            this,
            [this, window, stamp] {
                syncQtConnection();
                if (Stroke *s = byWindowStamp(window, stamp))
                    tryReturn(*s);
            },
            Qt::QueuedConnection);
    }
}

} // namespace norvel::platform
