#pragma once

#include <QString>

#include <memory>

namespace norvel::platform {

// Key strokes posted to the focused window as if typed. Each stroke is
// posted clean: modifiers the user still holds (a shortcut's own) are
// released for it and pressed again after it. Main thread only.
class SyntheticKeys
{
public:
    // Which paste stroke the focused window takes.
    enum class PasteStyle {
        Standard,        // Ctrl+V
        Terminal,        // Ctrl+Shift+V (Ctrl+V would insert a literal control character)
        PrimarySelection // Shift+Insert, which pastes PRIMARY (the xterm family)
    };

    virtual ~SyntheticKeys() = default;

    // False when no stroke can be posted (no X display, no XTest).
    virtual bool isAvailable() const = 0;

    // Pastes the clipboard into the focused window. For the xterm family the
    // clipboard's text is put on the PRIMARY selection first. False when
    // nothing could be posted.
    virtual bool paste() = 0;
    // The focused window's paste stroke alone: the caller has put the text
    // on the selection that stroke pastes (PRIMARY for the xterm family).
    virtual bool postPasteStroke() = 0;
    // What copy() did.
    enum class CopyOutcome {
        posted,
        // The focused window has no copy stroke (the xterm family): nothing
        // was posted, so the clipboard will not change.
        nothingToCopy,
        // No stroke can be posted (no X display, no XTest).
        notPosted,
    };

    // Copies the focused window's selection to the clipboard (Ctrl+C, or
    // Ctrl+Shift+C in terminals).
    virtual CopyOutcome copy() = 0;
    virtual bool pressReturn() = 0;

    // The paste stroke for a window class (WM_CLASS instance or class name).
    static PasteStyle pasteStyleFor(const QString &instanceName, const QString &className);

    // The process's layer, made on first use.
    static SyntheticKeys &shared();
};

} // namespace norvel::platform
