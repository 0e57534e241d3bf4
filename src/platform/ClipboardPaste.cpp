#include "platform/ClipboardPaste.h"

#include "platform/Pasteboard.h"
#include "platform/SyntheticKeys.h"
#include "platform/linux/X11ClipboardPaste.h"

namespace norvel::platform {

void ClipboardPaste::leaveAtQuit(const QString &text)
{
    Pasteboard::general().restore({{{QStringLiteral("text/plain"), text.toUtf8()}}});
}

ClipboardPaste &ClipboardPaste::shared()
{
    // Kept for the process: programs may read its strokes after its last caller.
    static X11ClipboardPaste *paste = new X11ClipboardPaste(SyntheticKeys::shared());
    return *paste;
}

} // namespace norvel::platform
