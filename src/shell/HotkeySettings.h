#pragma once

#include "shell/HotkeyConfig.h"

#include <QObject>

#include <functional>

namespace norvel {

namespace platform {
class Preferences;
}

// The three user-definable shortcuts: loaded at start-up (an old push-to-talk
// shortcut migrated once), saved on every change. One per process, main thread only.
class HotkeySettings : public QObject
{
    Q_OBJECT
public:
    // Uses the process's standard preferences unless given others.
    explicit HotkeySettings(platform::Preferences *preferences = nullptr, QObject *parent = nullptr);

    static HotkeyConfig defaultConfig() { return {17, 0x900, QStringLiteral("T")}; }
    static HotkeyConfig defaultAgentPopover() { return {0, 0x900, QStringLiteral("A")}; }
    static HotkeyConfig defaultAgentPushToTalk() { return {40, 0x900, QStringLiteral("K")}; }
    // The stored popover shortcut, read without making the store (which
    // migrates and logs): for the start, before the store exists.
    static HotkeyConfig storedAgentPopover(platform::Preferences &preferences);

    const HotkeyConfig &config() const { return m_config; }
    const HotkeyConfig &agentPopover() const { return m_agentPopover; }
    const HotkeyConfig &agentPushToTalk() const { return m_agentPushToTalk; }

    // Called after the translate shortcut changed (the hot key re-registers).
    std::function<void(const HotkeyConfig &)> onChange;

    // True while the preferences window records a new shortcut. Every global
    // shortcut is given back to the other applications meanwhile, so the
    // recorder and the focused control see the keys, and taken again after.
    bool isRecording() const { return m_isRecording; }
    void setIsRecording(bool recording);

    void update(const HotkeyConfig &config);
    void updateAgentPopover(const HotkeyConfig &config);
    void updateAgentPushToTalk(const HotkeyConfig &config);

Q_SIGNALS:
    void configChanged(const norvel::HotkeyConfig &config);
    void agentPopoverChanged(const norvel::HotkeyConfig &config);
    void agentPushToTalkChanged(const norvel::HotkeyConfig &config);
    void isRecordingChanged(bool recording);

private:
    std::optional<HotkeyConfig> load(const QString &key) const;
    void persist(const HotkeyConfig &config, const QString &key);

    platform::Preferences &m_preferences;
    HotkeyConfig m_config;
    HotkeyConfig m_agentPopover;
    HotkeyConfig m_agentPushToTalk;
    bool m_isRecording = false;
};

} // namespace norvel
