#pragma once

#include "platform/ClipboardPaste.h"

#include <QStringList>

#include <functional>

namespace norvel::test {

// The paste at the cursor as the coach's tests see it: what was pasted and
// whether its Return followed, in order ("paste:<text>", "return"). As with
// the real layer, a Return follows only a paste that was posted. available
// false stands for a display where no stroke can be posted.
class ScriptedClipboardPaste final : public platform::ClipboardPaste
{
public:
    bool paste(const QString &text, Then then = Then::nothing) override;

    bool available = true;
    QStringList events;
    QStringList pasted;
    // Runs at every paste (tests note what the web service had seen by then).
    std::function<void()> onPaste;
};

} // namespace norvel::test
