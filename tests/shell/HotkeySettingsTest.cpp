#include "shell/HotkeyConfig.h"
#include "shell/HotkeySettings.h"

#include "platform/Log.h"
#include "platform/Preferences.h"

#include <QKeyEvent>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using norvel::HotkeyConfig;
using norvel::HotkeySettings;
using norvel::KeyEventInfo;
using norvel::platform::Preferences;

namespace {

struct LogCapture
{
    std::vector<QString> lines;
    LogCapture()
    {
        norvel::platform::Log::setSink([this](const QString &line) { lines.push_back(line); });
    }
    ~LogCapture() { norvel::platform::Log::setSink(nullptr); }
};

struct HotkeySettingsTest : ::testing::Test
{
    QTemporaryDir dir;
    Preferences prefs{dir.filePath(QStringLiteral("prefs.json"))};
    LogCapture log;

    static QByteArray json(std::uint32_t code, std::uint32_t mods, const char *name)
    {
        return HotkeyConfig{code, mods, QString::fromUtf8(name)}.toJson();
    }
};

} // namespace

TEST_F(HotkeySettingsTest, FreshPreferencesGiveTheDefaultsAndSetTheMigrationFlag)
{
    HotkeySettings settings(&prefs);
    EXPECT_EQ(settings.config(), (HotkeyConfig{17, 0x900, QStringLiteral("T")}));
    EXPECT_EQ(settings.agentPopover(), (HotkeyConfig{0, 0x900, QStringLiteral("A")}));
    EXPECT_EQ(settings.agentPushToTalk(), (HotkeyConfig{40, 0x900, QStringLiteral("K")}));
    EXPECT_EQ(settings.config().displayString(), QStringLiteral("Alt+Super+T"));
    EXPECT_EQ(settings.agentPopover().displayString(), QStringLiteral("Alt+Super+A"));
    EXPECT_EQ(settings.agentPushToTalk().displayString(), QStringLiteral("Alt+Super+K"));
    EXPECT_FALSE(settings.isRecording());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], QStringLiteral("[Hotkey] init: pushToTalk=Alt+Super+K keyCode=40 mods=2304 v2Flag=false"));
    EXPECT_EQ(prefs.boolValue(QStringLiteral("norvel.hotkey.pttMigration.v2")), true);
    // Defaults are not written: nothing was chosen.
    EXPECT_FALSE(prefs.contains(QStringLiteral("norvel.hotkey")));
    EXPECT_FALSE(prefs.contains(QStringLiteral("norvel.hotkey.agentPushToTalk")));
}

TEST_F(HotkeySettingsTest, OldPushToTalkShortcutsMigrateOnce)
{
    struct Row
    {
        std::uint32_t code, mods;
        const char *name;
        bool flagAlreadySet;
        bool migrates;
    };
    const Row rows[] = {
        {49, 0x800, "Space", false, true},    // Alt+Space
        {49, 0x900, "Space", false, true},    // Alt+Super+Space
        {46, 0x900, "M", false, true},        // Alt+Super+M
        {46, 0x900, "whatever", false, true}, // the stored name plays no part
        {49, 0xA00, "Space", false, false},   // Shift+Alt+Space
        {46, 0x800, "M", false, false},       // Alt+M
        {46, 0x900, "M", true, false},        // already migrated once
    };
    const QString key = QStringLiteral("norvel.hotkey.agentPushToTalk");
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.mods) + (row.flagAlreadySet ? " flag" : ""));
        prefs.removeAll();
        log.lines.clear();
        const QByteArray stored = json(row.code, row.mods, row.name);
        prefs.setData(key, stored);
        if (row.flagAlreadySet)
            prefs.setBool(QStringLiteral("norvel.hotkey.pttMigration.v2"), true);

        HotkeySettings settings(&prefs);
        const HotkeyConfig old{row.code, row.mods, QString::fromUtf8(row.name)};
        // The start-up line always shows the value before the migration.
        ASSERT_FALSE(log.lines.empty());
        EXPECT_EQ(log.lines[0], QStringLiteral("[Hotkey] init: pushToTalk=") + old.displayString() +
                                    QStringLiteral(" keyCode=%1 mods=%2 v2Flag=%3")
                                        .arg(row.code)
                                        .arg(row.mods)
                                        .arg(row.flagAlreadySet ? QStringLiteral("true") : QStringLiteral("false")));
        if (row.migrates) {
            EXPECT_EQ(settings.agentPushToTalk(), HotkeySettings::defaultAgentPushToTalk());
            EXPECT_EQ(HotkeyConfig::fromJson(*prefs.dataValue(key)), HotkeySettings::defaultAgentPushToTalk());
            ASSERT_EQ(log.lines.size(), 2u);
            EXPECT_EQ(log.lines[1], QStringLiteral("[Hotkey] migrasyon: eski bas-konuş → Alt+Super+K"));
        } else {
            EXPECT_EQ(settings.agentPushToTalk(), old);
            EXPECT_EQ(prefs.dataValue(key), stored);
            EXPECT_EQ(log.lines.size(), 1u);
        }
        EXPECT_EQ(prefs.boolValue(QStringLiteral("norvel.hotkey.pttMigration.v2")), true);
    }
}

