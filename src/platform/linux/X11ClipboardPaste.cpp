#include "platform/linux/X11ClipboardPaste.h"

#include "platform/Async.h"
#include "platform/GlobalHotkeys.h"
#include "platform/Log.h"
#include "platform/linux/X11SelectionSnapshot.h"
#include "platform/linux/UnreadSocketInput.h"
#include "platform/linux/X11Support.h"
#include "platform/linux/XTestSyntheticKeys.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QPromise>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <xcb/xcb.h>

#include <algorithm>
#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

namespace norvel::platform {
namespace {

QClipboard::Mode modeOf(int mode) { return mode == 0 ? QClipboard::Clipboard : QClipboard::Selection; }

// Qt offers foreign images under a format of its own as well; it is a
// conversion of formats the snapshot keeps anyway.
bool isQtConversion(const QString &format) { return format.startsWith(QLatin1String("application/x-qt-image")); }

// A password manager marks a secret it will clear by itself; putting it
// back would keep it on the clipboard for good, so it comes back empty.
QMap<QString, QByteArray> withoutSecret(QMap<QString, QByteArray> formats)
{
    if (formats.value(QStringLiteral("x-kde-passwordManagerHint")).trimmed() == QByteArrayLiteral("secret"))
        formats.clear();
    return formats;
}

// What of another program's selection can be put back: nothing when it
// offered formats and none could be kept (clearing it then would not give
// the user anything back either).
std::optional<QMap<QString, QByteArray>> keptOf(const x11::SelectionSnapshot &snapshot, QStringList *notKept)
{
    *notKept << snapshot.notKept;
    if (snapshot.formats.isEmpty() && !snapshot.notKept.isEmpty())
        return std::nullopt;
    // Text was offered and none kept: putting back the rest (or nothing)
    // would lose the user's text; the dictation stays instead.
    const bool textKept = std::any_of(snapshot.formats.keyBegin(), snapshot.formats.keyEnd(),
                                      [](const QString &format) { return format.startsWith(u"text/"); });
    if (snapshot.textOffered && !textKept)
        return std::nullopt;
    return withoutSecret(snapshot.formats);
}

const QString notReadLog =
    QStringLiteral("[Norvel] yapıştırma: önceki yapıştırma okunmadı — sıradaki öndeki pencereye gönderiliyor");
const QString keyHeldLog =
    QStringLiteral("[Norvel] yapıştırma: Norvel'in kısayol tuşu bırakılmadı — tuş gönderilmedi, metin panoda");
const QString keepsReadingLog =
    QStringLiteral("[Norvel] yapıştırma: hedef program panoyu okumayı sürdürüyor — sıradaki beklemeden gönderiliyor");
const QString joinedLog = QStringLiteral(
    "[Norvel] yapıştırma: hedef program önceki yapıştırmayı henüz okumadı — metin ona eklendi, tuş gönderilmedi");
const QString returnFocusLeftLog =
    QStringLiteral("[Norvel] Return: odak yapıştırılan programdan ayrıldı — gönderilmedi");
const QString returnUnreadLog =
    QStringLiteral("[Norvel] Return: hedef program metni okumadı — gönderilmedi");
const QString passedOverLog = QStringLiteral(
    "[Norvel] yapıştırma: hedef program önceki yapıştırmayı okumadı — o metin gönderilmedi, sıradaki ona gidiyor");
const QString noWindowLog =
    QStringLiteral("[Norvel] yapıştırma: odakta bir X11 penceresi yok — tuş gönderilmedi, metin panoda");

// A paste's text as the clipboard hands it out. The text can grow while the
// clipboard keeps its owner: setting a new text would take the clipboard
// anew, and Qt refuses a request older than that (a program that handles
// the paste stroke late asks with the stroke's time).
QString utf8Plain() { return QStringLiteral("text/plain;charset=utf-8"); }

template<typename Served>
class LiveText final : public QMimeData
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
        const QString text = m_served->answer.value_or(m_served->text);
        if (format == QLatin1String("text/plain"))
            return QVariant(text);
        if (format == utf8Plain())
            return QVariant(text.toUtf8());
        return {};
    }

private:
    std::shared_ptr<Served> m_served;
};

// Whether X server time a is at or after b (the 32-bit time wraps).
bool notBefore(unsigned long a, unsigned long b) { return std::int32_t(std::uint32_t(a) - std::uint32_t(b)) >= 0; }

} // namespace

