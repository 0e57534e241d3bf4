#pragma once

#include "platform/ClipboardPaste.h"

#include <QStringList>

#include <functional>

namespace norvel::test {

// The paste at the cursor as the coach's tests see it: what was pasted and
// when Return was pressed, in order ("paste:<text>", "return"). available
// false stands for a display where no stroke can be posted.
class ScriptedClipboardPaste final : public platform::ClipboardPaste
{
public:
    bool paste(const QString &text) override;
    bool pressReturn() override;

    bool available = true;
    QStringList events;
    QStringList pasted;
    // Runs at every paste (tests note what the web service had seen by then).
    std::function<void()> onPaste;
};

} // namespace norvel::test
