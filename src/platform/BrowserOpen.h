#pragma once

class QUrl;

namespace norvel::platform {

// Hands url to the desktop's URL handler, as QDesktopServices::openUrl does,
// and returns whether one took it. When none can be started Qt complains on
// standard error, which is the debug log, quoting the whole URL; this keeps
// such lines out, for pages whose address must not be logged (the sign-in
// page). Other messages pass on unchanged.
bool openUrlUnlogged(const QUrl &url);

} // namespace norvel::platform
