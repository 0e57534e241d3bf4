#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

class QKeyEvent;

namespace norvel {

// A key press as the shortcut recorder sees it, free of any toolkit type.
struct KeyEventInfo
{
    std::uint32_t keyCode = 0;      // stored key code (see platform/KeyCodes.h)
    std::uint32_t modifierMask = 0; // command 0x100, shift 0x200, option 0x800, control 0x1000
    QString charactersIgnoringModifiers;
};

// One user-definable shortcut. Key codes and modifier masks are kept in the
// form stored shortcuts have always had (see platform/KeyCodes.h), so stored
// values and defaults keep their meaning.
struct HotkeyConfig
{
    std::uint32_t keyCode = 0;
    std::uint32_t carbonModifiers = 0;
    QString keyName;

    friend bool operator==(const HotkeyConfig &, const HotkeyConfig &) = default;

    // The modifiers by their Linux names, always in the order Ctrl, Alt,
    // Shift, Super, each followed by "+", then the key's name: "Alt+Super+T".
    QString displayString() const;

    // {"keyCode":…, "carbonModifiers":…, "keyName":…}. Decoding needs all three
    // keys with those types (numbers within 0…2^32-1); anything else gives nothing.
    QByteArray toJson() const;
    static std::optional<HotkeyConfig> fromJson(const QByteArray &data);

    // A shortcut from a key press; nothing when none of Ctrl, Alt, Shift and
    // Super is held (a plain key is never a shortcut).
    static std::optional<HotkeyConfig> from(const KeyEventInfo &event);
    static std::optional<HotkeyConfig> from(const QKeyEvent &event);

    // The fixed names of keys that print nothing useful ("↩", "Space", "F5", …).
    static std::optional<QString> symbolicKeyName(std::uint32_t keyCode);
};

} // namespace norvel
