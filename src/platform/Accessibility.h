#pragma once

#include <QRectF>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace norvel::platform::Accessibility {

// Whether reading the selection, the synthetic copy and the paste can work:
// on Linux, an X11 display with XTest. Asked once for the display named in
// DISPLAY, whose extensions stay as they are while it runs; a display that
// cannot be reached is asked again at the next call, so one that appears
// later, or another display named, is noticed. Main thread only.
bool isProcessTrusted();

// A range of a text in UTF-16 units.
struct TextRange
{
    qsizetype location = 0;
    qsizetype length = 0;
};

// What the accessibility bus tells about the selection of the element that
// has the keyboard focus.
struct FocusedText
{
    // The text of the element's first selection; empty when nothing is selected.
    QString selectedText;
    // The element's whole text, when it gave it.
    std::optional<QString> value;
    // The selection inside value. The bus counts characters (code points);
    // this is converted to UTF-16 units over value. A range that runs past
    // value's end stays past it.
    std::optional<TextRange> selectedRange;
    // The selection's rectangle in Qt's global logical coordinates (origin at
    // the top left of the virtual desktop, y down), as the element gave it.
    std::optional<QRectF> bounds;
};

// Reads the focused element of the window that has the X input focus over the
// accessibility bus (AT-SPI2). The bus's calls block up to their time-out
// when a program hangs, so they run on a thread of their own; the caller's
// event loop keeps running. Absent when there is no bus, no focused element
// with text, or the read took longer than about a second and a half.
// Main thread only.
QCoro::Task<std::optional<FocusedText>> readFocusedText();

} // namespace norvel::platform::Accessibility
