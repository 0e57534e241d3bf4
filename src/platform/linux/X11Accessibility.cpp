#include "platform/Accessibility.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace norvel::platform::Accessibility {

bool isProcessTrusted()
{
    // A fresh connection each time: Xlib ends the process when a kept
    // connection's server goes away, and this is asked rarely.
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    int event = 0, error = 0, major = 0, minor = 0;
    const bool hasXTest = XTestQueryExtension(display, &event, &error, &major, &minor);
    XCloseDisplay(display);
    return hasXTest;
}

} // namespace norvel::platform::Accessibility
