#include "platform/linux/XTestSyntheticKeys.h"

#include "platform/GlobalHotkeys.h"
#include "platform/Log.h"
#include "platform/linux/X11Support.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <array>
#include <optional>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace norvel::platform {
namespace {

struct WindowClass
{
    QString instance;
    QString className;
};

std::optional<WindowClass> classOf(Display *display, Window window)
{
    XClassHint hint{nullptr, nullptr};
    if (!XGetClassHint(display, window, &hint))
        return std::nullopt;
    WindowClass result{QString::fromLocal8Bit(hint.res_name), QString::fromLocal8Bit(hint.res_class)};
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return result;
}

// The WM_CLASS of the focused window: the focus may sit on a child of the
// client window, so walk up to the first window that names its class.
std::optional<WindowClass> focusedClass(Display *display)
{
    x11::ErrorTrap trap(display); // the window may vanish while we look
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    const Window root = DefaultRootWindow(display);
    for (Window w = focus; w != None && w != PointerRoot && w != root;) {
        if (auto cls = classOf(display, w))
            return cls;
        w = x11::parentWindow(display, w);
    }
    // Window managers that focus their frame: ask for the active client window.
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
    if (active == None)
        return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    std::optional<WindowClass> result;
    if (XGetWindowProperty(display, root, active, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data) ==
            Success &&
        data && items == 1 && format == 32) {
        const Window client = *reinterpret_cast<Window *>(data);
        if (client != None)
            result = classOf(display, client);
    }
    if (data)
        XFree(data);
    trap.sync();
    return result;
}

} // namespace

SyntheticKeys::PasteStyle SyntheticKeys::pasteStyleFor(const QString &instanceName, const QString &className)
{
    // Terminals whose Shift+Insert pastes PRIMARY and whose Ctrl+Shift+V does
    // not paste at all (xterm) or not everywhere.
    static const std::array<const char *, 7> primary{"xterm",        "uxterm", "urxvt",      "rxvt",
                                                     "rxvt-unicode", "st",     "st-256color"};
    // Terminals that paste the clipboard with Ctrl+Shift+V.
    static const std::array<const char *, 27> terminals{"gnome-terminal",
                                                        "gnome-terminal-server",
                                                        "org.gnome.terminal",
                                                        "org.gnome.console",
                                                        "kgx",
                                                        "konsole",
                                                        "org.kde.konsole",
                                                        "xfce4-terminal",
                                                        "mate-terminal",
                                                        "lxterminal",
                                                        "qterminal",
                                                        "terminator",
                                                        "tilix",
                                                        "com.gexperts.tilix",
                                                        "alacritty",
                                                        "kitty",
                                                        "wezterm",
                                                        "org.wezfurlong.wezterm",
                                                        "foot",
                                                        "terminology",
                                                        "sakura",
                                                        "guake",
                                                        "tilda",
                                                        "yakuake",
                                                        "deepin-terminal",
                                                        "cool-retro-term",
                                                        "terminal"};
    const QString names[] = {instanceName.toLower(), className.toLower()};
    for (const QString &name : names) {
        for (const char *p : primary) {
            if (name == QLatin1String(p))
                return PasteStyle::PrimarySelection;
        }
    }
    for (const QString &name : names) {
        for (const char *t : terminals) {
            if (name == QLatin1String(t))
                return PasteStyle::Terminal;
        }
    }
    return PasteStyle::Standard;
}

XTestSyntheticKeys::XTestSyntheticKeys()
{
    ensureOpen();
}

XTestSyntheticKeys::~XTestSyntheticKeys()
{
    if (m_display)
        XCloseDisplay(m_display);
}

bool XTestSyntheticKeys::ensureOpen()
{
    if (m_display)
        return m_hasXTest;
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return false;
    noteSessionLimitsOnce();
    int event = 0, error = 0, major = 0, minor = 0;
    m_hasXTest = XTestQueryExtension(m_display, &event, &error, &major, &minor);
    if (!m_hasXTest)
        nlog(QStringLiteral("[Norvel] the X server has no XTest extension: paste and copy are not available"));
    return m_hasXTest;
}

bool XTestSyntheticKeys::isAvailable() const
{
    return m_display && m_hasXTest;
}

SyntheticKeys::PasteStyle XTestSyntheticKeys::focusedPasteStyle()
{
    if (!ensureOpen())
        return PasteStyle::Standard;
    const auto cls = focusedClass(m_display);
    return cls ? pasteStyleFor(cls->instance, cls->className) : PasteStyle::Standard;
}

bool XTestSyntheticKeys::paste()
{
    if (!ensureOpen())
        return false;
    if (focusedPasteStyle() == PasteStyle::PrimarySelection) {
        if (auto *clipboard = QGuiApplication::clipboard())
            clipboard->setText(clipboard->text(QClipboard::Clipboard), QClipboard::Selection);
    }
    return postPasteStroke();
}

