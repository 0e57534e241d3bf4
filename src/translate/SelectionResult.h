#pragma once

#include <QString>

namespace norvel {

// The text selected in another program and the sentence around it.
struct SelectionResult
{
    QString text;    // untrimmed, never empty
    QString context; // the sentence around it, or the text itself when none could be cut
};

} // namespace norvel
