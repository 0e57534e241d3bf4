#pragma once

#include <QRect>
#include <QString>

#include <optional>
#include <utility>

namespace norvel::platform {

// The focused element's selection in the bus's own units.
struct AtspiSelection
{
    QString selectedText;
    std::optional<QString> value;              // the whole text, or a window of it around the selection
    std::optional<std::pair<qint64, qint64>> selection; // start and end in characters (code points) of value
    std::optional<QRect> extents;              // screen coordinates in device pixels
};

// Speaks the AT-SPI2 protocol over the accessibility bus with blocking calls.
// libatspi is not used: it hooks the connections it opens to programs into
// GLib's default main context, which Qt's main thread runs, so it cannot be
// kept on a thread of its own. Every function here runs on the one
// accessibility thread.
namespace AtspiBus {

// Finds the element with the FOCUSED state in the active window of the
// program with process id focusPid (any program when absent) and reads its
// selection. Each call waits at most callTimeoutMs, the whole read at most
// deadlineMs.
std::optional<AtspiSelection> readFocused(std::optional<long> focusPid, int callTimeoutMs, int deadlineMs);

// Drops the bus connection (the process is ending).
void disconnect();

} // namespace AtspiBus
} // namespace norvel::platform
