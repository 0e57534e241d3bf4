#pragma once

namespace norvel::platform::Accessibility {

// Whether reading the selection, the synthetic copy and the paste can work:
// on Linux, an X11 display with the XTest extension. Checked at each call, so
// a display that appears or goes away is noticed. Main thread only.
bool isProcessTrusted();

} // namespace norvel::platform::Accessibility
