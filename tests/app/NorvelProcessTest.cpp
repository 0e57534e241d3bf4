#include "backend/Keychain.h"
#include "backend/StoredAuth.h"
#include "platform/UrlHandoff.h"

#include "shell/XKeyboard.h"
#include "Program.h"
#include "support/TestUtil.h"
#include "support/devservice/DevService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <csignal>
#include <memory>

using namespace norvel;
using namespace norvel::test;

namespace {

// One norvel process with its merged output collected line by line.
class NorvelProcess : public Program
{
public:
    explicit NorvelProcess(QStringList arguments = {}, QProcessEnvironment env = baseEnvironment())
        : Program(QStringLiteral(NORVEL_BINARY), arguments, env)
    {
    }

    static QProcessEnvironment baseEnvironment() { return norvelEnvironment(); }
};

// A tray host for the X server of this test.
class TrayHost
{
public:
    TrayHost()
    {
        m_process.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"),
                                                  QStringLiteral("--align"), QStringLiteral("right"),
                                                  QStringLiteral("--widthtype"), QStringLiteral("request"),
                                                  QStringLiteral("--height"), QStringLiteral("24")});
    }
    ~TrayHost()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
    // The host owns the tray selection of screen 0.
    bool waitUntilReady()
    {
        Display *display = XOpenDisplay(nullptr);
        if (!display)
            return false;
        const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
        const bool ready = waitUntil([&] { return XGetSelectionOwner(display, selection) != None; }, 10000);
        XCloseDisplay(display);
        return ready;
    }

private:
    QProcess m_process;
};

// A tray host that takes the tray selection and the icon's dock request but
// never embeds it, then goes away: as a panel that restarts while Norvel
// starts.
class LeavingTrayHost
{
public:
    LeavingTrayHost()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        const Window root = DefaultRootWindow(m_display);
        m_window = XCreateSimpleWindow(m_display, root, 0, 0, 1, 1, 0, 0, 0);
        const Atom selection = XInternAtom(m_display, "_NET_SYSTEM_TRAY_S0", False);
        XSetSelectionOwner(m_display, selection, m_window, CurrentTime);
        XEvent manager{};
        manager.xclient.type = ClientMessage;
        manager.xclient.window = root;
        manager.xclient.message_type = XInternAtom(m_display, "MANAGER", False);
        manager.xclient.format = 32;
        manager.xclient.data.l[0] = CurrentTime;
        manager.xclient.data.l[1] = long(selection);
        manager.xclient.data.l[2] = long(m_window);
        XSendEvent(m_display, root, False, StructureNotifyMask, &manager);
        XFlush(m_display);
    }
    ~LeavingTrayHost()
    {
        leave();
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool waitForDockRequest()
    {
        if (!m_display)
            return false;
        const Atom opcode = XInternAtom(m_display, "_NET_SYSTEM_TRAY_OPCODE", False);
        return waitUntil([&] {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == ClientMessage && event.xclient.message_type == opcode && event.xclient.data.l[1] == 0)
                    return true;
            }
            return false;
        }, 10000);
    }
    void leave()
    {
        if (!m_display || !m_window)
            return;
        XDestroyWindow(m_display, m_window);
        XFlush(m_display);
        m_window = 0;
    }

private:
    Display *m_display = nullptr;
    Window m_window = 0;
};

// The test session's Secret Service held still, as a keyring that is slow to
// answer (busy, or waiting for its unlock): every call to it waits until it
// is let go, and is answered then.
class HeldKeyring
{
public:
    HeldKeyring()
    {
        auto *bus = QDBusConnection::sessionBus().interface();
        const auto reply = bus ? bus->servicePid(QStringLiteral("org.freedesktop.secrets")) : QDBusReply<uint>();
        if (reply.isValid() && reply.value() > 0 && ::kill(pid_t(reply.value()), SIGSTOP) == 0)
            m_pid = pid_t(reply.value());
    }
    ~HeldKeyring() { letGo(); }
    HeldKeyring(const HeldKeyring &) = delete;
    HeldKeyring &operator=(const HeldKeyring &) = delete;
    bool isHeld() const { return m_pid > 0; }
    void letGo()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGCONT);
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
};

const QString started = QStringLiteral("[Norvel] başladı");
const QString popoverOpened = QStringLiteral("[Norvel] açılır pencere açıldı");

