#pragma once

#include <QString>

namespace norvel::platform::DebugLog {

inline constexpr const char *switchPath = "/tmp/norvel-debug-on";
inline constexpr const char *logPath = "/tmp/norvel-agent.log";

enum class Result {
    Off,           // no switch file: stderr left as it was
    On,            // stderr now appends, unbuffered, to the log file
    SwitchRefused, // the switch is a link, not a regular file, or someone else's
    LogRefused,    // the log file is a link, not a regular file (a FIFO, say), someone else's, or cannot be opened
};

// Read once at start-up. The files live in a folder every user can write to,
// so each is honoured only when it is a regular file owned by this user, never
// through a link; a new log file is created 0600.
Result enableIfRequested(const QString &switchFile = QString::fromLatin1(switchPath),
                         const QString &logFile = QString::fromLatin1(logPath));

} // namespace norvel::platform::DebugLog
