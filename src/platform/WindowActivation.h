#pragma once

#include <QtGlobal>

class QWidget;

namespace norvel::platform {

// Gives a top-level window of ours the keyboard at once, as the user asked
// for it with a global shortcut. Window managers that prevent focus
// stealing refuse a plain activation here, because the shortcut reached us
// through a connection of our own and not as a Qt event; they honour a
// request sent as a pager's (the desktop's own switcher) would send it.
// Main thread only.
namespace WindowActivation {

void activate(QWidget *window);

} // namespace WindowActivation
} // namespace norvel::platform
