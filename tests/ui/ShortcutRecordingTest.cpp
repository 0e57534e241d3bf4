#include "platform/GlobalHotkeys.h"

#include "SettingsTestBase.h"

#include "support/TestUtil.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace norvel;
using namespace norvel::test;

namespace {

using Target = SettingsView::HotkeyTarget;

// X11 key codes of the keys the tests press.
constexpr quint32 x11T = 28;
constexpr quint32 x11A = 38;
constexpr quint32 x11Escape = 9;
constexpr quint32 x11Return = 36;
constexpr quint32 x11ShiftL = 50;

const QString startHint = QStringLiteral("Bir tuş kombinasyonu bas (Esc iptal)");
const QString modifierHint = QStringLiteral("En az bir modifier (Ctrl, Alt, Shift, Super) gerekiyor");

class ShortcutRecordingTest : public SettingsTestBase
{
protected:
    void SetUp() override
    {
        SettingsTestBase::SetUp();
        makeController();
        view = open();
        ASSERT_NE(view, nullptr);
        hotkeys->onChange = [this](const HotkeyConfig &config) { changes << config; };
    }

    // A key press as the X server delivers it: the shortcut check first, then
    // the press itself, both to the window.
    bool press(Qt::Key key, Qt::KeyboardModifiers mods, quint32 scan, const QString &text = QString())
    {
        QWidget *window = controller->window();
        QKeyEvent override(QEvent::ShortcutOverride, key, mods, scan, 0, 0, text);
        QApplication::sendEvent(window, &override);
        QKeyEvent event(QEvent::KeyPress, key, mods, scan, 0, 0, text);
        QApplication::sendEvent(window, &event);
        return event.isAccepted();
    }

    bool recording() const { return hotkeys->isRecording(); }

    SettingsView *view = nullptr;
    QList<HotkeyConfig> changes;
};

} // namespace

TEST_F(ShortcutRecordingTest, RowsShowTheStoredShortcuts)
{
    EXPECT_EQ(view->hotkeyChip(Target::translate)->text(), QStringLiteral("Alt+Super+T"));
    EXPECT_EQ(view->hotkeyChip(Target::agentPopover)->text(), QStringLiteral("Alt+Super+A"));
    EXPECT_EQ(view->hotkeyChip(Target::agentPushToTalk)->text(), QStringLiteral("Alt+Super+K"));
    hotkeys->updateAgentPushToTalk({x11A, 0x1000, QStringLiteral("A")});
    EXPECT_EQ(view->hotkeyChip(Target::agentPushToTalk)->text(), QStringLiteral("Ctrl+A"));
}

TEST_F(ShortcutRecordingTest, RecordingLocksTheOtherRowsAndReleasesTheGlobalKeys)
{
    view->changeButton(Target::agentPopover)->click();
    EXPECT_TRUE(recording());
    EXPECT_TRUE(platform::GlobalHotkeys::shared().isSuspended());
    EXPECT_EQ(view->recordingTarget(), Target::agentPopover);
    EXPECT_FALSE(view->hotkeyHintLabel(Target::agentPopover)->isHidden());
    EXPECT_EQ(view->hotkeyHintLabel(Target::agentPopover)->text(), startHint);
    EXPECT_TRUE(view->hotkeyChip(Target::agentPopover)->isHidden());
    EXPECT_EQ(view->changeButton(Target::agentPopover)->text(), QStringLiteral("İptal"));
    EXPECT_TRUE(view->changeButton(Target::agentPopover)->isEnabled());
    for (Target other : {Target::translate, Target::agentPushToTalk}) {
        EXPECT_FALSE(view->changeButton(other)->isEnabled());
        EXPECT_EQ(view->changeButton(other)->text(), QStringLiteral("Değiştir"));
        EXPECT_FALSE(view->hotkeyChip(other)->isHidden());
    }
    for (Target any : {Target::translate, Target::agentPopover, Target::agentPushToTalk})
        EXPECT_FALSE(view->resetButton(any)->isEnabled());

    // "İptal" ends it and changes nothing.
    view->changeButton(Target::agentPopover)->click();
    EXPECT_FALSE(recording());
    EXPECT_FALSE(platform::GlobalHotkeys::shared().isSuspended());
    EXPECT_EQ(view->recordingTarget(), std::nullopt);
    EXPECT_EQ(hotkeys->agentPopover(), HotkeySettings::defaultAgentPopover());
    for (Target any : {Target::translate, Target::agentPopover, Target::agentPushToTalk}) {
        EXPECT_TRUE(view->changeButton(any)->isEnabled());
        EXPECT_TRUE(view->resetButton(any)->isEnabled());
    }
}

TEST_F(ShortcutRecordingTest, EscapeCancelsTheRecordingNotTheWindow)
{
    view->changeButton(Target::translate)->click();
    ASSERT_TRUE(recording());
    // Through the real key path: the window's Escape shortcut must not fire.
    QTest::keyClick(controller->window(), Qt::Key_Escape);
    EXPECT_FALSE(recording());
    EXPECT_EQ(hotkeys->config(), HotkeySettings::defaultConfig());
    EXPECT_TRUE(changes.isEmpty());
    test::spin(50);
    ASSERT_NE(controller->window(), nullptr);
    EXPECT_TRUE(controller->window()->isVisible());

    // The same with the X server's key code.
    view->changeButton(Target::translate)->click();
    EXPECT_TRUE(press(Qt::Key_Escape, Qt::NoModifier, x11Escape));
    EXPECT_FALSE(recording());
    EXPECT_TRUE(controller->window()->isVisible());

    // Without a recording, Escape is the "Kapat" button's again.
    QTest::keyClick(controller->window(), Qt::Key_Escape);
    EXPECT_TRUE(test::waitUntil([&] { return controller->window() == nullptr; }));
}

