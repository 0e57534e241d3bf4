#pragma once

#include <QString>

#include <QCoro/QCoroTask>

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
// clipboard and no stroke is posted. Nor are they posted while the key of one
// of Norvel's own shortcuts is down: its grab would send them to Norvel too.
//
// Pastes are posted one at a time: a paste replacing the clipboard before
// the target read the previous one would paste the newer text twice. A text
// ready while the program that got the paste before has not read it (it may
// be busy for seconds) joins that paste, so that it reads both at once; one
// ready after that read waits for it to settle, a short and bounded wait
// (programs that never stop reading exist), and it ends when the focus leaves
// the program that got the paste before. A text ready once the focus has
// moved goes into the window in front with a stroke of its own.
// Main thread only; the event loop must run so the target can read.
class ClipboardPaste
{
public:
    // What follows a paste.
    enum class Then {
        nothing,
        // Return, posted a moment after the paste's own stroke (some programs
        // paste asynchronously) and only into the window that got the paste.
        pressReturn,
    };

    virtual ~ClipboardPaste() = default;

    // False when no stroke was posted (none could be, or it would have reached
    // one of our own windows); the clipboard then keeps the text (so the user
    // can still paste it by hand). A paste that has to wait (behind another,
    // for a copy, see RestoreHold, or for a shortcut's key to come up) counts
    // as posted; if it cannot be posted in the end, the text is left on the
    // clipboard and the log says why.
    virtual bool paste(const QString &text, Then then = Then::nothing) = 0;

    // Done once every stroke asked for before the call that is due has been
    // posted or given up: one waiting for a shortcut's key to come up, a
    // Return waiting for its gap, a paste held by a copy. A window of ours
    // that takes the keyboard before then would take those strokes. A paste
    // still waiting for the read of the one before is not due: it stays
    // queued, and if a window of ours has the keyboard when it falls due, it
    // is left on the clipboard.
    virtual QCoro::Task<void> strokesPosted() { co_return; }
    // Whether strokes due are still to be posted (strokesPosted() would wait).
    virtual bool hasStrokesPending() const { return false; }

    // While a hold lives, a due restore waits: another step that saves and
    // puts back the clipboard itself (the translate key's copy) must not see
    // the earlier contents come back in the middle, or it would put the
    // dictation back over them. The restore runs when the last hold goes.
    // A paste asked for meanwhile waits too, then runs in order: posted amid
    // the copy, the program would paste its own selection.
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

    // The program quits: nothing more is posted, and the texts of pastes not
    // posted yet are left on the clipboard, joined in order.
    virtual void stopForQuit() {}
    // A text the quit keeps from being pasted (a dictation whose clean-up it
    // stopped): left on the clipboard after the texts left before it.
    virtual void leaveAtQuit(const QString &text);
    // The text left at the quit outlives the program only if another
    // program takes it before the exit: clipboard managers that watch the
    // clipboard read it when it changes, and do not answer the save request
    // made at the exit. It is served until one has read it, for a bounded
    // moment, and the log says whether one did.
    virtual void serveAtQuit() {}

    // The process's layer, made on first use.
    static ClipboardPaste &shared();

protected:
    virtual void holdRestore() {}
    virtual void releaseRestore() {}
};

} // namespace norvel::platform
