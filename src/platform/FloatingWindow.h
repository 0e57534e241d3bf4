#pragma once

#include <QList>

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

// Puts the (unmanaged) window directly below the lowest of the given windows
// on screen, their window manager frames included, so each of them lies over
// it; with none of them on screen, raises it above every window. Outside
// X11 it is only raised, and only when the list is empty.
void stackBelow(QWindow *window, const QList<QWindow *> &over);

// A compositing manager runs on the default screen: translucent windows and
// window opacity then work. Outside X11: true (the session composites).
bool hasCompositor();

} // namespace norvel::platform::FloatingWindow