X11ClipboardPaste::X11ClipboardPaste(SyntheticKeys &keys) : m_keys(keys)
{
    if (auto *app = QCoreApplication::instance()) {
        app->installNativeEventFilter(this);
        // The queue goes on only while the event loop runs.
        connect(app, &QCoreApplication::aboutToQuit, this, &X11ClipboardPaste::stopForQuit);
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
    // Two windows whose ids agree outside the mask are one X client's. When
    // the mask is unknown we cannot tell programs apart, and then any
    // program's read counts.
    m_resourceMask = x11::resourceMask(m_display);
    m_clipboardAtom = XInternAtom(m_display, "CLIPBOARD", False);
    m_targetsAtom = XInternAtom(m_display, "TARGETS", False);
    m_timestampAtom = XInternAtom(m_display, "TIMESTAMP", False);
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

unsigned long X11ClipboardPaste::pingFocusedProgram(unsigned long stamp)
{
    const Window focus = focusedWindow();
    if (focus == None)
        return 0;
    x11::ErrorTrap trap(m_display);
    const Window root = DefaultRootWindow(m_display);
    // The program's top-level window names the protocols it answers.
    Window window = None;
    bool answersPings = false;
    for (Window w = focus; w != None && w != root && window == None;) {
        Atom *protocols = nullptr;
        int count = 0;
        if (XGetWMProtocols(m_display, w, &protocols, &count)) {
            window = w;
            answersPings = std::find(protocols, protocols + count, Atom(m_pingAtom)) != protocols + count;
            XFree(protocols);
            break;
        }
        Window rootReturn = None, parent = None, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(m_display, w, &rootReturn, &parent, &children, &n))
            break;
        if (children)
            XFree(children);
        w = parent;
    }
    if (!answersPings || trap.sync() != 0)
        return 0;
    // Its answer goes to the root window, for the window manager, which
    // watches its structure (Qt sends it there) or substructure (GTK).
    if (!m_watchingRoot) {
        XSelectInput(m_display, root, StructureNotifyMask | SubstructureNotifyMask);
        m_watchingRoot = true;
    }
    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = window;
    ping.xclient.message_type = m_protocolsAtom;
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = long(m_pingAtom);
    ping.xclient.data.l[1] = long(stamp);
    ping.xclient.data.l[2] = long(window);
    XSendEvent(m_display, window, False, NoEventMask, &ping);
    XFlush(m_display);
    return trap.sync() == 0 ? window : 0;
}

void X11ClipboardPaste::drainEvents()
{
    if (!m_display)
        return;
    while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == ClientMessage && event.xclient.message_type == m_protocolsAtom &&
            (unsigned long)event.xclient.data.l[0] == m_pingAtom && m_pingedWindow != 0 &&
            (unsigned long)event.xclient.data.l[2] == m_pingedWindow &&
            (unsigned long)event.xclient.data.l[1] == m_strokeStamp && !m_pingAnswered) {
            m_pingAnswered = true;
            // Its answer can come before the program has handled the stroke
            // (toolkits answer pings as they take events in, and handle keys
            // after): a moment more, and unread then, it will not read.
            if (!m_strokeRead)
                m_awakeCheck = Clock::instance().schedule(awakeGrace, false, this, [this] { onTargetAwake(); });
        }
    }
    // Nothing more to hear: the root's events would only pile up.
    if (m_watchingRoot && (m_pingedWindow == 0 || m_pingAnswered)) {
        XSelectInput(m_display, DefaultRootWindow(m_display), NoEventMask);
        m_watchingRoot = false;
    }
}

bool X11ClipboardPaste::strokeTargetBusy()
{
    if (m_pingedWindow == 0 || !m_display)
        return false;
    drainEvents();
    return !m_targetAwake;
}

std::optional<bool> X11ClipboardPaste::hasUnreadInput(qint64 pid)
{
    if (pid <= 0 || !m_display)
        return std::nullopt;
    // What the X server sent it is on its connection by now.
    XSync(m_display, False);
    return x11::hasUnreadSocketInput(pid);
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

unsigned long X11ClipboardPaste::focusedClient()
{
    const unsigned long focus = focusedWindow();
    if (focus == None || m_resourceMask == 0)
        return 0;
    return focus & ~m_resourceMask;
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
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    Window active = None;
    if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), activeAtom, 0, 1, False, XA_WINDOW, &type,
                           &format, &items, &after, &data) == Success &&
        data && items == 1 && format == 32)
        active = *reinterpret_cast<Window *>(data);
    if (data)
        XFree(data);
    const Window root = DefaultRootWindow(m_display);
    for (Window w = active; w != None && w != root;) {
        Window rootReturn = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display, w, &rootReturn, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        if (parent == frame)
            return active;
        w = parent;
    }
    return None;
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
    const unsigned long focus = focusedClient();
    if (focus == 0)
        return false;
    const QWindowList windows = QGuiApplication::allWindows();
    return std::any_of(windows.cbegin(), windows.cend(), [&](QWindow *window) {
        return window->handle() && (window->winId() & ~m_resourceMask) == focus;
    });
}

X11ClipboardPaste::Formats X11ClipboardPaste::snapshot(int mode)
{
    Formats formats;
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *data = clipboard ? clipboard->mimeData(modeOf(mode)) : nullptr;
    if (!data)
        return formats;
    for (const QString &format : data->formats()) {
        if (isQtConversion(format))
            continue;
        const QByteArray bytes = data->data(format);
        // A format that could not be read is left out: nothing could restore it.
        if (!bytes.isNull())
            formats.insert(format, bytes);
    }
    return withoutSecret(formats);
}

bool X11ClipboardPaste::holds(int mode)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!(mode == 0 ? clipboard->ownsClipboard() : clipboard->ownsSelection()))
        return false;
    // Qt counts a selection as its own until it has handled the server's word
    // that another program took it, which on a busy machine can come after
    // that program answers for it already. Trusting Qt then would read the
    // other program's formats here, on the GUI thread, one slow image after
    // another; the server knows the owner now.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *qt = x11 ? x11->connection() : nullptr;
    if (!qt || !ensureDisplay() || m_resourceMask == 0)
        return true;
    const Window owner = XGetSelectionOwner(m_display, mode == 0 ? m_clipboardAtom : XA_PRIMARY);
    return owner != None && (owner & ~m_resourceMask) == (xcb_get_setup(qt)->resource_id_base & ~m_resourceMask);
}

