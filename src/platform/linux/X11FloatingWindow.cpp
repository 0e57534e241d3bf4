#include "platform/FloatingWindow.h"

#include "platform/linux/X11Support.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QRect>
#include <QWindow>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace norvel::platform::FloatingWindow {

namespace {

// Our own connection: the requests below are few and must not mix with Qt's
// event handling. Opened on first use, kept for the process.
Display *display()
{
    static Display *connection = [] {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return static_cast<Display *>(nullptr);
        return XOpenDisplay(nullptr);
    }();
    return connection;
}

Atom atom(Display *d, const char *name) { return XInternAtom(d, name, False); }

// The instance name in the share program's WM_CLASS: Qt takes it from the
// program's name, which its desktop entry runs it by.
constexpr const char *shareProgramName = "norvel-share";

// The root's child that holds w: its frame under a reparenting window manager.
::Window topLevelOf(Display *d, ::Window w)
{
    for (int depth = 0; depth < 32 && w != None; ++depth) {
        ::Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count))
            return None;
        if (children)
            XFree(children);
        if (parent == root || parent == None)
            return w;
        w = parent;
    }
    return None;
}

// The client window inside a window manager's frame: the one the window
// manager has put WM_STATE on (the frame itself where there is no frame).
::Window clientOf(Display *d, ::Window top)
{
    const Atom wmState = atom(d, "WM_STATE");
    std::vector<::Window> level{top};
    for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
        std::vector<::Window> next;
        for (const ::Window w : level) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char *data = nullptr;
            const bool has = XGetWindowProperty(d, w, wmState, 0, 0, False, AnyPropertyType, &type, &format, &items,
                                                &after, &data) == Success &&
                             type != None;
            if (data)
                XFree(data);
            if (has)
                return w;
            ::Window root = None, parent = None, *children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(d, w, &root, &parent, &children, &count) && children) {
                next.insert(next.end(), children, children + count);
                XFree(children);
            }
        }
        level = std::move(next);
    }
    return None;
}

// A window of the share program run by this user: its class names the
// program, and the process it names belongs to us. Another program could
// take the name, but it would win no more than lying over the bubble.
bool isShareWindow(Display *d, ::Window top)
{
    const ::Window client = clientOf(d, top);
    if (client == None)
        return false;
    XClassHint hint{};
    if (!XGetClassHint(d, client, &hint))
        return false;
    const bool named = hint.res_name && std::strcmp(hint.res_name, shareProgramName) == 0;
    XFree(hint.res_name);
    XFree(hint.res_class);
    if (!named)
        return false;
    const auto pid = x11::cardinalProperty(d, client, atom(d, "_NET_WM_PID"), XA_CARDINAL);
    struct stat info = {};
    return pid && *pid > 0 &&
           ::stat(QByteArray("/proc/" + QByteArray::number(qulonglong(*pid))).constData(), &info) == 0 &&
           info.st_uid == ::getuid();
}

// Whether an atom list property of the window holds the atom.
bool hasAtom(Display *d, ::Window w, const char *property, const char *name)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d, w, atom(d, property), 0, 64, False, XA_ATOM, &type, &format, &items, &after, &data) ==
            Success &&
        data && format == 32) {
        const auto *atoms = reinterpret_cast<const Atom *>(data);
        found = std::find(atoms, atoms + items, atom(d, name)) != atoms + items;
    }
    if (data)
        XFree(data);
    return found;
}

