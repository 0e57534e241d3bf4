#pragma once

#include <QString>

namespace norvel::platform {

// Puts a text at the cursor of the focused window the way a person would:
// the text goes on the clipboard and the window's own paste stroke is posted
// (typing it key by key would break on Turkish letters and layouts).
//
// The clipboard the user had before comes back once the target has read the
// text; a fixed delay would race slow programs and paste the old contents into
// them. When the target has not read it within a time-out, the text stays on
// the clipboard (a program that wakes late pastes what was said, not what the
// user copied earlier, and a text nothing read is not lost). Nothing comes
// back when something else has taken the clipboard meanwhile: that is the
// user's newer copy.
//
// Keys never go to this program's own windows: while one of them has the
// focus or holds the keyboard (an open popover), the text is left on the
// clipboard and no stroke is posted. Main thread only; the event loop must
// run so the target can read.
class ClipboardPaste
{
public:
    virtual ~ClipboardPaste() = default;

    // False when no stroke was posted (none could be, or it would have reached
    // one of our own windows); the clipboard then keeps the text (so the user
    // can still paste it by hand). A paste waiting for a copy (see
    // RestoreHold) counts as posted.
    virtual bool paste(const QString &text) = 0;
    // Return, posted clean; false when it was not posted (as for paste()).
    virtual bool pressReturn() = 0;

    // While a hold lives, a due restore waits: another step that saves and
    // puts back the clipboard itself (the translate key's copy) must not see
    // the earlier contents come back in the middle, or it would put the
    // dictation back over them. The restore runs when the last hold goes.
    // A paste or Return asked for meanwhile waits too, then runs in order:
    // posted amid the copy, the program would paste its own selection.
    class RestoreHold
    {
    public:
        explicit RestoreHold(ClipboardPaste &paste) : m_paste(&paste) { m_paste->holdRestore(); }
        ~RestoreHold() { m_paste->releaseRestore(); }
        RestoreHold(const RestoreHold &) = delete;
        RestoreHold &operator=(const RestoreHold &) = delete;

    private:
        ClipboardPaste *m_paste;
    };

    // The process's layer, made on first use.
    static ClipboardPaste &shared();

protected:
    virtual void holdRestore() {}
    virtual void releaseRestore() {}
};

} // namespace norvel::platform
