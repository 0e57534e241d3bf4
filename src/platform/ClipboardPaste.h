#pragma once

#include <QString>

namespace norvel::platform {

// Puts a text at the cursor of the focused window the way a person would:
// the text goes on the clipboard and the window's own paste stroke is posted
// (typing it key by key would break on Turkish letters and layouts).
//
// The clipboard the user had before comes back once the target has read the
// text, or after a time-out when it never does; a fixed delay would race slow
// programs and paste the old contents into them. Nothing comes back when
// something else has taken the clipboard meanwhile: that is the user's newer
// copy. Main thread only; the event loop must run so the target can read.
class ClipboardPaste
{
public:
    virtual ~ClipboardPaste() = default;

    // False when no stroke could be posted; the clipboard then keeps the text
    // (so the user can still paste it by hand).
    virtual bool paste(const QString &text) = 0;
    // Return, posted clean; false when it could not be posted.
    virtual bool pressReturn() = 0;

    // The process's layer, made on first use.
    static ClipboardPaste &shared();
};

} // namespace norvel::platform