bool X11ClipboardPaste::takeEarlierContents(bool primary)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // A paste that follows another before its restore keeps the contents the
    // user had before the first: the earlier dictation is not theirs. What
    // they copied or selected since is, and is taken afresh.
    const bool clipboardStillOurs = m_pending && holds(0) && clipboard->text() == m_text;
    const bool primaryStillOurs =
        m_pending && m_watchPrimary && holds(1) && clipboard->text(QClipboard::Selection) == m_primaryText;
    bool readClipboard = !clipboardStillOurs;
    bool readPrimary = primary && !(primaryStillOurs && m_savedPrimary);
    Taken taken;
    // This process's own contents are at hand.
    if (readClipboard && holds(0)) {
        taken.clipboard = snapshot(0);
        readClipboard = false;
    }
    if (readPrimary && holds(1)) {
        taken.primary = snapshot(1);
        readPrimary = false;
    }
    if (!readClipboard && !readPrimary) {
        m_taken = std::move(taken);
        return false;
    }
    m_saving = true;
    const QPointer<X11ClipboardPaste> self(this);
    spawn(this, [self, taken, readClipboard, readPrimary]() mutable -> QCoro::Task<void> {
        QStringList notKept;
        auto reading = QtConcurrent::run([readClipboard, readPrimary] {
            std::pair<std::optional<x11::SelectionSnapshot>, std::optional<x11::SelectionSnapshot>> read;
            if (readClipboard)
                read.first = x11::SelectionSnapshot::read("CLIPBOARD");
            if (readPrimary)
                read.second = x11::SelectionSnapshot::read("PRIMARY");
            return read;
        });
        const auto read = co_await reading;
        if (!self)
            co_return;
        if (read.first)
            taken.clipboard = keptOf(*read.first, &notKept);
        if (read.second)
            taken.primary = keptOf(*read.second, &notKept);
        if (!notKept.isEmpty()) {
            notKept.removeDuplicates();
            nlog(QStringLiteral("[Norvel] yapıştırma: önceki panonun şu biçimleri geri konmayacak (yavaş ya da "
                                "büyük): ")
                 + notKept.join(QStringLiteral(", ")));
        }
        self->m_saving = false;
        self->m_taken = std::move(taken);
        self->pump();
    });
    return true;
}

void X11ClipboardPaste::offer(const QString &text, bool primary)
{
    // The one place that writes the selections while strokes are live. A
    // selection this layer still owns keeps its owner and only the text it
    // hands out changes: Qt refuses a request older than a new ownership, and
    // a program that handles an earlier stroke late asks with that stroke's
    // time.
    QClipboard *clipboard = QGuiApplication::clipboard();
    const bool keepClipboard =
        m_served && m_liveClipboard && clipboard->mimeData(QClipboard::Clipboard) == m_liveClipboard && holds(0);
    const bool keepPrimary =
        keepClipboard && m_livePrimary && clipboard->mimeData(QClipboard::Selection) == m_livePrimary && holds(1);
    if (!keepClipboard) {
        m_served = std::make_shared<Served>();
        m_served->text = text;
        auto *live = new LiveText<Served>(m_served);
        m_liveClipboard = live;
        clipboard->setMimeData(live, QClipboard::Clipboard);
    } else {
        m_served->text = text;
    }
    if (!keepPrimary)
        m_livePrimary = nullptr;
    if (primary && !m_livePrimary) {
        auto *livePrimary = new LiveText<Served>(m_served);
        m_livePrimary = livePrimary;
        clipboard->setMimeData(livePrimary, QClipboard::Selection);
    }
    if (m_livePrimary)
        m_primaryText = text;
}

X11ClipboardPaste::Join X11ClipboardPaste::canJoin(const Job &job)
{
    // A stroke given up unread (its program busy past the time-out) still
    // takes texts: its Ctrl+V waits in that program, which reads the
    // clipboard once it wakes; a text of its own would be read twice by the
    // two strokes, and the first lost.
    if (!m_served || !m_liveClipboard || m_strokeRead || m_strokeTarget == 0)
        return Join::no;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard || !clipboard->ownsClipboard() || clipboard->mimeData(QClipboard::Clipboard) != m_liveClipboard)
        return Join::no;
    // A text ready for another program goes there with a stroke of its own.
    if (job.readyClient != m_strokeTarget)
        return Join::no;
    // Ready while the program had the focus, which the user has left since:
    // it is that program's, and its text if it wakes; nothing goes into the
    // window in front for it.
    if (lostFocus(m_strokeTarget))
        return Join::yes;
    // Still in front: only a program busy with its input gets the text
    // joined (it handles one stroke for both when it wakes). One that has
    // handled its input without reading (a button, a list, a viewer) gets a
    // stroke of its own once the read wait is over: the field the user has
    // moved to within it reads that one. A program that answers pings joins
    // the text until it shows it is awake. One that does not (Tk, xterm) is
    // busy while input it was sent waits unread on its connection; when
    // that cannot be told, the text joins: a busy Tk handles two strokes at
    // once, and its two requests overwrite each other's answer.
    if (m_pingedWindow != 0)
        return strokeTargetBusy() ? Join::untilAwake : Join::no;
    return hasUnreadInput(m_strokePid) == false ? Join::no : Join::yes;
}