bool XTestSyntheticKeys::postPasteStroke()
{
    if (!ensureOpen())
        return false;
    switch (focusedPasteStyle()) {
    case PasteStyle::Standard:
        return post({XK_Control_L}, XK_v);
    case PasteStyle::Terminal:
        return post({XK_Control_L, XK_Shift_L}, XK_v);
    case PasteStyle::PrimarySelection:
        return post({XK_Shift_L}, XK_Insert);
    }
    return false;
}

SyntheticKeys::CopyOutcome XTestSyntheticKeys::copy()
{
    if (!ensureOpen())
        return CopyOutcome::notPosted;
    auto outcome = [](bool posted) { return posted ? CopyOutcome::posted : CopyOutcome::notPosted; };
    switch (focusedPasteStyle()) {
    case PasteStyle::Standard:
        return outcome(post({XK_Control_L}, XK_c));
    case PasteStyle::Terminal:
        return outcome(post({XK_Control_L, XK_Shift_L}, XK_c));
    case PasteStyle::PrimarySelection:
        // In these terminals Ctrl+C interrupts the running program, and they
        // have no copy stroke: a selection made in them is PRIMARY, which is
        // read before any copy. With nothing selected PRIMARY belongs to some
        // other program (a stale link, private text), so there is nothing to
        // copy: the clipboard is left as it is.
        return CopyOutcome::nothingToCopy;
    }
    return CopyOutcome::notPosted;
}

bool XTestSyntheticKeys::pressReturn()
{
    if (!ensureOpen())
        return false;
    return post({}, XK_Return);
}

unsigned char XTestSyntheticKeys::keycodeFor(unsigned long sym) const
{
    // Read the layout afresh: it may have changed since the last stroke.
    XkbDescPtr xkb = XkbGetMap(m_display, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (!xkb)
        return XKeysymToKeycode(m_display, sym);
    XkbStateRec state{};
    XkbGetState(m_display, XkbUseCoreKbd, &state);
    KeyCode found = 0;
    // The active group first, at its base level, then any group or level.
    for (int pass = 0; pass < 2 && !found; ++pass) {
        for (int code = xkb->min_key_code; code <= xkb->max_key_code && !found; ++code) {
            const int groups = XkbKeyNumGroups(xkb, code);
            for (int g = 0; g < groups && !found; ++g) {
                if (pass == 0 && g != state.group)
                    continue;
                const int width = XkbKeyGroupWidth(xkb, code, g);
                for (int level = 0; level < (pass == 0 ? std::min(width, 1) : width); ++level) {
                    if (XkbKeySymEntry(xkb, code, level, g) == sym) {
                        found = KeyCode(code);
                        break;
                    }
                }
            }
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
    return found ? found : XKeysymToKeycode(m_display, sym);
}

std::vector<unsigned char> XTestSyntheticKeys::heldModifierKeys() const
{
    std::vector<KeyCode> held;
    char keys[32] = {};
    XQueryKeymap(m_display, keys);
    XModifierKeymap *map = XGetModifierMapping(m_display);
    if (!map)
        return held;
    const unsigned numLock = x11::modifierBits(m_display).numLock;
    for (int mod = 0; mod < 8; ++mod) {
        // Locks are states, not held keys: pressing Caps Lock again would toggle it.
        if (mod == LockMapIndex || (1u << mod) == numLock)
            continue;
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[mod * map->max_keypermod + i];
            if (code != 0 && (keys[code / 8] & (1 << (code % 8))))
                held.push_back(code);
        }
    }
    XFreeModifiermap(map);
    return held;
}

bool XTestSyntheticKeys::post(const std::vector<unsigned long> &modifiers, unsigned long key)
{
    if (!isAvailable())
        return false;
    const KeyCode keyCode = keycodeFor(key);
    std::vector<KeyCode> modifierCodes;
    for (unsigned long m : modifiers)
        modifierCodes.push_back(keycodeFor(m));
    if (keyCode == 0 || std::find(modifierCodes.begin(), modifierCodes.end(), 0) != modifierCodes.end()) {
        nlog(QStringLiteral("[Norvel] the keyboard layout has no key for a synthetic stroke"));
        return false;
    }
    x11::ErrorTrap trap(m_display);
    const std::vector<KeyCode> held = heldModifierKeys();
    for (KeyCode code : held)
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
    for (KeyCode code : modifierCodes)
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    XTestFakeKeyEvent(m_display, keyCode, True, CurrentTime);
    XTestFakeKeyEvent(m_display, keyCode, False, CurrentTime);
    for (auto it = modifierCodes.rbegin(); it != modifierCodes.rend(); ++it)
        XTestFakeKeyEvent(m_display, *it, False, CurrentTime);
    for (KeyCode code : held)
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    return trap.sync() == 0;
}

} // namespace norvel::platform
