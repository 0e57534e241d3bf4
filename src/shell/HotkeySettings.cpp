#include "shell/HotkeySettings.h"

#include "platform/GlobalHotkeys.h"
#include "platform/Log.h"
#include "platform/Preferences.h"

namespace norvel {
namespace {

const QString keyConfig = QStringLiteral("norvel.hotkey");
const QString keyAgentPopover = QStringLiteral("norvel.hotkey.agentPopover");
const QString keyAgentPushToTalk = QStringLiteral("norvel.hotkey.agentPushToTalk");
const QString keyMigrationV2 = QStringLiteral("norvel.hotkey.pttMigration.v2");

// Earlier push-to-talk defaults that clash with typing: Alt+Space, Alt+Super+Space, Alt+Super+M.
bool isOldPushToTalk(const HotkeyConfig &c)
{
    return (c.keyCode == 49 && (c.carbonModifiers == 0x800 || c.carbonModifiers == 0x900)) ||
           (c.keyCode == 46 && c.carbonModifiers == 0x900);
}

} // namespace

HotkeySettings::HotkeySettings(platform::Preferences *preferences, QObject *parent)
    : QObject(parent), m_preferences(preferences ? *preferences : platform::Preferences::standard())
{
    m_config = load(keyConfig).value_or(defaultConfig());
    m_agentPopover = storedAgentPopover(m_preferences);
    HotkeyConfig ptt = load(keyAgentPushToTalk).value_or(defaultAgentPushToTalk());

    const bool migrated = m_preferences.boolValue(keyMigrationV2).value_or(false);
    nlog(QStringLiteral("[Hotkey] init: pushToTalk=") + ptt.displayString() + QStringLiteral(" keyCode=") +
         QString::number(ptt.keyCode) + QStringLiteral(" mods=") + QString::number(ptt.carbonModifiers) +
         QStringLiteral(" v2Flag=") + (migrated ? QStringLiteral("true") : QStringLiteral("false")));

    if (!migrated) {
        if (isOldPushToTalk(ptt)) {
            const HotkeyConfig fresh = defaultAgentPushToTalk();
            persist(fresh, keyAgentPushToTalk);
            nlog(QStringLiteral("[Hotkey] migrasyon: eski bas-konuş → ") + fresh.displayString());
            ptt = fresh;
        }
        m_preferences.setBool(keyMigrationV2, true);
    }
    m_agentPushToTalk = ptt;
}

void HotkeySettings::setIsRecording(bool recording)
{
    if (recording == m_isRecording)
        return;
    m_isRecording = recording;
    platform::GlobalHotkeys::shared().setSuspended(recording);
    Q_EMIT isRecordingChanged(recording);
}

void HotkeySettings::update(const HotkeyConfig &config)
{
    if (config == m_config)
        return;
    m_config = config;
    Q_EMIT configChanged(m_config);
    persist(m_config, keyConfig);
    if (onChange)
        onChange(m_config);
}

void HotkeySettings::updateAgentPopover(const HotkeyConfig &config)
{
    if (config == m_agentPopover)
        return;
    m_agentPopover = config;
    Q_EMIT agentPopoverChanged(m_agentPopover);
    persist(m_agentPopover, keyAgentPopover);
}

void HotkeySettings::updateAgentPushToTalk(const HotkeyConfig &config)
{
    if (config == m_agentPushToTalk)
        return;
    m_agentPushToTalk = config;
    Q_EMIT agentPushToTalkChanged(m_agentPushToTalk);
    persist(m_agentPushToTalk, keyAgentPushToTalk);
}

namespace {
// Anything unreadable counts as absent and stays stored as it is.
std::optional<HotkeyConfig> loadFrom(platform::Preferences &preferences, const QString &key)
{
    const auto data = preferences.dataValue(key);
    if (!data)
        return std::nullopt;
    return HotkeyConfig::fromJson(*data);
}
} // namespace

HotkeyConfig HotkeySettings::storedAgentPopover(platform::Preferences &preferences)
{
    return loadFrom(preferences, keyAgentPopover).value_or(defaultAgentPopover());
}

std::optional<HotkeyConfig> HotkeySettings::load(const QString &key) const
{
    return loadFrom(m_preferences, key);
}

void HotkeySettings::persist(const HotkeyConfig &config, const QString &key)
{
    m_preferences.setData(key, config.toJson());
}

} // namespace norvel