void X11ClipboardPaste::joinUntilAwake(const Job &job)
{
    m_served->text += job.text;
    m_text = m_served->text;
    if (m_livePrimary)
        m_primaryText = m_text;
    m_joinedUntilAwake.push_back(job);
}

void X11ClipboardPaste::keepJoined()
{
    for (const Job &job : std::exchange(m_joinedUntilAwake, {}))
        join(job, false);
}

void X11ClipboardPaste::unjoin()
{
    if (m_joinedUntilAwake.empty())
        return;
    m_served->text = m_strokeText;
    m_text = m_strokeText;
    if (m_livePrimary)
        m_primaryText = m_text;
    const auto jobs = std::exchange(m_joinedUntilAwake, {});
    m_queue.insert(m_queue.begin(), jobs.begin(), jobs.end());
}

void X11ClipboardPaste::onTargetAwake()
{
    // Awake and not reading: the texts joined meanwhile get strokes of their own.
    if (m_strokeRead || !m_served)
        return;
    m_targetAwake = true;
    unjoin();
    pump();
}

void X11ClipboardPaste::join(const Job &job, bool appendText)
{
    if (appendText) {
        m_served->text += job.text;
        m_text = m_served->text;
        if (m_livePrimary)
            m_primaryText = m_text;
    }
    m_strokeText = m_served->text;
    nlog(joinedLog);
    // One Return after the joined text sends it all; the stroke gets one if
    // any of its texts asks for it. One given up while the program was busy
    // (its text unread too long) does not stand for this text's: it waits
    // for the read anew.
    if (job.then == Then::pressReturn && !m_returnJob) {
        m_returnJob = job;
        m_returnTarget = m_strokeTarget;
        awaitReadForReturn();
    } else if (m_returnJob) {
        // The Return still to come ends this one too.
        m_returnJob->number = job.number;
    } else {
        finish(job.number);
    }
}

