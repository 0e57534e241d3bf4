#pragma once

#include <QtGlobal>

#include <optional>


namespace norvel::platform::x11 {

// Whether a process's connection to the X server of display (":0") holds
// data it has not read yet: a program busy with something else has the
// events the X server sent it waiting there. Its other sockets do not count
// (an idle pipe of its own may hold data for ever). Nothing when the kernel
// does not say (another user's process, no sock_diag) or no connection of
// its to that display is found.
std::optional<bool> hasUnreadXInput(qint64 pid, const char *display);

} // namespace norvel::platform::x11