TEST_F(HotkeySettingsTest, UnreadableStoredValuesGiveTheDefaultAndStayInPlace)
{
    const char *rows[] = {
        R"({"keyCode":17,"carbonModifiers":2304})",                       // no keyName
        R"(not json)",                                                    // not JSON
        R"({"keyCode":4294967296,"carbonModifiers":2304,"keyName":"T"})", // beyond 32 bits
        R"({"keyCode":-1,"carbonModifiers":2304,"keyName":"T"})",         // negative
        R"({"keyCode":"17","carbonModifiers":2304,"keyName":"T"})",       // a string for a number
        R"({"keyCode":17,"carbonModifiers":2304,"keyName":null})",        // null name
        R"([17,2304,"T"])",                                               // not an object
        "",
    };
    for (const char *row : rows) {
        SCOPED_TRACE(row);
        prefs.removeAll();
        const QByteArray bad(row);
        prefs.setData(QStringLiteral("norvel.hotkey"), bad);
        prefs.setData(QStringLiteral("norvel.hotkey.agentPopover"), bad);
        prefs.setData(QStringLiteral("norvel.hotkey.agentPushToTalk"), bad);
        HotkeySettings settings(&prefs);
        EXPECT_EQ(settings.config(), HotkeySettings::defaultConfig());
        EXPECT_EQ(settings.agentPopover(), HotkeySettings::defaultAgentPopover());
        EXPECT_EQ(settings.agentPushToTalk(), HotkeySettings::defaultAgentPushToTalk());
        EXPECT_EQ(prefs.dataValue(QStringLiteral("norvel.hotkey")), bad);
        EXPECT_EQ(prefs.dataValue(QStringLiteral("norvel.hotkey.agentPushToTalk")), bad);
    }
    // A value stored as another kind than data counts as absent too.
    prefs.removeAll();
    prefs.setString(QStringLiteral("norvel.hotkey"), QString::fromLatin1(json(3, 0x100, "F")));
    EXPECT_EQ(HotkeySettings(&prefs).config(), HotkeySettings::defaultConfig());
}

TEST_F(HotkeySettingsTest, StoredValuesAreReadBackExactly)
{
    const HotkeyConfig custom{96, 0x1200, QStringLiteral("F5")};
    prefs.setData(QStringLiteral("norvel.hotkey"), custom.toJson());
    prefs.setData(QStringLiteral("norvel.hotkey.agentPopover"),
                  QByteArray(R"({"keyName":"Ş","carbonModifiers":256,"keyCode":41,"extra":true})"));
    HotkeySettings settings(&prefs);
    EXPECT_EQ(settings.config(), custom);
    EXPECT_EQ(settings.agentPopover(), (HotkeyConfig{41, 0x100, QStringLiteral("Ş")}));
    EXPECT_EQ(custom.toJson(), QByteArray(R"({"keyCode":96,"carbonModifiers":4608,"keyName":"F5"})"));
}

