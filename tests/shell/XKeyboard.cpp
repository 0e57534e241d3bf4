/*
 * Acts as a second X client for the tests on its own display connection. It fakes key, modifier
 * and pointer events through XTest, grabs key combinations on the root window, moves focus and the
 * pointer, and reframes a window as a window manager would. It also finds windows by WM_CLASS
 * instance name or through the window manager's root properties. Stored key codes and masks are
 * turned into X key codes before sending, and each call that fakes input or changes focus ends
 * with an XSync.
 */
#include "XKeyboard.h"

#include "platform/KeyCodes.h"
#include "platform/linux/X11Support.h"

#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace norvel::test {

// A null display when no X server can be reached; isOpen() reports it, and the other calls assume
// a display.
XKeyboard::XKeyboard() : m_display(XOpenDisplay(nullptr)) {}

XKeyboard::~XKeyboard()
{
    if (m_display)
        XCloseDisplay(m_display);
}

void XKeyboard::flush()
{
    // XSync rather than XFlush: it waits for the server's reply, so the faked events are processed
    // before the test checks what they did.
    XSync(m_display, False);
}

unsigned XKeyboard::keycode(const char *keysymName) const
{
    // 0 when the name is no key symbol or no key of the current layout produces it.
    return XKeysymToKeycode(m_display, XStringToKeysym(keysymName));
}

unsigned XKeyboard::keycodeOfStored(std::uint32_t storedCode)
{
    return platform::KeyCodes::x11FromStored(storedCode).value_or(0);
}

void XKeyboard::press(unsigned code)
{
    XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    flush();
}

void XKeyboard::release(unsigned code)
{
    XTestFakeKeyEvent(m_display, code, False, CurrentTime);
    flush();
}

std::vector<unsigned> XKeyboard::modifierKeys(std::uint32_t mask) const
{
    std::vector<unsigned> mods;
    // Bits 0x1000, 0x800, 0x200 and 0x100 add the left Control, Alt, Shift and Super keys, in that
    // order; a mask with none of them gives no keys.
    if (mask & 0x1000)
        mods.push_back(keycode("Control_L"));
    if (mask & 0x800)
        mods.push_back(keycode("Alt_L"));
    if (mask & 0x200)
        mods.push_back(keycode("Shift_L"));
    if (mask & 0x100)
        mods.push_back(keycode("Super_L"));
    return mods;
}

void XKeyboard::hold(std::uint32_t storedCode, std::uint32_t mask)
{
    // Modifiers go down before the key, so the key press already carries them; one sync at the end
    // sends all together.
    for (unsigned m : modifierKeys(mask))
        XTestFakeKeyEvent(m_display, m, True, CurrentTime);
    XTestFakeKeyEvent(m_display, keycodeOfStored(storedCode), True, CurrentTime);
    flush();
}

void XKeyboard::letGo(std::uint32_t storedCode, std::uint32_t mask)
{
    // The mirror of hold(): the key comes up first, then the modifiers in reverse order of
    // pressing.
    XTestFakeKeyEvent(m_display, keycodeOfStored(storedCode), False, CurrentTime);
    const auto mods = modifierKeys(mask);
    for (auto it = mods.rbegin(); it != mods.rend(); ++it)
        XTestFakeKeyEvent(m_display, *it, False, CurrentTime);
    flush();
}

void XKeyboard::type(std::uint32_t storedCode, std::uint32_t mask)
{
    // letGo follows at once, so the key is held only as long as the server takes to process both
    // requests.
    hold(storedCode, mask);
    letGo(storedCode, mask);
}

void XKeyboard::setRepeatRate(unsigned delayMs, unsigned intervalMs)
{
    // Timing alone would not make keys repeat while auto-repeat is off, so it is switched on as
    // well.
    XkbSetAutoRepeatRate(m_display, XkbUseCoreKbd, delayMs, intervalMs);
    XKeyboardControl control;
    control.auto_repeat_mode = AutoRepeatModeOn;
    XChangeKeyboardControl(m_display, KBAutoRepeatMode, &control);
    flush();
}

void XKeyboard::setAutoRepeat(bool on)
{
    XKeyboardControl control;
    control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
    XChangeKeyboardControl(m_display, KBAutoRepeatMode, &control);
    flush();
}

void XKeyboard::toggleCapsLock()
{
    const unsigned caps = keycode("Caps_Lock");
    XTestFakeKeyEvent(m_display, caps, True, CurrentTime);
    XTestFakeKeyEvent(m_display, caps, False, CurrentTime);
    flush();
}

int XKeyboard::grab(std::uint32_t storedCode, std::uint32_t mask)
{
    platform::x11::ErrorTrap trap(m_display);
    const auto bits = platform::x11::modifierBits(m_display);
    // Grabbed on the root window without owner events and with asynchronous modes; the stored mask
    // is translated with the modifier bits read for this display.
    XGrabKey(m_display, int(keycodeOfStored(storedCode)), platform::x11::stateFromMask(mask, bits),
             DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync);
    // XGrabKey reports a clash with another client's grab only as an asynchronous error, so the
    // result comes from the trap after its sync.
    return trap.sync();
}

