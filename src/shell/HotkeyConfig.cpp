#include "shell/HotkeyConfig.h"

#include "platform/GlobalHotkeys.h"
#include "platform/KeyCodes.h"

#include <QKeyEvent>

#include <nlohmann/json.hpp>

#include <limits>

namespace norvel {
namespace {

namespace Mask = platform::ModifierMask;

std::optional<std::uint32_t> readUInt32(const nlohmann::json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v <= std::numeric_limits<std::uint32_t>::max())
            return std::uint32_t(v);
        return std::nullopt;
    }
    if (it->is_number_integer()) {
        const auto v = it->get<std::int64_t>();
        if (v >= 0 && v <= std::int64_t(std::numeric_limits<std::uint32_t>::max()))
            return std::uint32_t(v);
        return std::nullopt;
    }
    if (it->is_number_float()) {
        // A whole number written with a fraction part ("17.0") is still that number.
        const double v = it->get<double>();
        if (v >= 0 && v <= double(std::numeric_limits<std::uint32_t>::max()) && v == double(std::uint32_t(v)))
            return std::uint32_t(v);
    }
    return std::nullopt;
}

} // namespace

QString HotkeyConfig::displayString() const
{
    QString text;
    if (carbonModifiers & Mask::control)
        text += QStringLiteral("Ctrl+");
    if (carbonModifiers & Mask::option)
        text += QStringLiteral("Alt+");
    if (carbonModifiers & Mask::shift)
        text += QStringLiteral("Shift+");
    if (carbonModifiers & Mask::command)
        text += QStringLiteral("Super+");
    return text + keyName;
}

QByteArray HotkeyConfig::toJson() const
{
    nlohmann::ordered_json j;
    j["keyCode"] = keyCode;
    j["carbonModifiers"] = carbonModifiers;
    j["keyName"] = keyName.toStdString();
    const std::string text = j.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::optional<HotkeyConfig> HotkeyConfig::fromJson(const QByteArray &data)
{
    const auto j = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    const auto keyCode = readUInt32(j, "keyCode");
    const auto modifiers = readUInt32(j, "carbonModifiers");
    const auto name = j.find("keyName");
    if (!keyCode || !modifiers || name == j.end() || !name->is_string())
        return std::nullopt;
    const auto &text = name->get_ref<const std::string &>();
    return HotkeyConfig{*keyCode, *modifiers, QString::fromUtf8(text.data(), qsizetype(text.size()))};
}

std::optional<QString> HotkeyConfig::symbolicKeyName(std::uint32_t keyCode)
{
    switch (keyCode) {
    case 36:
        return QStringLiteral("↩");
    case 48:
        return QStringLiteral("Tab");
    case 49:
        return QStringLiteral("Space");
    case 51:
        return QStringLiteral("⌫");
    case 53:
        return QStringLiteral("Esc");
    case 117:
        return QStringLiteral("⌦");
    case 123:
        return QStringLiteral("←");
    case 124:
        return QStringLiteral("→");
    case 125:
        return QStringLiteral("↓");
    case 126:
        return QStringLiteral("↑");
    case 122:
        return QStringLiteral("F1");
    case 120:
        return QStringLiteral("F2");
    case 99:
        return QStringLiteral("F3");
    case 118:
        return QStringLiteral("F4");
    case 96:
        return QStringLiteral("F5");
    case 97:
        return QStringLiteral("F6");
    case 98:
        return QStringLiteral("F7");
    case 100:
        return QStringLiteral("F8");
    case 101:
        return QStringLiteral("F9");
    case 109:
        return QStringLiteral("F10");
    case 103:
        return QStringLiteral("F11");
    case 111:
        return QStringLiteral("F12");
    default:
        return std::nullopt;
    }
}

std::optional<HotkeyConfig> HotkeyConfig::from(const KeyEventInfo &event)
{
    const std::uint32_t mask = event.modifierMask & Mask::all;
    if (mask == 0)
        return std::nullopt;
    HotkeyConfig config;
    config.keyCode = event.keyCode;
    config.carbonModifiers = mask;
    if (auto name = symbolicKeyName(event.keyCode))
        config.keyName = *name;
    else if (!event.charactersIgnoringModifiers.isEmpty())
        config.keyName = event.charactersIgnoringModifiers.toUpper();
    else
        config.keyName = QStringLiteral("Key ") + QString::number(event.keyCode);
    return config;
}

std::optional<HotkeyConfig> HotkeyConfig::from(const QKeyEvent &event)
{
    KeyEventInfo info;
    info.keyCode = platform::KeyCodes::storedFromX11(event.nativeScanCode());
    const Qt::KeyboardModifiers mods = event.modifiers();
    if (mods & Qt::MetaModifier)
        info.modifierMask |= Mask::command;
    if (mods & Qt::AltModifier)
        info.modifierMask |= Mask::option;
    if (mods & Qt::ShiftModifier)
        info.modifierMask |= Mask::shift;
    if (mods & Qt::ControlModifier)
        info.modifierMask |= Mask::control;
    // The key's own character, whatever modifiers are held: Qt's key value is
    // the unshifted symbol for printable keys.
    const int key = event.key();
    if (key >= 0x20 && key < 0x01000000) {
        const char32_t c = char32_t(key);
        info.charactersIgnoringModifiers = QString::fromUcs4(&c, 1);
    }
    return from(info);
}

} // namespace norvel