TEST_F(HotkeySettingsTest, UpdatesStoreAndOnlyTheTranslateShortcutCallsOnChange)
{
    HotkeySettings settings(&prefs);
    std::vector<HotkeyConfig> changes;
    bool storedBeforeOnChange = false;
    settings.onChange = [&](const HotkeyConfig &c) {
        changes.push_back(c);
        storedBeforeOnChange =
            HotkeyConfig::fromJson(prefs.dataValue(QStringLiteral("norvel.hotkey")).value_or(QByteArray())) == c;
    };
    QSignalSpy configSpy(&settings, &HotkeySettings::configChanged);
    QSignalSpy popoverSpy(&settings, &HotkeySettings::agentPopoverChanged);
    QSignalSpy pttSpy(&settings, &HotkeySettings::agentPushToTalkChanged);

    settings.update(HotkeySettings::defaultConfig()); // unchanged: nothing at all
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(configSpy.count(), 0);
    EXPECT_FALSE(prefs.contains(QStringLiteral("norvel.hotkey")));

    const HotkeyConfig next{3, 0x1100, QStringLiteral("F")};
    settings.update(next);
    EXPECT_EQ(settings.config(), next);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], next);
    EXPECT_TRUE(storedBeforeOnChange);
    EXPECT_EQ(configSpy.count(), 1);

    const HotkeyConfig popover{1, 0x900, QStringLiteral("S")};
    const HotkeyConfig ptt{2, 0x900, QStringLiteral("D")};
    settings.updateAgentPopover(popover);
    settings.updateAgentPushToTalk(ptt);
    settings.updateAgentPopover(popover);
    settings.updateAgentPushToTalk(ptt);
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(popoverSpy.count(), 1);
    EXPECT_EQ(pttSpy.count(), 1);
    EXPECT_EQ(HotkeyConfig::fromJson(*prefs.dataValue(QStringLiteral("norvel.hotkey.agentPopover"))), popover);
    EXPECT_EQ(HotkeyConfig::fromJson(*prefs.dataValue(QStringLiteral("norvel.hotkey.agentPushToTalk"))), ptt);

    // A new store reads what was saved.
    HotkeySettings again(&prefs);
    EXPECT_EQ(again.config(), next);
    EXPECT_EQ(again.agentPopover(), popover);
    EXPECT_EQ(again.agentPushToTalk(), ptt);
}

TEST(HotkeyConfigTest, DisplayStringUsesLinuxNamesInFixedOrder)
{
    struct Row
    {
        std::uint32_t mods;
        const char *name;
        const char *shown;
    };
    const Row rows[] = {
        {0x1B00, "K", "Ctrl+Alt+Shift+Super+K"},
        {0x900, "T", "Alt+Super+T"},
        {0x1100, "↩", "Ctrl+Super+↩"},
        {0x200, "F5", "Shift+F5"},
        {0x0, "A", "A"},
        {0x2000 | 0x100, "A", "Super+A"}, // bits outside the four are not shown
    };
    for (const Row &row : rows)
        EXPECT_EQ((HotkeyConfig{0, row.mods, QString::fromUtf8(row.name)}.displayString()),
                  QString::fromUtf8(row.shown));
}

TEST(HotkeyConfigTest, FromKeyEvent)
{
    struct Row
    {
        KeyEventInfo event;
        std::optional<HotkeyConfig> expected;
    };
    const Row rows[] = {
        {{17, 0, QStringLiteral("t")}, std::nullopt},                            // no modifier
        {{96, 0x200, QString()}, HotkeyConfig{96, 0x200, QStringLiteral("F5")}}, // Shift+F5
        {{17, 0x900, QStringLiteral("t")}, HotkeyConfig{17, 0x900, QStringLiteral("T")}},
        {{41, 0x100, QStringLiteral("ş")}, HotkeyConfig{41, 0x100, QStringLiteral("Ş")}},
        {{49, 0x800, QStringLiteral(" ")}, HotkeyConfig{49, 0x800, QStringLiteral("Space")}},
        {{10, 0x1000, QString()}, HotkeyConfig{10, 0x1000, QStringLiteral("Key 10")}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.event.keyCode);
        EXPECT_EQ(HotkeyConfig::from(row.event), row.expected);
    }

    // A real key event: X11 key code 28 is the T key's position.
    QKeyEvent event(QEvent::KeyPress, Qt::Key_T, Qt::AltModifier | Qt::MetaModifier, 28, 0x74, 0, QStringLiteral("t"));
    EXPECT_EQ(HotkeyConfig::from(event), (HotkeyConfig{17, 0x900, QStringLiteral("T")}));
    QKeyEvent plain(QEvent::KeyPress, Qt::Key_T, Qt::NoModifier, 28, 0x74, 0, QStringLiteral("t"));
    EXPECT_EQ(HotkeyConfig::from(plain), std::nullopt);
}