bool X11ClipboardPaste::paste(const QString &text, Then then)
{
    if (!QGuiApplication::clipboard())
        return false;
    const quint64 number = ++m_asked;
    m_queue.push_back({number, text, then, focusedClient()});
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

void X11ClipboardPaste::pump()
{
    // The quit posts nothing more.
    if (m_quitting)
        return;
    // A paste waits for the copy that holds the clipboard, for the Return of
    // the one before, and for the target's read of the one before: replacing
    // the clipboard earlier would paste the newer text twice.
    while (m_holds == 0 && !m_waitingForKeys && !m_saving) {
        if (!m_joinedUntilAwake.empty() && lostFocus(m_strokeTarget))
            keepJoined();
        if (!m_queue.empty()) {
            if (const Join how = canJoin(m_queue.front()); how != Join::no) {
                const Job job = m_queue.front();
                m_queue.pop_front();
                if (how == Join::yes)
                    join(job);
                else
                    joinUntilAwake(job);
                continue;
            }
        }
        if (m_returnJob)
            return;
        if (m_awaitingRead) {
            // Only while the program that got the one before has the focus:
            // one the user has left may never read it, and the next text
            // belongs where the user is now.
            if (!waitingForRead() || !targetLostFocus()) {
                watchFocus();
                return;
            }
            endReadWait(notReadLog);
        }
        if (m_queue.empty()) {
            // Not while an earlier stroke's program may still read its text.
            if (m_pending && m_readSeen && m_earlier.empty())
                restore();
            return;
        }
        if (GlobalHotkeys::shared().isTakenKeyDown()) {
            afterKeysUp([this](bool up) {
                // Given up once for all that waits: each in turn would wait
                // for the key again, and put its text over the one before.
                if (!up && m_holds == 0)
                    leaveQueueOnClipboard(keyHeldLog);
                pump();
            });
            return;
        }
        if (!m_taken && !keysReachThisProcess()) {
            auto *xtest = dynamic_cast<XTestSyntheticKeys *>(&m_keys);
            const bool primary = xtest && xtest->focusedPasteStyle() == SyntheticKeys::PasteStyle::PrimarySelection &&
                                 QGuiApplication::clipboard()->supportsSelection();
            if (takeEarlierContents(primary))
                return;
        }
        const Job job = m_queue.front();
        m_queue.pop_front();
        if (!post(job)) {
            m_refused = job.number;
            finish(job.number);
        } else if (job.then == Then::pressReturn) {
            m_returnJob = job;
            m_returnTarget = m_targetClient;
            awaitReadForReturn();
        } else {
            finish(job.number);
        }
    }
}

bool X11ClipboardPaste::post(const Job &job)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Taken just before (see takeEarlierContents()); a selection not taken is
    // still the earlier paste's, whose earlier contents stay.
    Taken taken = std::exchange(m_taken, std::nullopt).value_or(Taken{});
    if (keysReachThisProcess()) {
        // The stroke would paste into Norvel itself (a composer message back
        // into the composer, a dictation into the popover): the text waits on
        // the clipboard for the user instead.
        dropPending();
        clipboard->setText(job.text, QClipboard::Clipboard);
        nlog(QStringLiteral("[Norvel] yapıştırma: klavye Norvel'in kendi penceresinde — tuş gönderilmedi, "
                            "metin panoda"));
        return false;
    }
    const unsigned long target = focusedClient();
    if (target == 0) {
        // No X window has the keyboard (on a Wayland session a native window
        // may have it): a stroke would reach nobody, and any program's read
        // would look like the paste. The dictation waits on the clipboard.
        dropPending();
        m_earlier.clear();
        clipboard->setText(job.text, QClipboard::Clipboard);
        nlog(noWindowLog);
        return false;
    }
    auto *xtest = dynamic_cast<XTestSyntheticKeys *>(&m_keys);
    const bool primary = xtest && xtest->focusedPasteStyle() == SyntheticKeys::PasteStyle::PrimarySelection &&
                         clipboard->supportsSelection();
    const bool primaryStillOurs =
        m_pending && m_watchPrimary && holds(1) && clipboard->text(QClipboard::Selection) == m_primaryText;
    const bool clipboardStillOurs = m_pending && holds(0) && clipboard->text() == m_text;
    if (!clipboardStillOurs)
        m_savedClipboard = std::move(taken.clipboard);
    if (!primaryStillOurs)
        m_savedPrimary.reset();
    if (primary && !m_savedPrimary)
        m_savedPrimary = std::move(taken.primary);

    keepJoined();
    // The stroke before, still unread, goes on being answered to its
    // program. When the new one goes there too, that program seems to have
    // handled it without reading (it joins the text while busy), and the
    // field the user has moved to within it reads the new one; but a read
    // that names the one before by its time is still for it: the program
    // was slower than it seemed.
    const bool passedOver = m_served && !m_strokeRead && m_strokeTarget != 0 && m_strokeTarget == target;
    if (passedOver && m_pending)
        nlog(passedOverLog);
    if (passedOver || (m_pending && m_served && !m_strokeRead && m_strokeTarget != 0)) {
        Earlier earlier;
        earlier.client = m_strokeTarget;
        earlier.pid = m_strokePid;
        earlier.stamp = m_strokeStamp;
        earlier.text = m_served->text;
        earlier.passedOver = passedOver;
        const unsigned long client = earlier.client;
        const unsigned long stamp = earlier.stamp;
        earlier.timer = Clock::instance().schedule(restoreTimeout, false, this, [this, passedOver, client, stamp] {
            QMetaObject::invokeMethod(
                this,
                [this, passedOver, client, stamp] {
                    // Given up when it was left behind: it goes alone, and
                    // nothing else is given up with it.
                    if (passedOver)
                        dropEarlier(client, stamp);
                    else
                        expireEarlier();
                },
                Qt::QueuedConnection);
        });
        m_earlier.push_back(std::move(earlier));
    }
    m_targetClient = target;
    m_strokeTarget = m_targetClient;
    m_strokePid = processOf(target);
    m_strokeRead = false;
    m_text = job.text;
    m_strokeText = job.text;
    m_gapPassed = false;
    m_strokeGap = Clock::instance().schedule(returnAfterPaste, false, this, [this] {
        m_gapPassed = true;
        tryReturn();
    });
    // PRIMARY an earlier paste still holds keeps being watched, so that its
    // earlier contents come back too.
    m_watchPrimary = primary || (m_pending && m_watchPrimary);
    offer(job.text, primary);

    m_pending = true;
    m_awaitingRead = true;
    m_readSeen = false;
    m_reads = 0;
    m_limitPassed = false;
    m_expiryDue = false;
    if (m_settle)
        m_settle->stop();
    m_timeout = Clock::instance().schedule(restoreTimeout, false, this, [this] { expire(); });
    m_readWait = Clock::instance().schedule(readWaitLimit, false, this, [this] {
        m_limitPassed = true;
        // One read near the limit has its settle still to come: a program
        // that fetches a second format of the paste a moment later is no
        // program that keeps reading.
        if (m_reads == 1 && m_settle && m_settle->isActive())
            return;
        endReadWait(m_reads > 1 ? keepsReadingLog : notReadLog);
        pump();
    });
    m_strokeStamp = serverTime();
    drainEvents();
    if (!m_keys.postPasteStroke()) {
        // Nothing will read it: the text stays on the clipboard for the user.
        dropPending();
        return false;
    }
    // Sent after the stroke, so its program answers once it has taken it in.
    m_pingAnswered = false;
    m_targetAwake = false;
    m_awakeCheck.reset();
    m_pingedWindow = pingFocusedProgram(m_strokeStamp);
    return true;
}

void X11ClipboardPaste::awaitReadForReturn()
{
    m_returnReady = false;
    if (!m_strokeRead)
        m_returnWait =
            Clock::instance().schedule(returnReadLimit, false, this, [this] { giveUpReturn(returnUnreadLog); });
    watchFocus();
    QMetaObject::invokeMethod(this, [this] { tryReturn(); }, Qt::QueuedConnection);
}

void X11ClipboardPaste::tryReturn()
{
    // Once its program has read the text (and Qt's answer has gone out, so
    // the program gets the text before the key), and not before the gap
    // after the stroke.
    if (!m_returnJob || m_returnReady || !m_strokeRead || !m_gapPassed)
        return;
    if (m_returnWait)
        m_returnWait->stop();
    m_returnReady = true;
    pressReturn();
}

