#include "platform/linux/X11Support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace norvel::platform::x11 {
namespace {

// One window property of 32-bit items; its first item.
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
        Window rootReturn = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, w, &rootReturn, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        w = parent;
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

std::optional<long> selectionOwnerPid(const char *selectionName)
{
    OneShotDisplay display;
    if (!display.get())
        return std::nullopt;
    ErrorTrap trap(display.get());
    const Atom selection = XInternAtom(display.get(), selectionName, False);
    const Window owner = XGetSelectionOwner(display.get(), selection);
    std::optional<long> pid = owner == None ? std::nullopt : pidOfWindow(display.get(), owner);
    if (trap.sync() != 0)
        return std::nullopt;
    return pid;
}

bool nonModifierKeyHeld()
{
    OneShotDisplay display;
    if (!display.get())
        return false;
    char keys[32] = {};
    XQueryKeymap(display.get(), keys);
    if (XModifierKeymap *map = XGetModifierMapping(display.get())) {
        for (int i = 0; i < 8 * map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[i];
            if (code != 0)
                keys[code / 8] = char(keys[code / 8] & ~(1 << (code % 8)));
        }
        XFreeModifiermap(map);
    }
    for (char byte : keys)
        if (byte != 0)
            return true;
    return false;
}

} // namespace norvel::platform::x11
