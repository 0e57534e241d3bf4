#pragma once

#include <QString>

namespace norvel {

// Cuts the sentence around a selection out of the whole text of the element
// that holds it.
namespace SelectionContext {

// selectionLocation and selectionLength are UTF-16 offsets into text. The
// sentence starts after the last ". ", "! ", "? " or "… " (the terminator
// followed by a space, tab or line feed) before the selection and ends with
// the first terminator after it; its white-space runs become single spaces and
// it is cut to 1024 characters. Gives fallback for a range outside text, an
// empty range or an empty sentence.
QString containingSentence(const QString &text, qsizetype selectionLocation, qsizetype selectionLength,
                           const QString &fallback);

} // namespace SelectionContext
} // namespace norvel
