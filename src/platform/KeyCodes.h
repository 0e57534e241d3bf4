#pragma once

#include <cstdint>
#include <optional>

// Shortcuts are stored with the key codes of the keyboard they were first
// defined on (virtual key codes of an ANSI Mac keyboard, e.g. 0 = A, 17 = T,
// 49 = Space) so stored values and their defaults keep their meaning. Here they
// are tied to physical key positions: an X11 key code is the Linux input code
// plus 8, and the position is the same whatever layout is active.
namespace norvel::platform::KeyCodes {

// Codes of keys the Mac keyboard does not have: this base plus the X11 key code.
inline constexpr std::uint32_t extendedBase = 0x10000;

// The X11 key code of the key at the stored code's position, if there is one.
std::optional<std::uint32_t> x11FromStored(std::uint32_t storedCode);

// The stored code for an X11 key code (extendedBase + code when the Mac
// keyboard has no key at that position).
std::uint32_t storedFromX11(std::uint32_t x11Code);

} // namespace norvel::platform::KeyCodes