// A window of the root that its program or the window manager keeps over
// the ordinary windows: one outside the window manager's care (which only
// its program stacks), one asked to stay on top, a panel.
bool isKeptAbove(Display *d, ::Window top, const XWindowAttributes &attributes)
{
    if (attributes.override_redirect)
        return true;
    const ::Window client = clientOf(d, top);
    const ::Window w = client != None ? client : top;
    return hasAtom(d, w, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE") ||
           hasAtom(d, w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK");
}

// The root's child holding the program's window that has the keyboard (Qt's
// focus window), else the share program's active one; None when neither.
::Window keyboardFrame(Display *d, const std::function<bool(::Window)> &ours)
{
    if (QWindow *focus = QGuiApplication::focusWindow(); focus && focus->handle())
        if (const ::Window top = topLevelOf(d, ::Window(focus->winId())); top != None && ours(top))
            return top;
    if (const auto active = x11::cardinalProperty(d, DefaultRootWindow(d), atom(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
        active && *active != None)
        if (const ::Window top = topLevelOf(d, ::Window(*active)); top != None && ours(top))
            return top;
    return None;
}

// Adds states to the window's _NET_WM_STATE before it is mapped: the window
// manager reads them then, and Qt adds its own states (above) to what it
// finds here when it maps the window.
void addStates(Display *d, ::Window id, std::initializer_list<const char *> names)
{
    const Atom property = atom(d, "_NET_WM_STATE");
    std::vector<Atom> states;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(d, id, property, 0, 64, False, XA_ATOM, &type, &format, &items, &after, &data) == Success &&
        data && format == 32) {
        const auto *atoms = reinterpret_cast<const Atom *>(data);
        states.assign(atoms, atoms + items);
    }
    if (data)
        XFree(data);
    for (const char *name : names)
        if (const Atom state = atom(d, name); std::find(states.begin(), states.end(), state) == states.end())
            states.push_back(state);
    XChangeProperty(d, id, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(states.data()), int(states.size()));
}

// Tells its owner when the window manager names another active window.
class ActiveWindowFilter : public QObject, public QAbstractNativeEventFilter
{
public:
    ActiveWindowFilter(Atom activeAtom, std::function<void()> changed, QObject *parent)
        : QObject(parent)
        , m_activeAtom(activeAtom)
        , m_changed(std::move(changed))
    {
    }
    ~ActiveWindowFilter() override
    {
        if (auto *app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if (notify->atom != m_activeAtom)
            return false;
        // Acted on after Qt has handled the event (dropped once this is gone).
        QMetaObject::invokeMethod(
            this, [this] { if (m_changed) m_changed(); }, Qt::QueuedConnection);
        return false;
    }

private:
    Atom m_activeAtom;
    std::function<void()> m_changed;
};

} // namespace

void prepareToShow(QWindow *window)
{
    Display *d = display();
    if (!d || !window)
        return;
    const ::Window id = ::Window(window->winId());
    x11::ErrorTrap trap(d);

    // Every workspace.
    const unsigned long allDesktops = 0xFFFFFFFFul;
    XChangeProperty(d, id, atom(d, "_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&allDesktops), 1);

    addStates(d, id, {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});

    // No input hint and no WM_TAKE_FOCUS make it a "no input" window in ICCCM
    // terms, which no window manager focuses (with WM_TAKE_FOCUS, which Qt
    // offers on every window, it would be "globally active" and be offered
    // the focus on a click), so the window the user types in keeps the keyboard.
    XWMHints *hints = XGetWMHints(d, id);
    XWMHints fresh = {};
    XWMHints *h = hints ? hints : &fresh;
    h->flags |= InputHint;
    h->input = False;
    XSetWMHints(d, id, h);
    if (hints)
        XFree(hints);

    Atom *protocols = nullptr;
    int count = 0;
    if (XGetWMProtocols(d, id, &protocols, &count)) {
        const Atom takeFocus = atom(d, "WM_TAKE_FOCUS");
        Atom kept[16];
        int n = 0;
        for (int i = 0; i < count && n < 16; ++i)
            if (protocols[i] != takeFocus)
                kept[n++] = protocols[i];
        if (n != count)
            XSetWMProtocols(d, id, kept, n);
        XFree(protocols);
    }
    trap.sync();
}

void stackBelow(QWindow *window, const QList<QWindow *> &over)
{
    if (!window)
        return;
    Display *d = display();
    if (!d)
        return;
    const ::Window id = ::Window(window->winId());
    x11::ErrorTrap trap(d);
    std::vector<::Window> frames;
    for (QWindow *w : over)
        if (w && w->handle())
            if (const ::Window frame = topLevelOf(d, ::Window(w->winId())); frame != None)
                frames.push_back(frame);
    const auto ours = [&](::Window top) {
        return std::find(frames.begin(), frames.end(), top) != frames.end() || isShareWindow(d, top);
    };
    const ::Window keyboard = keyboardFrame(d, ours);

    // Where the window is going: Qt's own connection may not have sent the
    // new place yet.
    const qreal ratio = window->devicePixelRatio();
    const QRect place(QPoint(qRound(window->x() * ratio), qRound(window->y() * ratio)),
                      QSize(qRound(window->width() * ratio), qRound(window->height() * ratio)));

    // The root's children come bottom to top. From the top down, the
    // program's windows and the share program's (wherever they lie) are
    // passed until the first other window that covers this one: the window
    // goes under the last of ours passed, and so above that other one. Other
    // windows elsewhere on the screen (a panel, a notification) do not count,
    // nor do those another program keeps above the window the user works in
    // (a picture-in-picture video): raised over them, the window would lie
    // over that one of ours too and take the clicks meant for it.
    ::Window sibling = None;
    bool keyboardPassed = keyboard == None;
    ::Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) && children) {
        for (unsigned int i = count; i-- > 0;) {
            const ::Window w = children[i];
            XWindowAttributes attributes;
            if (w == id || !XGetWindowAttributes(d, w, &attributes) || attributes.map_state != IsViewable ||
                attributes.c_class != InputOutput)
                continue;
            if (ours(w)) {
                sibling = w;
                keyboardPassed = keyboardPassed || w == keyboard;
                continue;
            }
            const QRect extent(attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                               attributes.height + 2 * attributes.border_width);
            if (!extent.intersects(place))
                continue;
            if (!keyboardPassed && isKeptAbove(d, w, attributes))
                continue;
            break;
        }
        XFree(children);
    }
    if (sibling == None) {
        XRaiseWindow(d, id);
    } else {
        XWindowChanges changes = {};
        changes.sibling = sibling;
        changes.stack_mode = Below;
        XConfigureWindow(d, id, CWSibling | CWStackMode, &changes);
    }
    trap.sync();
}

void raiseAboveAll(QWindow *window)
{
    if (!window)
        return;
    Display *d = display();
    if (!d) {
        window->raise();
        return;
    }
    x11::ErrorTrap trap(d);
    XRaiseWindow(d, ::Window(window->winId()));
    trap.sync();
}

void keepOffTaskbar(QWindow *window)
{
    Display *d = display();
    if (!d || !window)
        return;
    x11::ErrorTrap trap(d);
    addStates(d, ::Window(window->winId()), {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
    trap.sync();
}

bool shareWindowIsActive()
{
    Display *d = display();
    if (!d)
        return false;
    x11::ErrorTrap trap(d); // the window may go while we look
    bool share = false;
    if (const auto active = x11::cardinalProperty(d, DefaultRootWindow(d), atom(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW))
        share = *active != None && isShareWindow(d, ::Window(*active));
    return trap.sync() == 0 && share;
}

void watchActiveWindow(QObject *context, std::function<void()> changed)
{
    Display *d = display();
    auto *app = QCoreApplication::instance();
    if (!d || !context || !app)
        return;
    // Qt listens to the root window's properties itself; its events pass
    // through this filter first.
    auto *filter = new ActiveWindowFilter(atom(d, "_NET_ACTIVE_WINDOW"), std::move(changed), context);
    app->installNativeEventFilter(filter);
}

bool hasCompositor()
{
    Display *d = display();
    if (!d)
        return true;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(d));
    return XGetSelectionOwner(d, atom(d, name.constData())) != None;
}

} // namespace norvel::platform::FloatingWindow
