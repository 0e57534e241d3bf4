#include "coachui/HUDPanel.h"

namespace norvel {

HUDPanel::HUDPanel(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                          Qt::X11BypassWindowManagerHint)
{
    // Unmanaged: a window manager stacks a focused full-screen window above
    // every window it manages, "stays on top" ones included, and the bubble
    // must stay visible over it. No window manager hands it the focus, it is
    // on every workspace, and the controller stacks it each time it is
    // placed: on top, or under the program's own windows while the user
    // works in them.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setAttribute(Qt::WA_X11NetWmWindowTypeUtility);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Norvel"));
}

} // namespace norvel
