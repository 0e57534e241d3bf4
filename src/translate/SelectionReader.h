#pragma once

#include "platform/Pasteboard.h"
#include "translate/SelectionResult.h"

#include <QRectF>

#include <QCoro/QCoroTask>

#include <optional>

namespace norvel {

// Reads the text selected in the program that has the keyboard focus, the
// sentence around it and where it lies on screen: through the accessibility
// bus first, then the PRIMARY selection of that program, then a synthetic
// copy keystroke with the clipboard put back. Holds no state between calls.
// Main thread only; the waits are awaited, so the event loop keeps running.
class SelectionReader
{
public:
    using PasteboardSnapshot = platform::Pasteboard::Snapshot;

    // What one press of the translate hot key reads, in this order: the
    // selection's rectangle, then the selection with its sentence.
    struct Reading
    {
        std::optional<QRectF> rect;
        std::optional<SelectionResult> selection;
    };
    static QCoro::Task<Reading> read();

    // The selection's rectangle in window-system coordinates (origin at the
    // bottom left of the primary screen, y up), or absent.
    static QCoro::Task<std::optional<QRectF>> selectionScreenRect();
    // The selected text with its sentence, or absent.
    static QCoro::Task<std::optional<SelectionResult>> copySelectionWithContext();

    // A rectangle from the accessibility bus (Qt global coordinates) in
    // window-system coordinates against the primary screen's Qt geometry;
    // absent when it is not a number or lower than half a point.
    static std::optional<QRectF> screenRect(const QRectF &accessibilityRect, const QRectF &primaryScreen);

    // Timings of the copy keystroke, shortened by tests and benchmarks.
    struct CopyTimings
    {
        int settleMs = 80;   // before the keys, so the hot key's own keys are up
        int pollMs = 25;     // between looks at the clipboard
        int maxPolls = 16;   // 400 ms in all
    };
    static void setCopyTimings(CopyTimings timings);

private:
    static QCoro::Task<std::optional<QString>> readViaCopySimulation();
    static PasteboardSnapshot saveCurrentPasteboard(platform::Pasteboard &pasteboard);
    static void restorePasteboard(platform::Pasteboard &pasteboard, const PasteboardSnapshot &snapshot);
};

} // namespace norvel
