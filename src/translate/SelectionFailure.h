#pragma once

namespace norvel {

// Why the last translate hot-key press read no selection.
enum class SelectionFailure { accessibilityDenied, empty };

} // namespace norvel
