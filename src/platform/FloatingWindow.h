#pragma once

#include <QList>

#include <functional>

class QObject;
class QWindow;

// What a floating panel (the coach bubble) needs of the desktop beyond Qt's
// window flags. The widget itself is made with Qt::Tool |
// Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
// Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint and
// Qt::WA_ShowWithoutActivating; the hints below still hold where a window
// manager does look after it.
namespace norvel::platform::FloatingWindow {

// Call on the created, unmapped window before each show: asks the window
// manager to keep it on every workspace, out of the task bar and the pager,
// and never to hand it the keyboard focus (Qt marks every window as one that
// may be offered the focus through WM_TAKE_FOCUS). Does nothing outside X11.
void prepareToShow(QWindow *window);

// Call on the created, unmapped window of a panel that takes the keyboard
// (the translation popup) before each show: asks the window manager to
// leave it out of the task bar and the pager, as the bubble is. Does
// nothing outside X11.
void keepOffTaskbar(QWindow *window);

// Stacks the (unmanaged) window for the user working in the program's own
// windows: directly below the lowest of the given windows that lie above
// every other program's window covering it (in the real stacking order,
// their window manager frames included), so those lie over it and no other
// program's window does. The share program's windows count as the
// program's own. Windows that another program or the window manager keeps
// on top (always-on-top windows, panels, unmanaged windows) stay over it
// where they lie over the program's window that has the keyboard: that
// window lies over it whatever lies over them both. With none of the
// program's windows there, raises it above every window. Outside X11 it is
// left alone.
void stackBelow(QWindow *window, const QList<QWindow *> &over);

// Raises the (unmanaged) window above every window, for the user working in
// another program.
void raiseAboveAll(QWindow *window);

// Whether the window that has the keyboard is one of the share program's,
// which is Norvel's to the user though another process. False outside X11.
bool shareWindowIsActive();

// Calls changed() on the main thread whenever the window manager names
// another active window (_NET_ACTIVE_WINDOW), also when neither the old nor
// the new one is the program's. Lives as long as context. Does nothing
// outside X11.
void watchActiveWindow(QObject *context, std::function<void()> changed);

// A compositing manager runs on the default screen: translucent windows and
// window opacity then work. Outside X11: true (the session composites).
bool hasCompositor();

} // namespace norvel::platform::FloatingWindow
