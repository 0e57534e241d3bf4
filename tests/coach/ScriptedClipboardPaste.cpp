#include "ScriptedClipboardPaste.h"

namespace norvel::test {

bool ScriptedClipboardPaste::paste(const QString &text, Then then)
{
    events << QStringLiteral("paste:") + text;
    if (onPaste)
        onPaste();
    if (!available)
        return false;
    pasted << text;
    if (then == Then::pressReturn)
        events << QStringLiteral("return");
    return true;
}

} // namespace norvel::test
