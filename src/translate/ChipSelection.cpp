/*
 * Stores the chosen chip texts and emits changed only when a differing set is assigned.
 */
#include "translate/ChipSelection.h"

namespace norvel {

void ChipSelection::setChips(const QSet<QString> &chips)
{
    if (m_chips == chips)
        return;
    m_chips = chips;
    Q_EMIT changed();
}

} // namespace norvel
