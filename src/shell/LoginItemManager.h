#pragma once

#include "platform/Error.h"

#include <QString>

namespace norvel {

// Opening at login, as an XDG autostart entry
// ("$XDG_CONFIG_HOME/autostart/norvel.desktop").
namespace LoginItemManager {

// The login item's status, numbered as the callers have always stored and
// compared them. requiresApproval never happens here: the desktop starts every
// autostart entry without asking.
enum class Status { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

// Writes (true) or removes (false) the entry and returns the status read again.
// Throws MessageError with the file system's description when that fails.
// Removing an entry that does not exist succeeds.
Status setEnabled(bool enabled);

// enabled when the entry exists and is not marked Hidden=true.
Status status();

// Where the entry lives.
QString entryPath();

// The entry's text for a program at the given absolute path.
QByteArray entryText(const QString &programPath);

} // namespace LoginItemManager
} // namespace norvel
