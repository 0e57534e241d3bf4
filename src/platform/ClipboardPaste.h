#pragma once

#include <QString>

#include <QCoro/QCoroTask>

namespace norvel::platform {

// Puts a text at the cursor of the focused window the way a person would:
// the text goes on the clipboard and the window's own paste stroke is posted
// (typing it key by key would break on Turkish letters and layouts).
//
// The clipboard keeps the dictated text afterwards; what was on it before is
// not saved and not put back. Putting it back would race every program that
// reads late, and hand it the user's earlier clipboard (a copied password)
// instead of what was said. Texts that could not be pasted stay on the
// clipboard, joined in order.
//
// Keys never go to this program's own windows: while one of them has the
// focus or holds the keyboard (an open popover), the text is left on the
// clipboard and no stroke is posted. Nor are they posted while the key of one
// of Norvel's own shortcuts is down: its grab would send them to Norvel too.
//
// Strokes are posted one at a time, and each program reads the text of its
// own stroke however late it reads. A text ready while the window that got
// the stroke before may still be busy with it joins that stroke, so that the
// program reads both at once instead of pasting one twice.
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
    // can still paste it by hand). A paste that has to wait (for a copy, see
    // StrokeHold, or for a shortcut's key to come up) counts as posted; if it
    // cannot be posted in the end, the text is left on the clipboard and the
    // log says why.
    virtual bool paste(const QString &text, Then then = Then::nothing) = 0;

    // Done once every stroke asked for before the call that is due has been
    // posted or given up: one waiting for a shortcut's key to come up, a
    // Return waiting for its gap, a paste held by a copy. A window of ours
    // that takes the keyboard before then would take those strokes. A Return
    // still waiting for its program to read the text is not due: a window of
    // ours that takes the focus gives it up.
    virtual QCoro::Task<void> strokesPosted() { co_return; }
    // Whether strokes due are still to be posted (strokesPosted() would wait).
    virtual bool hasStrokesPending() const { return false; }

    // While a hold lives, no stroke is posted: the translate key's copy saves
    // the clipboard, posts its own stroke and puts the clipboard back, and a
    // paste posted amid it would paste the copied selection, or have its text
    // put back over by the copy's restore. Held strokes go, in order, when
    // the last hold goes.
    class StrokeHold
    {
    public:
        explicit StrokeHold(ClipboardPaste &paste) : m_paste(&paste) { m_paste->holdStrokes(); }
        ~StrokeHold() { m_paste->releaseStrokes(); }
        StrokeHold(const StrokeHold &) = delete;
        StrokeHold &operator=(const StrokeHold &) = delete;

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
    virtual void holdStrokes() {}
    virtual void releaseStrokes() {}
};

} // namespace norvel::platform
