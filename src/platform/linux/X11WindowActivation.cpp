#include "platform/WindowActivation.h"

#include "platform/linux/X11Support.h"

#include <QGuiApplication>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace norvel::platform::WindowActivation {

void activate(QWidget *window)
{
    if (!window)
        return;
    window->raise();
    window->activateWindow();
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return;
    {
        x11::ErrorTrap trap(display);
        const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = Window(window->winId());
        event.xclient.message_type = active;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // source: a pager
        event.xclient.data.l[1] = CurrentTime;
        event.xclient.data.l[2] = 0;
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        trap.sync();
    }
    XCloseDisplay(display);
}

} // namespace norvel::platform::WindowActivation
