#include "platform/FloatingWindow.h"

#include "platform/linux/X11Support.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <vector>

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

    // Read before mapping by the window manager; Qt adds its own states
    // (above) to what it finds here when it maps the window.
    const Atom states[] = {atom(d, "_NET_WM_STATE_STICKY"), atom(d, "_NET_WM_STATE_SKIP_TASKBAR"),
                           atom(d, "_NET_WM_STATE_SKIP_PAGER")};
    XChangeProperty(d, id, atom(d, "_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(states), 3);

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
    if (!d) {
        if (over.isEmpty())
            window->raise();
        return;
    }
    const ::Window id = ::Window(window->winId());
    x11::ErrorTrap trap(d);
    std::vector<::Window> frames;
    for (QWindow *w : over)
        if (w && w->handle())
            if (const ::Window frame = topLevelOf(d, ::Window(w->winId())); frame != None)
                frames.push_back(frame);

    // The root's children come bottom to top: the first frame met is the lowest.
    ::Window sibling = None;
    if (!frames.empty()) {
        ::Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) && children) {
            for (unsigned int i = 0; i < count && sibling == None; ++i) {
                XWindowAttributes attributes;
                if (children[i] != id && std::find(frames.begin(), frames.end(), children[i]) != frames.end() &&
                    XGetWindowAttributes(d, children[i], &attributes) && attributes.map_state == IsViewable)
                    sibling = children[i];
            }
            XFree(children);
        }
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

bool hasCompositor()
{
    Display *d = display();
    if (!d)
        return true;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(d));
    return XGetSelectionOwner(d, atom(d, name.constData())) != None;
}

} // namespace norvel::platform::FloatingWindow
