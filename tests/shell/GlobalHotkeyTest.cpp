#include "shell/GlobalHotkey.h"
#include "shell/HotkeySettings.h"

#include "platform/GlobalHotkeys.h"
#include "platform/Log.h"
#include "platform/Preferences.h"

#include "XKeyboard.h"
#include "support/TestUtil.h"

#include <QKeyEvent>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

using norvel::GlobalHotkey;
using norvel::HotkeyConfig;
using norvel::HotkeySettings;
using norvel::platform::GlobalHotkeys;
using norvel::test::waitUntil;
using norvel::test::XKeyboard;

namespace {

constexpr std::uint32_t T = 17, Y = 16, K = 40, M = 46;
constexpr std::uint32_t altSuper = 0x900;
const QString takenLine = QStringLiteral(
    "[Norvel] RegisterEventHotKey failed: 10 (kombinasyon başka bir uygulama tarafından kullanılıyor olabilir)");

struct LogCapture
{
    std::vector<QString> lines;
    LogCapture()
    {
        norvel::platform::Log::setSink([this](const QString &line) { lines.push_back(line); });
    }
    ~LogCapture() { norvel::platform::Log::setSink(nullptr); }
    int count(const QString &line) const { return int(std::count(lines.begin(), lines.end(), line)); }
};

// Records the keys that reach it.
class KeySink : public QWidget
{
public:
    std::vector<std::pair<int, Qt::KeyboardModifiers>> keys;

protected:
    void keyPressEvent(QKeyEvent *event) override { keys.emplace_back(event->key(), event->modifiers()); }
};

struct GlobalHotkeyTest : ::testing::Test
{
    XKeyboard keyboard;
    LogCapture log;
    int presses = 0;

    void SetUp() override { ASSERT_TRUE(keyboard.isOpen()) << "needs an X display"; }

    // Types the combination and waits for `expected` presses in total. Events
    // of one client arrive in order, so a later press that does arrive proves
    // an earlier one that should not have fired did not.
    bool typeAndWait(std::uint32_t code, std::uint32_t mask, int expected)
    {
        keyboard.type(code, mask);
        return waitUntil([&] { return presses >= expected; });
    }
};

} // namespace

TEST_F(GlobalHotkeyTest, FiresOncePerPressAfterTheEventAndNotOnRepeats)
{
    GlobalHotkey hotkey;
    bool insideDelivery = false;
    hotkey.registerHotkey(T, altSuper, [&] {
        ++presses;
        insideDelivery = GlobalHotkey::registered(1) == &hotkey;
    });
    ASSERT_TRUE(hotkey.isGrabbed());
    EXPECT_TRUE(log.lines.empty());

    ASSERT_TRUE(typeAndWait(T, altSuper, 1));
    EXPECT_TRUE(insideDelivery);

    // Held down, the key repeats: a registration that wants repeats sees them,
    // the hot key fires once for the whole press.
    int repeats = 0;
    const auto watcher =
        GlobalHotkeys::shared().add({T, altSuper}, GlobalHotkeys::Repeat::EveryRepeat, [&] { ++repeats; });
    ASSERT_TRUE(watcher.ok());
    keyboard.setRepeatRate(30, 10);
    keyboard.hold(T, altSuper);
    EXPECT_TRUE(waitUntil([&] { return repeats >= 5; }));
    keyboard.letGo(T, altSuper);
    GlobalHotkeys::shared().remove(watcher.id);
    ASSERT_TRUE(typeAndWait(T, altSuper, 3));
    EXPECT_EQ(presses, 3);

    // Caps Lock and Num Lock do not stop the match; extra modifiers do.
    keyboard.toggleCapsLock();
    ASSERT_TRUE(typeAndWait(T, altSuper, 4));
    keyboard.toggleCapsLock();
    keyboard.press(keyboard.keycode("Num_Lock"));
    keyboard.release(keyboard.keycode("Num_Lock"));
    ASSERT_TRUE(typeAndWait(T, altSuper, 5));
    keyboard.press(keyboard.keycode("Num_Lock"));
    keyboard.release(keyboard.keycode("Num_Lock"));
    keyboard.type(T, altSuper | 0x200); // Shift+Alt+Super+T is another combination
    ASSERT_TRUE(typeAndWait(T, altSuper, 6));
    EXPECT_EQ(presses, 6);
}

TEST_F(GlobalHotkeyTest, CoachRegistrationsCanFireOnEveryRepeat)
{
    auto &layer = GlobalHotkeys::shared();
    int pttPresses = 0;
    const auto ptt = layer.add({K, altSuper}, GlobalHotkeys::Repeat::EveryRepeat, [&] { ++pttPresses; });
    ASSERT_TRUE(ptt.ok());
    keyboard.type(K, altSuper);
    keyboard.type(K, altSuper);
    EXPECT_TRUE(waitUntil([&] { return pttPresses == 2; }));

    // Two registrations of one combination share the grab; removing one keeps the other.
    int second = 0;
    const auto again = layer.add({K, altSuper}, GlobalHotkeys::Repeat::OncePerPress, [&] { ++second; });
    ASSERT_TRUE(again.ok());
    layer.remove(ptt.id);
    keyboard.type(K, altSuper);
    EXPECT_TRUE(waitUntil([&] { return second == 1; }));
    EXPECT_EQ(pttPresses, 2);
    layer.remove(again.id);
    XKeyboard other;
    EXPECT_EQ(other.grab(K, altSuper), 0); // given back
}

