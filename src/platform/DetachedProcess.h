#pragma once

#include <QString>

namespace norvel::platform {

// Starts program (an absolute path), with no arguments, as a process of its
// own that outlives its starter: in a new session, so no terminal's hang-up
// or signal to the starter's process group reaches it; standard input from
// /dev/null; standard output and error where the starter's are (a terminal,
// the session's log file), except a pipe's, which go to /dev/null: a pipe's
// reader may wait for every writer to close it, or be gone, and a write to
// it would then end the program with SIGPIPE. No other descriptor of the
// starter's is passed on, and the program starts in the home folder, not the
// starter's working folder. False when it could not be started. The starter
// need not wait for it.
bool startDetached(const QString &program);

} // namespace norvel::platform