quint64 X11ClipboardPaste::takeReturn()
{
    // Stopped, not destroyed: this may run in its callback.
    if (m_returnWait)
        m_returnWait->stop();
    m_returnReady = false;
    return std::exchange(m_returnJob, std::nullopt)->number;
}

void X11ClipboardPaste::giveUpReturn(const QString &why)
{
    if (!m_returnJob)
        return;
    nlog(why);
    finish(takeReturn());
    pump();
}

void X11ClipboardPaste::pressReturn()
{
    if (!m_returnJob || !m_returnReady || m_quitting)
        return;
    // A copy that began after the paste keeps the keys until it is done.
    if (m_holds > 0 || m_waitingForKeys)
        return;
    if (GlobalHotkeys::shared().isTakenKeyDown()) {
        afterKeysUp([this](bool up) {
            if (up || m_holds > 0)
                return pressReturn();
            nlog(QStringLiteral("[Norvel] Return: Norvel'in kısayol tuşu bırakılmadı — gönderilmedi"));
            finish(takeReturn());
            // The key is still down: the pastes behind would wait for it again.
            leaveQueueOnClipboard(keyHeldLog);
            pump();
        });
        return;
    }
    const quint64 number = takeReturn();
    if (keysReachThisProcess()) {
        // It would send Norvel's own composer or press its focused button.
        nlog(QStringLiteral("[Norvel] Return: klavye Norvel'in kendi penceresinde — gönderilmedi"));
    } else if (m_returnTarget != 0 && focusedClient() != m_returnTarget) {
        // The paste went elsewhere: this Return would send another program's line.
        nlog(returnFocusLeftLog);
    } else {
        m_keys.pressReturn();
    }
    finish(number);
    pump();
}

void X11ClipboardPaste::finish(quint64 number)
{
    m_done = number;
    Q_EMIT strokesDone(number);
    wakeStrokeWaiters();
}

void X11ClipboardPaste::wakeStrokeWaiters()
{
    // Each looks again whether what it waits for is out.
    for (const auto &waiter : std::exchange(m_strokeWaiters, {}))
        waiter->finish();
}

bool X11ClipboardPaste::lostFocus(unsigned long client)
{
    if (client == 0)
        return false;
    const unsigned long now = focusedClient();
    return now != 0 && now != client;
}

void X11ClipboardPaste::watchFocus()
{
    const auto returnWaits = [this] { return m_returnJob && !m_returnReady && m_returnTarget != 0; };
    const auto watching = [this, returnWaits] { return (waitingForRead() && m_targetClient != 0) || returnWaits(); };
    if (!watching()) {
        if (m_focusWatch)
            m_focusWatch->stop();
        return;
    }
    if (!m_focusWatch || !m_focusWatch->isActive())
        m_focusWatch = Clock::instance().schedule(focusPoll, true, this, [this, watching, returnWaits] {
            // A Return still waiting for its text's read would send another
            // program's line once the user has moved on.
            if (returnWaits() && lostFocus(m_returnTarget))
                giveUpReturn(returnFocusLeftLog);
            if (waitingForRead())
                pump();
            if (!watching() && m_focusWatch)
                m_focusWatch->stop();
        });
}

void X11ClipboardPaste::endReadWait(const QString &why)
{
    if (!m_awaitingRead)
        return;
    m_awaitingRead = false;
    if (m_readWait)
        m_readWait->stop();
    if (m_focusWatch)
        m_focusWatch->stop();
    if (!m_queue.empty())
        nlog(why);
}

void X11ClipboardPaste::leaveQueueOnClipboard(const QString &why)
{
    if (m_queue.empty())
        return;
    const auto [text, last] = takeQueue();
    dropPending();
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text, QClipboard::Clipboard);
    nlog(why);
    finish(last);
}

std::pair<QString, quint64> X11ClipboardPaste::takeQueue()
{
    // Joined as the strokes would have put them one after the other.
    QString text;
    for (const Job &job : m_queue)
        text += job.text;
    const quint64 last = m_queue.back().number;
    m_queue.clear();
    m_taken.reset();
    return {text, last};
}

