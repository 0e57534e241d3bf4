#pragma once

#include <QString>

#include <functional>

namespace norvel {

// Writes one diagnostic line, "[Tag] message", to stderr (and so to the debug
// log file once the process entry has redirected stderr). Safe from any thread.
// The text is written as it is, never interpreted as a format.
void nlog(const QString &line);

namespace platform::Log {
// Tests capture lines through a sink; nullptr restores stderr only.
using Sink = std::function<void(const QString &line)>;
void setSink(Sink sink);
} // namespace platform::Log

} // namespace norvel
