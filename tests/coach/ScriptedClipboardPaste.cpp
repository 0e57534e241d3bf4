#include "ScriptedClipboardPaste.h"

namespace norvel::test {

bool ScriptedClipboardPaste::paste(const QString &text)
{
    events << QStringLiteral("paste:") + text;
    if (onPaste)
        onPaste();
    if (!available)
        return false;
    pasted << text;
    return true;
}

bool ScriptedClipboardPaste::pressReturn()
{
    events << QStringLiteral("return");
    return available;
}

} // namespace norvel::test