// The popover shortcut as stored by default: Alt+Super+A.
void pressPopoverShortcut(XKeyboard &keyboard) { keyboard.type(0, 0x100 | 0x800); }

std::optional<StoredAuth> storedSession()
{
    Keychain::resetForTesting();
    const auto bytes = Keychain::load();
    return bytes ? StoredAuth::decode(*bytes) : std::nullopt;
}

} // namespace

TEST(NorvelProcessTest, ShowsItsTrayIconAndQuitsCleanlyOnSigterm)
{
    TrayHost tray;
    ASSERT_TRUE(tray.waitUntilReady());
    NorvelProcess norvel;
    ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Norvel] tepsi simgesi gösterildi"))) << norvel.output().toStdString();
    norvel.signal(SIGTERM);
    ASSERT_TRUE(norvel.waitForExit());
    EXPECT_EQ(norvel.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(norvel.exitCode(), 0) << norvel.output().toStdString();
    const QString out = norvel.output();
    EXPECT_TRUE(out.contains(QStringLiteral("[Norvel] sinyal alındı: 15")));
    EXPECT_LT(out.indexOf(QStringLiteral("[Norvel] çıkılıyor")), out.indexOf(QStringLiteral("[Norvel] çıkış adımları tamam")));
    EXPECT_FALSE(QFileInfo::exists(platform::UrlHandoff::socketPath()));
}

// The icon is drawn before anything reads the keyring: with the keyring slow
// to answer, the icon is up while the rest of the start waits for it.
TEST(NorvelProcessTest, TrayIconIsDrawnBeforeTheRestOfLaunch)
{
    TrayHost tray;
    ASSERT_TRUE(tray.waitUntilReady());
    HeldKeyring keyring;
    ASSERT_TRUE(keyring.isHeld());
    NorvelProcess norvel;
    EXPECT_TRUE(norvel.waitForLine(QStringLiteral("[Norvel] tepsi simgesi çizildi"), 10000))
        << norvel.output().toStdString();
    // The objects that read it are not made yet (the shortcut store, made
    // after the session is loaded, logs first).
    EXPECT_FALSE(norvel.output().contains(QStringLiteral("[Hotkey] init: "))) << norvel.output().toStdString();
    keyring.letGo();
    ASSERT_TRUE(norvel.waitForLine(started, 30000)) << norvel.output().toStdString();
    EXPECT_FALSE(norvel.output().contains(QStringLiteral("içinde çizilmedi"))) << norvel.output().toStdString();
}

// The tray's icon window goes with the host that was to draw it; the rest of
// the start must not go with it.
TEST(NorvelProcessTest, ATrayHostLeavingBeforeTheIconIsDrawnDoesNotStopTheStart)
{
    LeavingTrayHost tray;
    NorvelProcess norvel;
    ASSERT_TRUE(tray.waitForDockRequest()) << norvel.output().toStdString();
    tray.leave();
    ASSERT_TRUE(norvel.waitForLine(started)) << norvel.output().toStdString();
    EXPECT_TRUE(norvel.output().contains(QStringLiteral("içinde çizilmedi"))) << norvel.output().toStdString();
}

TEST(NorvelProcessTest, InterruptAndHangupAlsoRunTheQuitSteps)
{
    for (int sig : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        NorvelProcess norvel;
        ASSERT_TRUE(norvel.waitForLine(started)) << norvel.output().toStdString();
        norvel.signal(sig);
        ASSERT_TRUE(norvel.waitForExit());
        EXPECT_EQ(norvel.exitCode(), 0) << norvel.output().toStdString();
        EXPECT_TRUE(norvel.output().contains(QStringLiteral("[Norvel] sinyal alındı: ") + QString::number(sig)));
        EXPECT_TRUE(norvel.output().contains(QStringLiteral("[Norvel] çıkış adımları tamam")));
    }
}

TEST(NorvelProcessTest, WithoutTrayHostItSaysSoAndTheShortcutStillOpensThePopover)
{
    NorvelProcess norvel;
    ASSERT_TRUE(norvel.waitForLine(started)) << norvel.output().toStdString();
    EXPECT_TRUE(norvel.output().contains(QStringLiteral("[Norvel] sistem tepsisi bulunamadı")));
    XKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());
    pressPopoverShortcut(keyboard);
    EXPECT_TRUE(norvel.waitForLine(popoverOpened)) << norvel.output().toStdString();
}