// Every window below the root whose WM_CLASS instance name matches and that
// is viewable, in no particular order.
static std::vector<Window> viewableWindows(Display *display, const QString &instanceName)
{
    std::vector<Window> found;
    // Depth-first with an explicit stack from the root; children of windows that don't match are
    // searched too, since a client window may sit inside a frame.
    std::vector<Window> pending{DefaultRootWindow(display)};
    while (!pending.empty()) {
        const Window w = pending.back();
        pending.pop_back();
        XClassHint hint{nullptr, nullptr};
        // A window without WM_CLASS is never matched, but its children are still queued below.
        if (XGetClassHint(display, w, &hint)) {
            const bool match = hint.res_name && QString::fromLocal8Bit(hint.res_name) == instanceName;
            XFree(hint.res_name);
            XFree(hint.res_class);
            XWindowAttributes attrs;
            if (match && XGetWindowAttributes(display, w, &attrs) && attrs.map_state == IsViewable)
                found.push_back(w);
        }
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, w, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i)
                pending.push_back(children[i]);
            if (children)
                XFree(children);
        }
    }
    return found;
}

unsigned long XKeyboard::findWindow(const QString &instanceName) const
{
    const std::vector<Window> found = viewableWindows(m_display, instanceName);
    // With several matches any of them may come first; 0 when none matches.
    return found.empty() ? 0 : found.front();
}

std::vector<int> XKeyboard::viewableWidths(const QString &instanceName) const
{
    std::vector<int> widths;
    for (const Window w : viewableWindows(m_display, instanceName)) {
        XWindowAttributes attrs;
        // A window destroyed since the walk fails here and is left out.
        if (XGetWindowAttributes(m_display, w, &attrs))
            widths.push_back(attrs.width);
    }
    return widths;
}

bool XKeyboard::windowManagerRuns() const
{
    // WM_S0 is the window manager selection of screen 0, so only the first screen is looked at.
    return XGetSelectionOwner(m_display, XInternAtom(m_display, "WM_S0", False)) != None;
}

std::vector<unsigned long> XKeyboard::property(unsigned long window, const char *name) const
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::vector<unsigned long> values;
    const Window w = window ? Window(window) : DefaultRootWindow(m_display);
    // Reads up to 1024 items without deleting the property; a missing property or one of another
    // format gives an empty vector.
    if (XGetWindowProperty(m_display, w, XInternAtom(m_display, name, False), 0, 1024, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success && data && format == 32) {
        // Xlib hands format-32 data back as one long per item, even where long is 64 bits wide, so
        // it is read as unsigned long.
        const auto *items = reinterpret_cast<unsigned long *>(data);
        values.assign(items, items + count);
    }
    if (data)
        XFree(data);
    return values;
}

unsigned long XKeyboard::activeWindow() const
{
    const auto values = property(0, "_NET_ACTIVE_WINDOW");
    return values.empty() ? 0 : values.front();
}

unsigned long XKeyboard::shownWindowOf(long long pid) const
{
    for (const unsigned long client : property(0, "_NET_CLIENT_LIST")) {
        // Windows of other processes, and those without _NET_WM_PID, are passed over; the first
        // viewable one of the pid wins.
        const auto owner = property(client, "_NET_WM_PID");
        XWindowAttributes attributes;
        if (!owner.empty() && (long long)(owner.front()) == pid
            && XGetWindowAttributes(m_display, Window(client), &attributes) && attributes.map_state == IsViewable)
            return client;
    }
    return 0;
}

void XKeyboard::click(int x, int y)
{
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), x, y, CurrentTime);
    XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
    XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
    flush();
}

void XKeyboard::focusNowhere()
{
    XSetInputFocus(m_display, None, RevertToNone, CurrentTime);
    flush();
}

void XKeyboard::focus(unsigned long window)
{
    XWindowAttributes attrs;
    XGetWindowAttributes(m_display, window, &attrs);
    XWarpPointer(m_display, None, window, 0, 0, 0, 0, attrs.width / 2, attrs.height / 2);
    XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
    flush();
}

unsigned long XKeyboard::focusThroughFrame(unsigned long window)
{
    const Window root = DefaultRootWindow(m_display);
    XWindowAttributes attrs;
    XGetWindowAttributes(m_display, window, &attrs);
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(m_display, window, root, 0, 0, &x, &y, &child);
    // The frame is 4 pixels wider and 24 taller than the window, which sits at (2, 22) inside it:
    // a 300 by 40 window gets a 304 by 64 frame with a 22-pixel top strip and 2-pixel edges.
    const Window frame = XCreateSimpleWindow(m_display, root, x, y, unsigned(attrs.width) + 4,
                                             unsigned(attrs.height) + 24, 0, 0, 0);
    // Back to the root when this client goes, as a window manager's clients do.
    XAddToSaveSet(m_display, window);
    XReparentWindow(m_display, window, frame, 2, 22);
    XMapWindow(m_display, frame);
    const Window active = window;
    // The window itself, not its frame, is named active, while the input focus goes to the frame.
    XChangeProperty(m_display, root, XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(&active), 1);
    XWarpPointer(m_display, None, window, 0, 0, 0, 0, attrs.width / 2, attrs.height / 2);
    XSetInputFocus(m_display, frame, RevertToParent, CurrentTime);
    XSync(m_display, False);
    // The frame is a resource of this connection, so it goes away when the XKeyboard closes its
    // display.
    return frame;
}

} // namespace norvel::test
