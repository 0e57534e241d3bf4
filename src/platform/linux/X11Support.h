#pragma once

#include <cstdint>
#include <optional>

// Xlib's headers define macros (Bool, Status, None, KeyPress…) that break Qt's
// headers, so they are included only in .cpp files, after Qt's.
struct _XDisplay;

// Small helpers shared by the X11 layers. Xlib is used on the main thread only.
namespace norvel::platform::x11 {

// Catches X protocol errors of the requests made while it lives, instead of
// Xlib's default handler, which ends the process. Errors arrive
// asynchronously: sync() waits for the server and returns the first error code
// (0 when none).
class ErrorTrap
{
public:
    explicit ErrorTrap(_XDisplay *display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;

    int sync();

private:
    _XDisplay *m_display;
};

// The modifier bits the server assigns to Alt, Super and Num Lock (usually
// Mod1, Mod4 and Mod2, but a layout can move them).
struct ModifierBits
{
    unsigned alt = 1u << 3;     // Mod1
    unsigned super = 1u << 6;   // Mod4
    unsigned numLock = 1u << 4; // Mod2; 0 when no key is Num Lock
};
ModifierBits modifierBits(_XDisplay *display);

// Stored modifier mask (command 0x100, shift 0x200, option 0x800, control 0x1000) to X11 state bits.
unsigned stateFromMask(std::uint32_t mask, const ModifierBits &bits);

// True on a Wayland session (where Norvel talks to XWayland).
bool isWaylandSession();

} // namespace norvel::platform::x11

namespace norvel::platform::x11 {

// The process id (_NET_WM_PID) of the program whose window has the X input
// focus; absent when there is no display or the window does not say.
std::optional<long> focusedWindowPid();

// The bits of a resource id (a window) that name the X client that made it,
// as a mask of the rest: every client of a server gets the same one. 0 when
// it cannot be known, and then programs cannot be told apart this way.
unsigned long resourceMask(_XDisplay *display);

// Whether the program whose window has the X input focus owns the selection:
// its owner window was made by the same X client as the focused window (or
// as the active window the window manager names), or, for a program with
// several connections, both say the same _NET_WM_PID. Many toolkits (Tk)
// set no _NET_WM_PID, so the client comes first. False without a display.
bool focusedProgramOwnsSelection(const char *selectionName);

// The first item of a window property of 32-bit items (CARDINAL, WINDOW,
// ATOM) of the given type; absent when the window has no such property.
std::optional<unsigned long> cardinalProperty(_XDisplay *display, unsigned long window, unsigned long property,
                                              unsigned long type);

// The window's parent; 0 when the server cannot say (the window is gone).
unsigned long parentWindow(_XDisplay *display, unsigned long window);

// Whether the window is mapped and all its ancestors are (a tray icon the
// host has docked and shows). False without a display.
bool isViewable(unsigned long window);

} // namespace norvel::platform::x11