TEST(NorvelProcessTest, PopoverOpenedByAHeldShortcutClosesOnAClickElsewhere)
{
    NorvelProcess norvel;
    ASSERT_TRUE(norvel.waitForLine(started)) << norvel.output().toStdString();
    XKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());
    // Held as a person holds it, 250 ms: the popover opens while the keys are
    // still down, and the program's own grab of the shortcut holds the
    // keyboard. (Held past the auto-repeat delay, each repeat would toggle
    // the popover again, as a repeated press does.)
    keyboard.hold(0, 0x100 | 0x800);
    spin(250);
    keyboard.letGo(0, 0x100 | 0x800);
    ASSERT_TRUE(norvel.waitForLine(popoverOpened)) << norvel.output().toStdString();
    const QString instance = QStringLiteral("norvel");
    ASSERT_TRUE(waitUntil([&] { return keyboard.findWindow(instance) != 0; }));
    // A click far from it, repeated while the popover may still be taking
    // the keyboard back from the released shortcut.
    EXPECT_TRUE(waitUntil([&] {
        keyboard.click(2, 2);
        return waitUntil([&] { return keyboard.findWindow(instance) == 0; }, 300);
    }, 10000));
}

TEST(NorvelProcessTest, ATrayHostStartedLaterStillGetsTheIcon)
{
    // As at a login where the autostart entry runs before the panel.
    NorvelProcess norvel;
    ASSERT_TRUE(norvel.waitForLine(started)) << norvel.output().toStdString();
    EXPECT_TRUE(norvel.output().contains(QStringLiteral("[Norvel] sistem tepsisi bulunamadı")));
    TrayHost tray;
    ASSERT_TRUE(tray.waitUntilReady());
    EXPECT_TRUE(norvel.waitForLine(QStringLiteral("[Norvel] tepsi simgesi gösterildi"))) << norvel.output().toStdString();
}

TEST(NorvelProcessTest, ASecondPlainStartLeavesTheRunningOne)
{
    NorvelProcess first;
    ASSERT_TRUE(first.waitForLine(started)) << first.output().toStdString();
    NorvelProcess second;
    ASSERT_TRUE(second.waitForExit());
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.output().contains(QStringLiteral("[Norvel] zaten çalışıyor"))) << second.output().toStdString();
    EXPECT_FALSE(second.output().contains(started));
    EXPECT_TRUE(first.isRunning());
}

TEST(NorvelProcessTest, HandedOverCallbackSignsInOnlyWhileASignInIsPending)
{
    DevService service;
    ASSERT_TRUE(service.listen());
    auto env = NorvelProcess::baseEnvironment();
    env.insert(QStringLiteral("NORVEL_API_BASE"), service.origin());
    env.insert(QStringLiteral("NORVEL_WEB_BASE"), service.origin());

    NorvelProcess norvel({}, env);
    ASSERT_TRUE(norvel.waitForLine(started)) << norvel.output().toStdString();

    // No sign-in was started: the callback is refused.
    {
        NorvelProcess handOff({service.callbackUrl()}, env);
        ASSERT_TRUE(handOff.waitForExit());
        EXPECT_EQ(handOff.exitCode(), 0);
    }
    ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Norvel] oturum açma dönüşü yok sayıldı"))) << norvel.output().toStdString();
    EXPECT_FALSE(storedSession().has_value());

    // Start the browser sign-in from the popover (keyboard: the sign-in button has the focus).
    XKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());
    pressPopoverShortcut(keyboard);
    ASSERT_TRUE(norvel.waitForLine(popoverOpened)) << norvel.output().toStdString();
    const unsigned space = keyboard.keycode("space");
    keyboard.press(space);
    keyboard.release(space);

    // The site's callback, handed over by a second start, now signs in.
    const QString callback = service.callbackUrl();
    ASSERT_TRUE(waitUntil([&] {
        NorvelProcess handOff({callback}, env);
        handOff.waitForExit();
        return waitUntil([] { return storedSession().has_value(); }, 1000);
    }, 10000)) << norvel.output().toStdString();
    const auto session = storedSession();
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->email, QStringLiteral("gelistirici@norvel.local"));
    EXPECT_GT(session->expiresAt, QDateTime::currentDateTimeUtc().addDays(300));
    // The callback's tokens never reach the log.
    EXPECT_FALSE(norvel.output().contains(QStringLiteral("dev-token-")));
    EXPECT_FALSE(norvel.output().contains(QStringLiteral("dev-refresh-")));
}
