#include "platform/linux/X11Support.h"

#include "platform/GlobalHotkeys.h"
#include "platform/Log.h"

#include <QByteArray>
#include <QtGlobal>

#include <mutex>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace norvel::platform {
namespace x11 {
namespace {

int g_firstError = 0;
int g_depth = 0; // traps may nest; the outermost one owns the handler
XErrorHandler g_previous = nullptr;

int recordError(Display *, XErrorEvent *event)
{
    if (g_firstError == 0)
        g_firstError = event->error_code;
    return 0;
}

} // namespace

ErrorTrap::ErrorTrap(Display *display) : m_display(display)
{
    // Errors of earlier requests belong to whoever made them, not to this trap.
    XSync(m_display, False);
    if (g_depth++ == 0) {
        g_firstError = 0;
        g_previous = XSetErrorHandler(recordError);
    }
}

ErrorTrap::~ErrorTrap()
{
    XSync(m_display, False);
    if (--g_depth == 0)
        XSetErrorHandler(g_previous);
}

int ErrorTrap::sync()
{
    XSync(m_display, False);
    const int code = g_firstError;
    g_firstError = 0;
    return code;
}

ModifierBits modifierBits(Display *display)
{
    ModifierBits bits;
    XModifierKeymap *map = XGetModifierMapping(display);
    if (!map)
        return bits;
    bool foundAlt = false, foundSuper = false, foundNum = false;
    for (int mod = Mod1MapIndex; mod <= Mod5MapIndex; ++mod) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[mod * map->max_keypermod + i];
            if (code == 0)
                continue;
            const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
            const unsigned bit = 1u << mod;
            if (!foundAlt && (sym == XK_Alt_L || sym == XK_Alt_R)) {
                bits.alt = bit;
                foundAlt = true;
            } else if (!foundSuper && (sym == XK_Super_L || sym == XK_Super_R)) {
                bits.super = bit;
                foundSuper = true;
            } else if (!foundNum && sym == XK_Num_Lock) {
                bits.numLock = bit;
                foundNum = true;
            }
        }
    }
    XFreeModifiermap(map);
    if (!foundNum)
        bits.numLock = 0;
    return bits;
}

unsigned stateFromMask(std::uint32_t mask, const ModifierBits &bits)
{
    unsigned state = 0;
    if (mask & ModifierMask::control)
        state |= ControlMask;
    if (mask & ModifierMask::option)
        state |= bits.alt;
    if (mask & ModifierMask::shift)
        state |= ShiftMask;
    if (mask & ModifierMask::command)
        state |= bits.super;
    return state;
}

bool isWaylandSession()
{
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           qgetenv("XDG_SESSION_TYPE") == QByteArrayLiteral("wayland");
}

} // namespace x11

void noteSessionLimitsOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (x11::isWaylandSession())
            nlog(QStringLiteral("[Norvel] Wayland session: global shortcuts, paste and selection "
                                "reading reach X11 (XWayland) windows only"));
    });
}

} // namespace norvel::platform
