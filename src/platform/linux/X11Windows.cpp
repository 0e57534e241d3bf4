#include "platform/linux/X11Support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace norvel::platform::x11 {

std::optional<unsigned long> cardinalProperty(Display *display, Window window, Atom property, Atom type)
{
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    std::optional<unsigned long> result;
    if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType, &format, &items, &after,
                           &data) == Success &&
        data && format == 32 && items >= 1)
        result = *reinterpret_cast<unsigned long *>(data);
    if (data)
        XFree(data);
    return result;
}

unsigned long parentWindow(Display *display, unsigned long window)
{
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return None;
    if (children)
        XFree(children);
    return parent;
}

namespace {

// The pid named on the window or, since input focus and selections often sit
// on a child or a hidden helper window, on its ancestors or its client leader.
std::optional<long> pidOfWindow(Display *display, Window window)
{
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    const Atom leaderAtom = XInternAtom(display, "WM_CLIENT_LEADER", True);
    if (pidAtom == None)
        return std::nullopt;
    const Window root = DefaultRootWindow(display);
    for (Window w = window; w != None && w != PointerRoot && w != root;) {
        if (auto pid = cardinalProperty(display, w, pidAtom, XA_CARDINAL))
            return long(*pid);
        if (leaderAtom != None) {
            if (auto leader = cardinalProperty(display, w, leaderAtom, XA_WINDOW); leader && *leader != w) {
                if (auto pid = cardinalProperty(display, Window(*leader), pidAtom, XA_CARDINAL))
                    return long(*pid);
            }
        }
        w = parentWindow(display, w);
    }
    return std::nullopt;
}

// A display opened for one question: a kept connection would end the process
// (Xlib's way) when the server goes away.
class OneShotDisplay
{
public:
    OneShotDisplay() : m_display(XOpenDisplay(nullptr)) {}
    ~OneShotDisplay()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    OneShotDisplay(const OneShotDisplay &) = delete;
    OneShotDisplay &operator=(const OneShotDisplay &) = delete;
    Display *get() const { return m_display; }

private:
    Display *m_display;
};

} // namespace

unsigned long resourceMask(Display *display)
{
    if (!display)
        return 0;
    // Xlib keeps the mask the server gave it in the fourth private slot of its
    // public display layout, which is part of its ABI. A mask of another
    // shape (not a run of low bits) is not trusted.
    const unsigned long mask = reinterpret_cast<_XPrivDisplay>(display)->private4;
    return (mask != 0 && (mask & (mask + 1)) == 0) ? mask : 0;
}

std::optional<long> focusedWindowPid()
{
    OneShotDisplay display;
    if (!display.get())
        return std::nullopt;
    ErrorTrap trap(display.get()); // the window may vanish while we look
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display.get(), &focus, &revert);
    std::optional<long> pid = pidOfWindow(display.get(), focus);
    if (!pid) {
        // Window managers that focus their own frame name the client here.
        const Window root = DefaultRootWindow(display.get());
        const Atom active = XInternAtom(display.get(), "_NET_ACTIVE_WINDOW", True);
        if (active != None) {
            if (auto client = cardinalProperty(display.get(), root, active, XA_WINDOW); client && *client != None)
                pid = pidOfWindow(display.get(), Window(*client));
        }
    }
    if (trap.sync() != 0)
        return std::nullopt;
    return pid;
}

bool focusedProgramOwnsSelection(const char *selectionName)
{
    OneShotDisplay display;
    if (!display.get())
        return false;
    Display *d = display.get();
    ErrorTrap trap(d); // the windows may vanish while we look
    const Window owner = XGetSelectionOwner(d, XInternAtom(d, selectionName, False));
    if (owner == None)
        return false;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    const Window root = DefaultRootWindow(d);
    // Window managers that focus their own frame name the client here.
    Window active = None;
    if (const Atom activeAtom = XInternAtom(d, "_NET_ACTIVE_WINDOW", True); activeAtom != None) {
        if (auto client = cardinalProperty(d, root, activeAtom, XA_WINDOW))
            active = Window(*client);
    }
    const bool hasFocus = focus != None && focus != PointerRoot && focus != root;
    if (!hasFocus && active == None)
        return false;

    bool same = false;
    if (const unsigned long mask = resourceMask(d); mask != 0) {
        const unsigned long ownerClient = owner & ~mask;
        same = (hasFocus && (focus & ~mask) == ownerClient) || (active != None && (active & ~mask) == ownerClient);
    }
    if (!same) {
        std::optional<long> focusPid = hasFocus ? pidOfWindow(d, focus) : std::nullopt;
        if (!focusPid && active != None)
            focusPid = pidOfWindow(d, active);
        same = focusPid && pidOfWindow(d, owner) == focusPid;
    }
    return trap.sync() == 0 && same;
}

bool isViewable(unsigned long window)
{
    OneShotDisplay display;
    if (!display.get() || window == 0)
        return false;
    ErrorTrap trap(display.get()); // the window may vanish while we look
    XWindowAttributes attributes{};
    const bool got = XGetWindowAttributes(display.get(), Window(window), &attributes) != 0;
    return trap.sync() == 0 && got && attributes.map_state == IsViewable;
}

} // namespace norvel::platform::x11