TEST_F(GlobalHotkeyTest, CombinationTakenByAnotherClientIsAFailure)
{
    XKeyboard other;
    ASSERT_EQ(other.grab(T, altSuper), 0);

    GlobalHotkey hotkey;
    hotkey.registerHotkey(T, altSuper, [&] { ++presses; });
    EXPECT_FALSE(hotkey.isGrabbed());
    EXPECT_EQ(log.count(takenLine), 1);
    EXPECT_EQ(GlobalHotkey::registered(1), &hotkey); // still registered, without a working key

    // A later registration of a free combination works normally.
    hotkey.registerHotkey(Y, altSuper, [&] { ++presses; });
    EXPECT_TRUE(hotkey.isGrabbed());
    ASSERT_TRUE(typeAndWait(Y, altSuper, 1));

    hotkey.unregisterHotkey();
    EXPECT_EQ(GlobalHotkey::registered(1), nullptr);
    EXPECT_EQ(other.grab(Y, altSuper), 0); // free again
}

TEST_F(GlobalHotkeyTest, ACombinationTakenWhileRecordingIsAFailure)
{
    QTemporaryDir dir;
    norvel::platform::Preferences prefs(dir.filePath(QStringLiteral("p.json")));
    HotkeySettings settings(&prefs);
    XKeyboard other;

    // Registered while recording, of a combination another program holds.
    settings.setIsRecording(true);
    ASSERT_EQ(other.grab(T, altSuper), 0);
    GlobalHotkey taken;
    taken.registerHotkey(T, altSuper, [&] { ++presses; });
    EXPECT_FALSE(taken.isGrabbed());
    EXPECT_EQ(log.count(takenLine), 1);

    // Registered while recording when free, then taken before the grabs come back.
    GlobalHotkey lost;
    lost.registerHotkey(Y, altSuper, [&] { ++presses; });
    EXPECT_TRUE(lost.isGrabbed());
    EXPECT_EQ(log.count(takenLine), 1);
    ASSERT_EQ(other.grab(Y, altSuper), 0) << "the free combination is not held while recording";
    settings.setIsRecording(false);
    EXPECT_FALSE(lost.isGrabbed());
    EXPECT_EQ(log.count(takenLine), 2);

    // A free one registered while recording works once recording ends.
    GlobalHotkey free;
    settings.setIsRecording(true);
    free.registerHotkey(M, altSuper, [&] { ++presses; });
    settings.setIsRecording(false);
    EXPECT_TRUE(free.isGrabbed());
    ASSERT_TRUE(typeAndWait(M, altSuper, 1));
    EXPECT_EQ(log.count(takenLine), 2);
}

TEST_F(GlobalHotkeyTest, ReRegistrationAfterOnChangeMovesTheGrab)
{
    QTemporaryDir dir;
    norvel::platform::Preferences prefs(dir.filePath(QStringLiteral("p.json")));
    HotkeySettings settings(&prefs);
    GlobalHotkey hotkey;
    int oldPresses = 0;
    auto bind = [&](const HotkeyConfig &c) { hotkey.registerHotkey(c.keyCode, c.carbonModifiers, [&] { ++presses; }); };
    hotkey.registerHotkey(settings.config().keyCode, settings.config().carbonModifiers, [&] { ++oldPresses; });
    settings.onChange = bind;

    settings.update(HotkeyConfig{M, 0x1200, QStringLiteral("M")}); // Ctrl+Shift+M
    keyboard.type(T, altSuper);
    ASSERT_TRUE(typeAndWait(M, 0x1200, 1));
    EXPECT_EQ(oldPresses, 0);
    XKeyboard other;
    EXPECT_EQ(other.grab(T, altSuper), 0); // the old combination was given back
    EXPECT_EQ(other.grab(M, 0x1200), 10);  // the new one is held
}

