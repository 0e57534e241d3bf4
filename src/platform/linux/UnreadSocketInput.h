#pragma once

#include <QtGlobal>

#include <optional>

namespace norvel::platform::x11 {

// Whether one of a process's Unix sockets (its X connection among them)
// holds data it has not read yet: a program busy with something else has
// the events the X server sent it waiting there. Nothing when the kernel
// does not say (another user's process, no sock_diag).
std::optional<bool> hasUnreadSocketInput(qint64 pid);

} // namespace norvel::platform::x11
