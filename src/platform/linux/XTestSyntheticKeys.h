#pragma once

#include "platform/SyntheticKeys.h"

#include <vector>

struct _XDisplay;

namespace norvel::platform {

// Strokes posted through the XTest extension. Key codes are looked up in the
// layout active at the moment (a Turkish F layout puts V and C elsewhere than
// a US one), so the focused program reads the intended key.
class XTestSyntheticKeys final : public SyntheticKeys
{
public:
    XTestSyntheticKeys();
    ~XTestSyntheticKeys() override;
    XTestSyntheticKeys(const XTestSyntheticKeys &) = delete;
    XTestSyntheticKeys &operator=(const XTestSyntheticKeys &) = delete;

    bool isAvailable() const override;
    bool paste() override;
    bool postPasteStroke() override;
    CopyOutcome copy() override;
    bool pressReturn() override;

    // The paste stroke of the window that has the keyboard focus now.
    PasteStyle focusedPasteStyle();

private:
    bool ensureOpen();
    // Key symbols (X11 KeySym values) and key codes.
    bool post(const std::vector<unsigned long> &modifiers, unsigned long key);
    unsigned char keycodeFor(unsigned long sym) const;
    std::vector<unsigned char> heldModifierKeys() const;

    _XDisplay *m_display = nullptr;
    bool m_hasXTest = false;
};

} // namespace norvel::platform