void X11ClipboardPaste::stopForQuit()
{
    if (m_quitting || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    m_quitting = true;
    m_taken.reset();
    if (!m_joinedUntilAwake.empty())
        finish(m_joinedUntilAwake.back().number);
    m_joinedUntilAwake.clear();
    if (m_returnJob) {
        // It would go into whatever has the focus while the desktop closes.
        nlog(QStringLiteral("[Norvel] Return: program kapanıyor — gönderilmedi"));
        finish(takeReturn());
    }
    // Texts posted but not read by their programs go with the program
    // otherwise (a text joined to a paste changes no clipboard a manager
    // watches): they are left like the queue's, in order.
    QString unread;
    for (const Earlier &earlier : m_earlier) {
        if (!earlier.read && !earlier.passedOver)
            unread += earlier.text;
    }
    if (m_served && m_pending && !m_strokeRead)
        unread += m_served->text;
    if (!unread.isEmpty()) {
        leave(unread);
        nlog(QStringLiteral("[Norvel] yapıştırma: program kapanıyor — okunmamış dikte panoda bırakıldı"));
    }
    if (m_queue.empty())
        return;
    const auto [text, last] = takeQueue();
    leave(text);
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
    // What was left is the user's words now: the earlier clipboard does not
    // come back over it.
    dropPending();
    m_leftAtQuit += text;
    if (!m_leftSince.isValid())
        m_leftSince.start();
    m_leftRead.invalidate();
    clipboard->setText(m_leftAtQuit, QClipboard::Clipboard);
}

void X11ClipboardPaste::serveAtQuit()
{
    if (m_leftAtQuit.isEmpty())
        return;
    const auto served = [this] {
        return m_leftRead.isValid() && m_leftRead.elapsed() >= quitServeSettle.count();
    };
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

void X11ClipboardPaste::dropPending()
{
    m_pending = false;
    m_earlier.clear();
    m_targetClient = 0;
    m_awaitingRead = false;
    m_readSeen = false;
    m_expiryDue = false;
    if (m_timeout)
        m_timeout->stop();
    if (m_settle)
        m_settle->stop();
    if (m_readWait)
        m_readWait->stop();
    if (m_focusWatch)
        m_focusWatch->stop();
    m_savedClipboard.reset();
    m_savedPrimary.reset();
}

void X11ClipboardPaste::holdRestore() { ++m_holds; }

void X11ClipboardPaste::releaseRestore()
{
    if (m_holds == 0 || --m_holds > 0)
        return;
    // A read seen while held wins over a time-out that passed meanwhile.
    if (m_expiryDue)
        giveUp();
    if (m_returnJob && m_returnReady)
        pressReturn();
    else
        pump();
}

bool X11ClipboardPaste::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    // A stroke whose text may still grow, or one an earlier program has not
    // read, is watched for its read even when its restore was given up.
    const bool strokeUnread = m_served && !m_strokeRead && m_strokeTarget != 0;
    const bool servingLeft = !m_leftAtQuit.isEmpty();
    if ((!m_pending && !strokeUnread && m_earlier.empty() && !servingLeft) || eventType != "xcb_generic_event_t" ||
        !m_display)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST)
        return false;
    const auto *request = reinterpret_cast<const xcb_selection_request_event_t *>(event);
    if (servingLeft) {
        // Whoever reads what the quit left takes it past the exit.
        if (request->selection == m_clipboardAtom && request->target != m_targetsAtom &&
            request->target != m_timestampAtom)
            m_leftRead.start();
        return false;
    }
    const bool ours = request->selection == m_clipboardAtom || (m_watchPrimary && request->selection == XA_PRIMARY);
    // Asking which formats there are, or when we took the selection, reads nothing yet.
    if (!ours || request->target == m_targetsAtom || request->target == m_timestampAtom || !m_served)
        return false;
    const auto [reader, index] = matchRead(request->requestor & ~m_resourceMask, request->time);
    // Qt answers the request right after this filter, from what is served:
    // the text of the stroke this program got.
    if (reader == Reader::earlier) {
        m_served->answer = m_earlier[index].text;
        onEarlierRead(index);
    } else {
        m_served->answer.reset();
    }
    QMetaObject::invokeMethod(this, [served = m_served] { served->answer.reset(); }, Qt::QueuedConnection);
    if (reader != Reader::latest)
        return false;
    m_strokeRead = true;
    // What joined it meanwhile is read with it.
    keepJoined();
    // The Return follows once Qt has answered this request.
    if (m_returnJob && !m_returnReady)
        QMetaObject::invokeMethod(this, [this] { tryReturn(); }, Qt::QueuedConnection);
    if (!m_pending)
        return false;
    // The restore waits for the settle.
    onTargetRead();
    return false;
}

std::pair<X11ClipboardPaste::Reader, std::size_t> X11ClipboardPaste::matchRead(unsigned long requestor,
                                                                               unsigned long time)
{
    // The strokes of the requestor's program, oldest first: the earlier ones,
    // then the latest (as m_earlier.size()). Its program is its X client, or
    // another client of the same process (a program that reads through a
    // connection of its own); a clipboard manager is another process.
    std::optional<qint64> requestorPid;
    const auto sameProgram = [&](unsigned long client, qint64 pid) {
        if (client == requestor)
            return true;
        if (pid == 0)
            return false;
        if (!requestorPid)
            requestorPid = processOf(requestor);
        return *requestorPid == pid;
    };
    struct Candidate
    {
        std::size_t index;
        unsigned long stamp;
        bool read;
        bool passedOver;
    };
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < m_earlier.size(); ++i) {
        if (sameProgram(m_earlier[i].client, m_earlier[i].pid))
            candidates.push_back({i, m_earlier[i].stamp, m_earlier[i].read, m_earlier[i].passedOver});
    }
    if (m_strokeTarget != 0 && sameProgram(m_strokeTarget, m_strokePid))
        candidates.push_back({m_earlier.size(), m_strokeStamp, m_strokeRead, false});
    if (candidates.empty())
        return {Reader::someoneElse, 0};
    std::size_t chosen = candidates.size() - 1;
    if (time != XCB_CURRENT_TIME) {
        // A request carries the time of the input the program handled last
        // (its paste stroke): the newest stroke posted before that time is
        // the one it asks for. One older and unread it has passed over.
        while (chosen > 0 && !notBefore(time, candidates[chosen].stamp))
            --chosen;
    } else {
        // Without a time, the strokes are read in order; one left behind
        // by a newer stroke is not asked for then.
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (!candidates[i].read && !candidates[i].passedOver) {
                chosen = i;
                break;
            }
        }
    }
    const std::size_t index = candidates[chosen].index;
    // Earlier strokes of this program it passed over will not be read (the
    // log told of those a newer stroke left behind when it went).
    std::size_t passedOver = 0;
    bool untold = false;
    for (std::size_t i = 0; i < chosen; ++i) {
        if (!candidates[i].read) {
            ++passedOver;
            untold = untold || !candidates[i].passedOver;
        }
    }
    if (passedOver > 0) {
        if (untold)
            nlog(passedOverLog);
        std::size_t removed = 0;
        for (std::size_t i = 0; i < chosen; ++i) {
            if (!candidates[i].read) {
                m_earlier.erase(m_earlier.begin() + std::ptrdiff_t(candidates[i].index - removed));
                ++removed;
            }
        }
        if (index == m_earlier.size() + removed)
            return {Reader::latest, 0};
        return {Reader::earlier, index - removed};
    }
    if (index == m_earlier.size())
        return {Reader::latest, 0};
    return {Reader::earlier, index};
}