TEST_F(GlobalHotkeyTest, WhileRecordingTheKeysReachTheFocusedWidget)
{
    QTemporaryDir dir;
    norvel::platform::Preferences prefs(dir.filePath(QStringLiteral("p.json")));
    HotkeySettings settings(&prefs);
    GlobalHotkey hotkey;
    hotkey.registerHotkey(T, altSuper, [&] { ++presses; });
    int pttPresses = 0;
    GlobalHotkeys::shared().add({K, altSuper}, GlobalHotkeys::Repeat::EveryRepeat, [&] { ++pttPresses; });

    KeySink sink;
    sink.setFocusPolicy(Qt::StrongFocus);
    sink.resize(200, 100);
    sink.show();
    sink.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return sink.isActiveWindow() && sink.hasFocus(); }));

    settings.setIsRecording(true);
    EXPECT_TRUE(GlobalHotkeys::shared().isSuspended());
    keyboard.type(T, altSuper);
    keyboard.type(K, altSuper);
    const auto wanted = Qt::AltModifier | Qt::MetaModifier;
    ASSERT_TRUE(waitUntil(
        [&] { return std::count(sink.keys.begin(), sink.keys.end(), std::make_pair(int(Qt::Key_K), wanted)) == 1; }));
    EXPECT_EQ(std::count(sink.keys.begin(), sink.keys.end(), std::make_pair(int(Qt::Key_T), wanted)), 1);

    settings.setIsRecording(false);
    sink.keys.clear();
    ASSERT_TRUE(typeAndWait(T, altSuper, 1));
    keyboard.type(K, altSuper);
    ASSERT_TRUE(waitUntil([&] { return pttPresses == 1; }));
    EXPECT_EQ(std::count_if(sink.keys.begin(), sink.keys.end(),
                            [](const auto &k) { return k.first == Qt::Key_T || k.first == Qt::Key_K; }),
              0);
}

TEST_F(GlobalHotkeyTest, PressAfterTheCallbackIsGoneDoesNothing)
{
    auto hotkey = std::make_unique<GlobalHotkey>();
    hotkey->registerHotkey(T, altSuper, nullptr); // no callback: swallowed, no effect
    keyboard.type(T, altSuper);
    GlobalHotkey other;
    other.registerHotkey(Y, altSuper, [&] { ++presses; });
    // other has id 1 too and replaced the first in the registry; the first is still grabbed.
    ASSERT_TRUE(typeAndWait(Y, altSuper, 1));
    hotkey.reset();
    XKeyboard client;
    EXPECT_EQ(client.grab(T, altSuper), 0);
    EXPECT_EQ(GlobalHotkey::registered(1), &other);
}

TEST(GlobalHotkeyWithoutDisplayTest, RegistrationFailsWithAClearLog)
{
    norvel::test::ScopedEnv noDisplay("DISPLAY", std::nullopt);
    LogCapture log;
    GlobalHotkey hotkey;
    int presses = 0;
    hotkey.registerHotkey(T, altSuper, [&] { ++presses; });
    hotkey.registerHotkey(T, altSuper, [&] { ++presses; });
    EXPECT_FALSE(hotkey.isGrabbed());
    EXPECT_EQ(GlobalHotkey::registered(1), &hotkey);
    EXPECT_EQ(log.count(QStringLiteral(
                  "[Hotkey] no X11 display (DISPLAY unset or unreachable): global shortcuts are not available")),
              1);
    EXPECT_EQ(log.count(QStringLiteral("[Norvel] RegisterEventHotKey failed: -1 (kombinasyon başka bir uygulama "
                                       "tarafından kullanılıyor olabilir)")),
              2);
}

TEST(GlobalHotkeyWaylandTest, SaysOnceThatOnlyX11WindowsAreReached)
{
    norvel::test::ScopedEnv wayland("WAYLAND_DISPLAY", QByteArray("wayland-0"));
    LogCapture log;
    GlobalHotkey hotkey;
    hotkey.registerHotkey(T, altSuper, [] {});
    hotkey.registerHotkey(Y, altSuper, [] {});
    EXPECT_TRUE(hotkey.isGrabbed()); // XWayland still serves X11 clients
    EXPECT_EQ(log.count(QStringLiteral("[Norvel] Wayland session: global shortcuts, paste and selection reading "
                                       "reach X11 (XWayland) windows only")),
              1);
}

TEST_F(GlobalHotkeyTest, ShortcutsWorkWhileAPopupOfOursHoldsTheKeyboard)
{
    GlobalHotkey hotkey;
    hotkey.registerHotkey(T, altSuper, [&] { ++presses; });

    // A popup (the tray popover is one) grabs the keyboard while it is open,
    // so the server gives the combination to it instead of the passive grab.
    KeySink popup;
    popup.setWindowFlags(Qt::Popup);
    popup.resize(200, 100);
    popup.show();
    const unsigned y = keyboard.keycode("y");
    ASSERT_TRUE(waitUntil([&] {
        keyboard.press(y);
        keyboard.release(y);
        return waitUntil([&] { return !popup.keys.empty(); }, 200);
    }));

    ASSERT_TRUE(typeAndWait(T, altSuper, 1));
    ASSERT_TRUE(typeAndWait(T, altSuper, 2));
    EXPECT_TRUE(popup.isVisible());
    // The shortcut's presses are not typed into the popup.
    EXPECT_EQ(std::count_if(popup.keys.begin(), popup.keys.end(), [](const auto &k) { return k.first == Qt::Key_T; }),
              0);
}