TEST_F(ShortcutRecordingTest, APlainKeyAsksForAModifierAndShiftCounts)
{
    view->changeButton(Target::agentPushToTalk)->click();
    // Modifier keys alone are no key presses of a combination: nothing changes.
    EXPECT_FALSE(press(Qt::Key_Shift, Qt::ShiftModifier, x11ShiftL));
    EXPECT_TRUE(recording());
    EXPECT_EQ(view->recordingHint(), startHint);

    // A plain key (Return too) is swallowed and only changes the hint.
    EXPECT_TRUE(press(Qt::Key_T, Qt::NoModifier, x11T, QStringLiteral("t")));
    EXPECT_TRUE(press(Qt::Key_Return, Qt::NoModifier, x11Return));
    EXPECT_TRUE(recording());
    EXPECT_EQ(view->recordingHint(), modifierHint);
    EXPECT_EQ(view->hotkeyHintLabel(Target::agentPushToTalk)->text(), modifierHint);
    EXPECT_NE(controller->window(), nullptr);

    EXPECT_TRUE(press(Qt::Key_T, Qt::ShiftModifier, x11T, QStringLiteral("T")));
    EXPECT_FALSE(recording());
    EXPECT_EQ(hotkeys->agentPushToTalk(), (HotkeyConfig{17, 0x200, QStringLiteral("T")}));
    EXPECT_EQ(view->hotkeyChip(Target::agentPushToTalk)->text(), QStringLiteral("Shift+T"));
    // Persisted: a new store reads it back.
    EXPECT_EQ(HotkeySettings().agentPushToTalk(), (HotkeyConfig{17, 0x200, QStringLiteral("T")}));

    // The monitor is gone: keys pass untouched.
    EXPECT_FALSE(press(Qt::Key_T, Qt::NoModifier, x11T, QStringLiteral("t")));
}

TEST_F(ShortcutRecordingTest, ABoundCombinationCanBeRecorded)
{
    // The translate shortcut's own combination, given to the popover too: no
    // check against the other shortcuts, and the global grab is released
    // meanwhile, so the press reaches the recorder.
    view->changeButton(Target::agentPopover)->click();
    EXPECT_TRUE(platform::GlobalHotkeys::shared().isSuspended());
    EXPECT_TRUE(press(Qt::Key_T, Qt::AltModifier | Qt::MetaModifier, x11T, QStringLiteral("t")));
    EXPECT_EQ(hotkeys->agentPopover(), HotkeySettings::defaultConfig());
    EXPECT_EQ(hotkeys->config(), HotkeySettings::defaultConfig());

    // Recording the translate shortcut anew with Return: stored, the window stays.
    view->changeButton(Target::translate)->click();
    QTest::keyClick(controller->window(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_FALSE(recording());
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0].carbonModifiers, 0x1000u);
    test::spin(50);
    EXPECT_NE(controller->window(), nullptr);
}

TEST_F(ShortcutRecordingTest, ClosingTheWindowEndsTheRecording)
{
    view->changeButton(Target::translate)->click();
    ASSERT_TRUE(recording());
    controller->window()->close();
    EXPECT_FALSE(recording());
    EXPECT_FALSE(platform::GlobalHotkeys::shared().isSuspended());
    ASSERT_TRUE(test::waitUntil([&] { return controller->window() == nullptr; }));
    // No monitor is left behind.
    QWidget other;
    other.show();
    QKeyEvent event(QEvent::KeyPress, Qt::Key_T, Qt::AltModifier, x11T, 0, 0, QStringLiteral("t"));
    event.ignore();
    QApplication::sendEvent(&other, &event);
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_EQ(hotkeys->config(), HotkeySettings::defaultConfig());
}

TEST_F(ShortcutRecordingTest, ResetStoresTheDefaultOnlyWhenItDiffers)
{
    hotkeys->update({x11A, 0x1000, QStringLiteral("A")});
    hotkeys->updateAgentPopover({x11A, 0x200, QStringLiteral("A")});
    changes.clear();

    view->resetButton(Target::translate)->click();
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0], HotkeySettings::defaultConfig());
    EXPECT_EQ(view->hotkeyChip(Target::translate)->text(), QStringLiteral("Alt+Super+T"));
    view->resetButton(Target::translate)->click();
    EXPECT_EQ(changes.size(), 1);

    view->resetButton(Target::agentPopover)->click();
    EXPECT_EQ(hotkeys->agentPopover(), HotkeySettings::defaultAgentPopover());
    view->resetButton(Target::agentPushToTalk)->click();
    EXPECT_EQ(hotkeys->agentPushToTalk(), HotkeySettings::defaultAgentPushToTalk());
    EXPECT_EQ(HotkeySettings().config(), HotkeySettings::defaultConfig());
}