void X11ClipboardPaste::onEarlierRead(std::size_t index)
{
    Earlier &earlier = m_earlier[index];
    if (earlier.read)
        return;
    // Read: it stays a moment for a second format, then the restore may go.
    earlier.read = true;
    const unsigned long client = earlier.client;
    const unsigned long stamp = earlier.stamp;
    earlier.timer = Clock::instance().schedule(settleAfterRead, false, this, [this, client, stamp] {
        // Not in the timer's own callback: erasing destroys the timer.
        QMetaObject::invokeMethod(this, [this, client, stamp] { dropEarlier(client, stamp); }, Qt::QueuedConnection);
    });
}

void X11ClipboardPaste::dropEarlier(unsigned long client, unsigned long stamp)
{
    for (auto it = m_earlier.begin(); it != m_earlier.end(); ++it) {
        if (it->client == client && it->stamp == stamp) {
            m_earlier.erase(it);
            break;
        }
    }
    pump();
}

void X11ClipboardPaste::onTargetRead()
{
    // The target has the text: from now on only the settle decides.
    m_readSeen = true;
    ++m_reads;
    m_expiryDue = false;
    if (m_timeout)
        m_timeout->stop();
    if (m_limitPassed && m_awaitingRead) {
        // Read again past the limit: it keeps reading. The next paste goes
        // after Qt has answered this request.
        endReadWait(keepsReadingLog);
        QMetaObject::invokeMethod(this, [this] { pump(); }, Qt::QueuedConnection);
        return;
    }
    m_settle = Clock::instance().schedule(settleAfterRead, false, this, [this] { onSettled(); });
}

void X11ClipboardPaste::onSettled()
{
    // The next paste goes now, or the earlier contents come back.
    m_awaitingRead = false;
    if (m_readWait)
        m_readWait->stop();
    pump();
}

void X11ClipboardPaste::expireEarlier()
{
    if (std::all_of(m_earlier.cbegin(), m_earlier.cend(), [](const Earlier &e) { return e.read || e.passedOver; }))
        return;
    expireNow();
}

void X11ClipboardPaste::expire()
{
    if (!m_pending || m_readSeen)
        return;
    expireNow();
}

void X11ClipboardPaste::expireNow()
{
    if (m_holds > 0) {
        m_expiryDue = true;
        return;
    }
    giveUp();
    pump();
}

void X11ClipboardPaste::giveUp()
{
    keepJoined();
    // The earlier contents coming back now could be what a program that wakes
    // late pastes (a copied password) instead of what was said; the Return
    // that may follow would send it. The dictation stays instead.
    dropPending();
    m_text.clear();
    m_primaryText.clear();
    nlog(QStringLiteral("[Norvel] yapıştırma: hedef program metni okumadı — dikte panoda bırakıldı"));
    Q_EMIT restoreFinished(false);
}

void X11ClipboardPaste::restore()
{
    m_pending = false;
    m_readSeen = false;
    m_expiryDue = false;
    if (m_settle)
        m_settle->stop();
    if (m_timeout)
        m_timeout->stop();
    QClipboard *clipboard = QGuiApplication::clipboard();
    bool restored = false;
    auto putBack = [&](int mode, const std::optional<Formats> &saved) {
        const QClipboard::Mode qmode = modeOf(mode);
        const bool owned = clipboard && (mode == 0 ? clipboard->ownsClipboard() : clipboard->ownsSelection());
        // Someone copied something newer meanwhile: that stays.
        if (!saved || !owned || clipboard->text(qmode) != (mode == 0 ? m_text : m_primaryText))
            return;
        if (saved->isEmpty()) {
            clipboard->clear(qmode);
        } else {
            auto *data = new QMimeData;
            for (auto it = saved->cbegin(); it != saved->cend(); ++it)
                data->setData(it.key(), it.value());
            clipboard->setMimeData(data, qmode);
        }
        restored = true;
    };
    putBack(0, m_savedClipboard);
    if (m_watchPrimary)
        putBack(1, m_savedPrimary);
    m_savedClipboard.reset();
    m_savedPrimary.reset();
    m_text.clear();
    m_primaryText.clear();
    Q_EMIT restoreFinished(restored);
}

} // namespace norvel::platform
