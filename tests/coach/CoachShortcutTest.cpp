#include "CoachFixture.h"

#include "shell/XKeyboard.h"

using namespace norvel;
using namespace norvel::test;

namespace {

constexpr std::uint32_t A = 0, K = 40;
constexpr std::uint32_t altSuper = 0x900, shift = 0x200;
const QString signInFirst = QStringLiteral("Sesli koçu kullanmak için önce Norvel'ya giriş yap.");

// The coach's shortcuts pressed on a real X server. The coach is signed out,
// so a push-to-talk press shows up as the sign-in request.
class CoachShortcutTest : public CoachFixture
{
protected:
    void SetUp() override
    {
        CoachFixture::SetUp();
        ASSERT_TRUE(keyboard.isOpen()) << "needs an X display";
        makeController();
        runSetup();
    }
    bool pushToTalkFired() const { return state().errorMessage() == signInFirst; }
    // Events of one client arrive in order: once a later popover press has
    // arrived, an earlier press that should not have fired has had its chance.
    bool popoverPressArrives()
    {
        const int before = popoverToggles;
        keyboard.type(A, altSuper);
        const bool arrived = waitUntil([&] { return popoverToggles > before; });
        settle();
        return arrived;
    }

    XKeyboard keyboard;
};

struct KeyRow
{
    const char *name;
    HotkeyConfig pushToTalk;
    std::uint32_t key;
    std::uint32_t mask;
    bool capsLock;
    bool recording;
    bool firesPushToTalk;
    int popoverPresses; // by this press alone
};

TEST_F(CoachShortcutTest, PressesMatchExactlyThePopoverFirst)
{
    const HotkeyConfig defaultPushToTalk = HotkeySettings::defaultAgentPushToTalk();
    const HotkeyConfig onPopoverKeys{A, altSuper, QStringLiteral("A")};
    const KeyRow rows[] = {
        {"exact modifiers", defaultPushToTalk, K, altSuper, false, false, true, 0},
        {"an extra shift", defaultPushToTalk, K, altSuper | shift, false, false, false, 0},
        {"a missing modifier", defaultPushToTalk, K, 0x800, false, false, false, 0},
        {"caps lock on", defaultPushToTalk, K, altSuper, true, false, true, 0},
        {"the popover's keys", defaultPushToTalk, A, altSuper, false, false, false, 1},
        {"both on the same keys", onPopoverKeys, A, altSuper, false, false, false, 1},
        {"while a shortcut is recorded", defaultPushToTalk, K, altSuper, false, true, false, 0},
    };
    for (const KeyRow &row : rows) {
        SCOPED_TRACE(row.name);
        if (hotkeys->agentPushToTalk() != row.pushToTalk) {
            hotkeys->updateAgentPushToTalk(row.pushToTalk);
            settle(); // the change registers the monitors again
        }
        state().setErrorMessage(std::nullopt);
        const int popoverBefore = popoverToggles;
        if (row.capsLock)
            keyboard.toggleCapsLock();
        hotkeys->setIsRecording(row.recording);

        keyboard.type(row.key, row.mask);

        hotkeys->setIsRecording(false);
        if (row.capsLock)
            keyboard.toggleCapsLock();
        ASSERT_TRUE(popoverPressArrives());
        EXPECT_EQ(pushToTalkFired(), row.firesPushToTalk);
        EXPECT_EQ(popoverToggles - popoverBefore, row.popoverPresses + 1);
    }
}

// A coach shortcut another program holds, found at registration or when
// the grabs come back after a shortcut recording, is logged and shown in
// the panel's shortcut line until it works again.
TEST_F(CoachShortcutTest, AShortcutAnotherProgramHoldsIsReported)
{
    const QString held = QStringLiteral(" (kombinasyon başka bir uygulama tarafından kullanılıyor olabilir)");
    EXPECT_EQ(state().shortcutWarning(), std::nullopt);
    const QString name = HotkeySettings::defaultAgentPushToTalk().displayString();
    {
        XKeyboard other;
        hotkeys->setIsRecording(true);
        ASSERT_EQ(other.grab(K, altSuper), 0) << "the coach's shortcut is let go while recording";
        hotkeys->setIsRecording(false);
        settle();
        EXPECT_EQ(loggedCount(QStringLiteral("[Agent.Controller] kısayol kaybedildi (") + name + QStringLiteral("): 10")
                              + held),
                  1);
        ASSERT_TRUE(state().shortcutWarning());
        EXPECT_TRUE(state().shortcutWarning()->startsWith(name + QStringLiteral(" çalışmıyor")));

        controller->registerHotkey();
        EXPECT_EQ(loggedCount(QStringLiteral("[Agent.Controller] kısayol kurulamadı (push-to-talk ") + name
                              + QStringLiteral("): 10") + held),
                  1);
        EXPECT_TRUE(state().shortcutWarning());
    }
    // The other program is gone: the next registration takes the key again.
    controller->registerHotkey();
    EXPECT_EQ(state().shortcutWarning(), std::nullopt);
    state().setErrorMessage(std::nullopt);
    keyboard.type(K, altSuper);
    ASSERT_TRUE(popoverPressArrives());
    EXPECT_TRUE(pushToTalkFired());
}

} // namespace
