#pragma once

// The X server as a window manager sees it: focus, properties, places and
// the stacking order of the root's children, and a pointer for clicks. For
// tests that check which window lies over which on a real server. Include
// it after Qt's headers: Xlib's macros break them.

#include "support/TestUtil.h"

#include <QRect>

#include <algorithm>
#include <optional>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace norvel::test {

class XClient
{
public:
    XClient() : m_display(XOpenDisplay(nullptr)) {}
    ~XClient()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    XClient(const XClient &) = delete;
    XClient &operator=(const XClient &) = delete;

    Display *display() const { return m_display; }
    Window root() const { return DefaultRootWindow(m_display); }

    Window focus() const
    {
        Window w = None;
        int revert = 0;
        XGetInputFocus(m_display, &w, &revert);
        return w;
    }
    // A window property of 32-bit items (CARDINAL, WINDOW or ATOM).
    std::vector<unsigned long> property(Window w, const char *name) const
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        std::vector<unsigned long> values;
        if (XGetWindowProperty(m_display, w, XInternAtom(m_display, name, False), 0, 64, False, AnyPropertyType,
                               &type, &format, &count, &after, &data) == Success && data && format == 32) {
            const auto *items = reinterpret_cast<unsigned long *>(data);
            values.assign(items, items + count);
        }
        if (data)
            XFree(data);
        return values;
    }
    bool hasAtom(Window w, const char *property, const char *atom) const
    {
        const Atom wanted = XInternAtom(m_display, atom, False);
        for (unsigned long a : this->property(w, property))
            if (a == wanted)
                return true;
        return false;
    }
    Window activeWindow() const
    {
        const auto values = property(root(), "_NET_ACTIVE_WINDOW");
        return values.empty() ? None : Window(values.front());
    }
    // The window's place on the root window.
    QRect geometry(Window w) const
    {
        XWindowAttributes attributes;
        if (!w || !XGetWindowAttributes(m_display, w, &attributes))
            return {};
        int x = 0, y = 0;
        Window child = None;
        XTranslateCoordinates(m_display, w, root(), 0, 0, &x, &y, &child);
        return {x, y, attributes.width, attributes.height};
    }
    void click(QPoint at)
    {
        moveTo(at);
        button(true);
        button(false);
    }
    void moveTo(QPoint at)
    {
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
        XSync(m_display, False);
    }
    void button(bool down)
    {
        XTestFakeButtonEvent(m_display, 1, down ? True : False, CurrentTime);
        XSync(m_display, False);
    }

    // The window of root that holds w (its frame, under a window manager).
    Window topLevelOf(Window w) const
    {
        for (;;) {
            Window rootReturn = None, parent = None, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(m_display, w, &rootReturn, &parent, &children, &count))
                return None;
            if (children)
                XFree(children);
            if (parent == rootReturn || parent == None)
                return w;
            w = parent;
        }
    }
    // The root's children, bottom to top.
    std::vector<Window> stackingOrder() const
    {
        Window rootReturn = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        std::vector<Window> order;
        if (XQueryTree(m_display, root(), &rootReturn, &parent, &children, &count) && children) {
            order.assign(children, children + count);
            XFree(children);
        }
        return order;
    }
    // Whether the window upper is mapped and stacked above lower (their frames).
    bool isAbove(Window upper, Window lower) const
    {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, upper, &attributes) || attributes.map_state != IsViewable)
            return false;
        const auto order = stackingOrder();
        const auto u = std::find(order.begin(), order.end(), topLevelOf(upper));
        const auto l = std::find(order.begin(), order.end(), topLevelOf(lower));
        return u != order.end() && l != order.end() && u > l;
    }
    // Of the root's children, the topmost shown one that covers the point:
    // the window whose pixels are seen, and clicked, there.
    Window topmostAt(QPoint at) const
    {
        const auto order = stackingOrder();
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(m_display, *it, &attributes) && attributes.map_state == IsViewable &&
                attributes.c_class == InputOutput && geometry(*it).contains(at))
                return *it;
        }
        return None;
    }

    // Waits until a full-screen window (a terminal started with
    // -fullscreen) has the keyboard and fills the screen of that size.
    // Gives the window, the one with the input focus in it, and its frame.
    struct Focused
    {
        Window window = None;
        Window focus = None;
        Window frame = None;
    };
    std::optional<Focused> waitForFullScreenFocus(QSize screen) const
    {
        if (!waitUntil(
                [&] {
                    const Window active = activeWindow();
                    return active != None && focus() > PointerRoot &&
                           hasAtom(active, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN");
                },
                10000))
            return std::nullopt;
        const Focused focused{activeWindow(), focus(), topLevelOf(activeWindow())};
        if (!waitUntil([&] { return geometry(focused.frame).size() == screen; }))
            return std::nullopt;
        return focused;
    }

private:
    Display *m_display;
};

} // namespace norvel::test
