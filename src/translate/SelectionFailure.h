#pragma once

namespace norvel {

// Why no selection could be read when the translate hot key was pressed.
enum class SelectionFailure {
    accessibilityDenied, // reading other programs' selections is not possible
    empty                // the selection was read but held nothing
};

} // namespace norvel
