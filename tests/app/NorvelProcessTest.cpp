#include "platform/UrlHandoff.h"

#include "shell/XKeyboard.h"
#include "Program.h"
#include "support/TestUtil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

#include <sys/stat.h>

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
    // A panel on the top edge, its tray at the right end, unless told otherwise.
    explicit TrayHost(const QString &edge = QStringLiteral("top"), const QString &align = QStringLiteral("right"))
    {
        m_process.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), edge, QStringLiteral("--align"), align,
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
    qint64 pid() const { return m_process.processId(); }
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

// A process stopped for a while, as on a machine too busy to run it; it goes
// on at the latest when this goes out of scope.
class Stopped
{
public:
    explicit Stopped(qint64 pid) : m_pid(pid_t(pid)) { ::kill(m_pid, SIGSTOP); }
    ~Stopped() { resume(); }
    Stopped(const Stopped &) = delete;
    Stopped &operator=(const Stopped &) = delete;
    void resume()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGCONT);
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
};

// What the test sees of the tray icon's window: the program's window with
// XEmbed information, the one it asks the host to dock.
class IconWindow
{
public:
    IconWindow() : m_display(XOpenDisplay(nullptr)) {}
    ~IconWindow()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    IconWindow(const IconWindow &) = delete;
    IconWindow &operator=(const IconWindow &) = delete;

    // True once the program has made the window.
    bool find(qint64 pid)
    {
        if (!m_display)
            return false;
        const Atom info = XInternAtom(m_display, "_XEMBED_INFO", False);
        const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
        std::vector<Window> pending{DefaultRootWindow(m_display)};
        while (!pending.empty()) {
            const Window w = pending.back();
            pending.pop_back();
            int count = 0;
            Atom *names = XListProperties(m_display, w, &count);
            const bool has = names && std::find(names, names + count, info) != names + count;
            if (names)
                XFree(names);
            if (has && windowPid(w, pidAtom) == pid) {
                m_window = w;
                return true;
            }
            Window root = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (XQueryTree(m_display, w, &root, &parent, &children, &n)) {
                pending.insert(pending.end(), children, children + n);
                if (children)
                    XFree(children);
            }
        }
        return false;
    }
    bool isViewable() const
    {
        XWindowAttributes attributes;
        return m_window && XGetWindowAttributes(m_display, m_window, &attributes) && attributes.map_state == IsViewable;
    }
    // Its place on the root window.
    QRect rect() const
    {
        XWindowAttributes attributes;
        XGetWindowAttributes(m_display, m_window, &attributes);
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
        return {x, y, attributes.width, attributes.height};
    }
    QPoint centre() const
    {
        XWindowAttributes attributes;
        XGetWindowAttributes(m_display, m_window, &attributes);
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), attributes.width / 2,
                              attributes.height / 2, &x, &y, &child);
        return {x, y};
    }

private:
    qint64 windowPid(Window w, Atom pidAtom) const
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        qint64 pid = -1;
        if (XGetWindowProperty(m_display, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 32 && count == 1)
            pid = qint64(*reinterpret_cast<unsigned long *>(data));
        if (data)
            XFree(data);
        return pid;
    }

    Display *m_display = nullptr;
    Window m_window = 0;
};

// A window of another program that has the keyboard focus: a press no
// client has grabbed reaches it.
class FocusedWindow
{
public:
    FocusedWindow() : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 50, 50, 0, 0, 0);
        XSelectInput(m_display, m_window, KeyPressMask | ExposureMask);
        XMapWindow(m_display, m_window);
        XSync(m_display, False);
    }
    ~FocusedWindow()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    FocusedWindow(const FocusedWindow &) = delete;
    FocusedWindow &operator=(const FocusedWindow &) = delete;

    // Types the combination, then a plain key after it. Events come in order,
    // so once the plain key has arrived, the combination had arrived before it
    // unless another client took it. True when another client took it.
    bool typeIsTaken(XKeyboard &keyboard, std::uint32_t storedCode, std::uint32_t mask)
    {
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
        const unsigned combination = XKeyboard::keycodeOfStored(storedCode);
        const unsigned plain = keyboard.keycode("b");
        keyboard.type(storedCode, mask);
        keyboard.press(plain);
        keyboard.release(plain);
        bool seen = false;
        const bool ended = waitUntil([&] {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type != KeyPress)
                    continue;
                if (event.xkey.keycode == combination)
                    seen = true;
                if (event.xkey.keycode == plain)
                    return true;
            }
            return false;
        });
        return ended && !seen;
    }

private:
    Display *m_display = nullptr;
    Window m_window = 0;
};

// An X server of the test's own that notes in its log every client that
// connects, with the client's process id.
class AuditedDisplay
{
public:
    explicit AuditedDisplay(const QString &screen = QStringLiteral("1280x800x24"))
    {
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-audit"),
                        QStringLiteral("4"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                        QStringLiteral("-screen"), QStringLiteral("0"), screen});
        QObject::connect(&m_server, &QProcess::readyReadStandardError,
                         [this] { m_log += m_server.readAllStandardError(); });
        QByteArray number;
        waitUntil(
            [&] {
                number += m_server.readAllStandardOutput();
                return number.contains('\n');
            },
            10000);
        if (!number.trimmed().isEmpty())
            m_name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }
    ~AuditedDisplay()
    {
        m_server.terminate();
        m_server.waitForFinished(3000);
    }
    // The DISPLAY value, empty when the server did not start.
    QString name() const { return m_name; }
    int connectionsOf(qint64 pid)
    {
        m_log += m_server.readAllStandardError();
        const QString tail = QStringLiteral(" pid=%1 )").arg(pid);
        int count = 0;
        for (const QByteArray &line : m_log.split('\n'))
            if (line.contains("connected from") && QString::fromLatin1(line).contains(tail))
                ++count;
        return count;
    }

private:
    QProcess m_server;
    QByteArray m_log;
    QString m_name;
};

const QString started = QStringLiteral("[Norvel] başladı");
const QString popoverOpened = QStringLiteral("[Norvel] açılır pencere açıldı");

// The popover shortcut as stored by default: Alt+Super+A.
void pressPopoverShortcut(XKeyboard &keyboard) { keyboard.type(0, 0x100 | 0x800); }

// Norvel started, its icon docked, shown and drawn.
bool waitForDrawnIcon(NorvelProcess &norvel, IconWindow &icon)
{
    return norvel.waitForLine(started) &&
           waitUntil([&] { return icon.find(norvel.pid()) && icon.isViewable(); }, 10000) &&
           norvel.waitForLine(QStringLiteral("[Norvel] tepsi simgesi çizildi"), 10000);
}

// The shown popover: the program's window on the root 320 points wide at
// that scale; null when none is shown.
QRect popoverPlace(int scale)
{
    Display *display = XOpenDisplay(nullptr);
    QRect place;
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (display && XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && place.isNull(); ++i) {
            XClassHint hint{nullptr, nullptr};
            if (!XGetClassHint(display, children[i], &hint))
                continue;
            const bool ours = hint.res_name && QByteArray(hint.res_name) == "norvel";
            XFree(hint.res_name);
            XFree(hint.res_class);
            XWindowAttributes attributes;
            if (ours && XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable && attributes.width == scale * 320)
                place = QRect(attributes.x, attributes.y, attributes.width, attributes.height);
        }
        if (children)
            XFree(children);
    }
    if (display)
        XCloseDisplay(display);
    return place;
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

// A click on the icon the moment the host shows it, before the program has
// drawn it, with the keyring slow to answer: the popover opens once the
// program can open it.
TEST(NorvelProcessTest, AClickAsTheIconDocksOpensThePopoverOnceTheKeyringAnswers)
{
    TrayHost tray;
    ASSERT_TRUE(tray.waitUntilReady());
    HeldKeyring keyring;
    ASSERT_TRUE(keyring.isHeld());
    IconWindow icon;
    XKeyboard pointer;
    ASSERT_TRUE(pointer.isOpen());
    // The host waits while the program asks to be docked; the program is
    // then held as the host docks the icon and the click lands on it, so the
    // program sees the icon shown and the click together.
    Stopped host(tray.pid());
    NorvelProcess norvel;
    ASSERT_TRUE(waitUntil([&] { return icon.find(norvel.pid()); }, 10000)) << norvel.output().toStdString();
    // The request to dock follows the window at once.
    spin(50);
    Stopped program(norvel.pid());
    host.resume();
    ASSERT_TRUE(waitUntil([&] { return icon.isViewable(); }, 10000));
    const QPoint centre = icon.centre();
    pointer.click(centre.x(), centre.y());
    // Held past the time the program gives the host to draw the icon: the
    // icon is docked by then, and the program finds that out only now.
    spin(500);
    program.resume();
    ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Norvel] tepsi simgesi çizildi"), 10000))
        << norvel.output().toStdString();
    spin(300);
    EXPECT_FALSE(norvel.output().contains(started)) << norvel.output().toStdString();
    keyring.letGo();
    ASSERT_TRUE(norvel.waitForLine(started, 30000)) << norvel.output().toStdString();
    EXPECT_TRUE(norvel.waitForLine(popoverOpened, 5000)) << norvel.output().toStdString();
    spin(300);
    EXPECT_EQ(norvel.count(popoverOpened), 1) << norvel.output().toStdString();
}

// The popover shortcut pressed once the icon is drawn, while the rest of the
// start still waits for a slow keyring, opens the popover when it can.
TEST(NorvelProcessTest, ThePopoverShortcutPressedAsTheIconAppearsIsKept)
{
    TrayHost tray;
    ASSERT_TRUE(tray.waitUntilReady());
    HeldKeyring keyring;
    ASSERT_TRUE(keyring.isHeld());
    NorvelProcess norvel;
    ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Norvel] tepsi simgesi çizildi"), 10000))
        << norvel.output().toStdString();
    // Pressed until the program holds the shortcut: the presses before reach
    // the focused window, the first one after goes to the program.
    XKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());
    FocusedWindow other;
    EXPECT_TRUE(waitUntil([&] { return other.typeIsTaken(keyboard, 0, 0x100 | 0x800); }, 5000))
        << norvel.output().toStdString();
    spin(300);
    keyring.letGo();
    ASSERT_TRUE(norvel.waitForLine(started, 30000)) << norvel.output().toStdString();
    EXPECT_TRUE(norvel.waitForLine(popoverOpened, 5000)) << norvel.output().toStdString();
}

// A tray half-way down a panel on the left edge: the popover fits neither
// under nor over its icon and opens beside it, so the second click on the
// icon, the usual way to close it, lands on the icon and not on the
// popover's "Norvel'dan çık" row.
TEST(NorvelProcessTest, ASecondClickOnAnIconHalfWayDownASidePanelClosesThePopover)
{
    TrayHost tray(QStringLiteral("left"), QStringLiteral("center"));
    ASSERT_TRUE(tray.waitUntilReady());
    // At twice the scale the signed-out popover is as tall, for this
    // 1280 × 800 screen, as a signed-in one on a laptop's.
    QProcessEnvironment env = NorvelProcess::baseEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    NorvelProcess norvel({}, env);
    IconWindow icon;
    ASSERT_TRUE(waitForDrawnIcon(norvel, icon)) << norvel.output().toStdString();
    const QPoint centre = icon.centre();
    ASSERT_LT(centre.x(), 40);
    ASSERT_GT(centre.y(), 300);
    ASSERT_LT(centre.y(), 500);

    XKeyboard pointer;
    ASSERT_TRUE(pointer.isOpen());
    pointer.click(centre.x(), centre.y());
    ASSERT_TRUE(norvel.waitForLine(popoverOpened)) << norvel.output().toStdString();
    const auto popover = [] { return popoverPlace(2); };
    QRect place;
    ASSERT_TRUE(waitUntil([&] { return !(place = popover()).isNull(); })) << norvel.output().toStdString();
    EXPECT_FALSE(place.contains(centre)) << place.x() << "," << place.y() << " " << place.width() << "x"
                                         << place.height();
    EXPECT_GT(place.left(), centre.x());

    // The second click on the icon closes it, and Norvel runs on.
    spin(300);
    pointer.click(centre.x(), centre.y());
    EXPECT_TRUE(waitUntil([&] { return popover().isNull(); })) << norvel.output().toStdString();
    spin(500);
    EXPECT_TRUE(norvel.isRunning()) << norvel.output().toStdString();
    EXPECT_FALSE(norvel.output().contains(QStringLiteral("[Norvel] çıkılıyor"))) << norvel.output().toStdString();
    EXPECT_EQ(norvel.count(popoverOpened), 1) << norvel.output().toStdString();
}

// At three times the scale a 1024 × 600 screen is 200 points tall, less
// than the signed-out popover needs (as the signed-in one at twice the
// scale): the popover lies wholly on the screen, its rows scroll, and the
// last one, "Norvel'dan çık", scrolled to and clicked, quits Norvel.
TEST(NorvelProcessTest, APopoverTallerThanTheScreenScrollsToItsLastRow)
{
    AuditedDisplay small(QStringLiteral("1024x600x24"));
    ASSERT_FALSE(small.name().isEmpty());
    const QByteArray testDisplay = qgetenv("DISPLAY");
    const auto restore = qScopeGuard([&] { qputenv("DISPLAY", testDisplay); });
    qputenv("DISPLAY", small.name().toLocal8Bit());
    TrayHost tray;
    ASSERT_TRUE(tray.waitUntilReady());
    const int scale = 3;
    QProcessEnvironment env = NorvelProcess::baseEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
    NorvelProcess norvel({}, env);
    IconWindow icon;
    ASSERT_TRUE(waitForDrawnIcon(norvel, icon)) << norvel.output().toStdString();

    XKeyboard pointer;
    ASSERT_TRUE(pointer.isOpen());
    const QPoint centre = icon.centre();
    pointer.click(centre.x(), centre.y());
    ASSERT_TRUE(norvel.waitForLine(popoverOpened)) << norvel.output().toStdString();
    QRect place;
    ASSERT_TRUE(waitUntil([&] { return !(place = popoverPlace(scale)).isNull(); })) << norvel.output().toStdString();
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const auto closeDisplay = qScopeGuard([&] { XCloseDisplay(display); });
    const QRect screen(0, 0, DisplayWidth(display, DefaultScreen(display)),
                       DisplayHeight(display, DefaultScreen(display)));
    EXPECT_TRUE(screen.contains(place)) << place.x() << "," << place.y() << " " << place.width() << "x"
                                        << place.height();
    // Too narrow a screen to open beside the icon: it opens under it.
    EXPECT_FALSE(place.intersects(icon.rect())) << place.x() << "," << place.y() << " " << place.width() << "x"
                                                << place.height();

    // The wheel over the popover scrolls its rows to the end, where the last
    // row lies above the popover's 8-point bottom margin. Scrolled once its
    // lower part shows other rows and then holds still.
    const QRect lower(place.left(), place.bottom() - scale * 60, place.width(), scale * 60);
    const auto pixels = [&] {
        QByteArray bytes;
        if (XImage *image = XGetImage(display, DefaultRootWindow(display), lower.x(), lower.y(), unsigned(lower.width()),
                                      unsigned(lower.height()), AllPlanes, ZPixmap)) {
            bytes = QByteArray(image->data, image->bytes_per_line * image->height);
            XDestroyImage(image);
        }
        return bytes;
    };
    // The lower part once it holds still, other than unlike; empty when it never does.
    const auto stillPixels = [&](const QByteArray &unlike) {
        QByteArray seen;
        int still = 0;
        const bool settled = waitUntil(
            [&] {
                const QByteArray now = pixels();
                still = (now != unlike && now == seen) ? still + 1 : 0;
                seen = now;
                spin(100);
                return still >= 3;
            },
            10000);
        return settled ? seen : QByteArray();
    };
    const QByteArray before = stillPixels({});
    ASSERT_FALSE(before.isEmpty());
    XTestFakeMotionEvent(display, -1, place.center().x(), place.center().y(), CurrentTime);
    for (int i = 0; i < 30; ++i) {
        XTestFakeButtonEvent(display, 5, True, CurrentTime);
        XTestFakeButtonEvent(display, 5, False, CurrentTime);
    }
    XSync(display, False);
    EXPECT_FALSE(stillPixels(before).isEmpty());
    const QPoint lastRow(place.center().x(), place.bottom() - scale * (8 + 12));
    pointer.click(lastRow.x(), lastRow.y());
    EXPECT_TRUE(norvel.waitForLine(QStringLiteral("[Norvel] çıkılıyor"), 10000)) << norvel.output().toStdString();
    EXPECT_TRUE(norvel.waitForExit()) << norvel.output().toStdString();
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
    // keyboard.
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

// Sessions of sway and Hyprland often export QT_QPA_PLATFORM=wayland for
// every program. Norvel's programs are X11 programs: they run through
// XWayland, and are not stopped by a platform plugin that is not there.
TEST(NorvelProcessTest, BothProgramsRunOnX11WhenTheSessionAsksQtForWayland)
{
    TrayHost tray;
    ASSERT_TRUE(tray.waitUntilReady());
    auto env = NorvelProcess::baseEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-norvel-test"));
    // Each program on its own: a failing one does not keep the other from being tried.
    [&] {
        SCOPED_TRACE("norvel shows its tray icon");
        NorvelProcess norvel({}, env);
        ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Norvel] tepsi simgesi gösterildi"))) << norvel.output().toStdString();
        ASSERT_TRUE(norvel.waitForLine(started)) << norvel.output().toStdString();
        EXPECT_TRUE(norvel.output().contains(QStringLiteral("QT_QPA_PLATFORM=wayland yok sayıldı")))
            << norvel.output().toStdString();
        terminateAndExpectCleanQuit(norvel);
    }();
    [&] {
        SCOPED_TRACE("norvel-share shows its window");
        Program share(QStringLiteral(NORVEL_SHARE_BINARY), {QStringLiteral("The weather is nice.")}, env);
        EXPECT_TRUE(waitUntil([] {
            QProcess tree;
            tree.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
            tree.waitForFinished(5000);
            return tree.readAllStandardOutput().contains("\"Norvel\"");
        }, 30000)) << share.output().toStdString();
        EXPECT_TRUE(share.isRunning()) << share.output().toStdString();
    }();
}

// A runtime folder so deep that the hand-off socket's path in it passes a
// socket's limit (a long XDG_RUNTIME_DIR): Norvel still starts, and a later
// start finds it, hands its link over and ends.
TEST(NorvelProcessTest, ARuntimeFolderTooDeepForASocketStillKeepsOneNorvel)
{
    auto env = NorvelProcess::baseEnvironment();
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + QString(60, u'r') +
                            QLatin1Char('/') + QString(60, u'r');
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);

    NorvelProcess first({}, env);
    ASSERT_TRUE(first.waitForLine(started)) << first.output().toStdString();
    NorvelProcess second({}, env);
    ASSERT_TRUE(second.waitForExit());
    EXPECT_EQ(second.exitCode(), 0) << second.output().toStdString();
    EXPECT_TRUE(second.output().contains(QStringLiteral("[Norvel] zaten çalışıyor"))) << second.output().toStdString();
    NorvelProcess link({QStringLiteral("norvel://auth?token=t&expires_at=1&user_id=u")}, env);
    ASSERT_TRUE(link.waitForExit());
    EXPECT_EQ(link.exitCode(), 0) << link.output().toStdString();
    EXPECT_TRUE(link.output().contains(QStringLiteral("[Norvel] adres çalışan örneğe devredildi")))
        << link.output().toStdString();
    EXPECT_TRUE(first.waitForLine(QStringLiteral("[Norvel] oturum açma dönüşü yok sayıldı: bekleyen oturum açma yok")))
        << first.output().toStdString();
    terminateAndExpectCleanQuit(first);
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

// Signed out, the coach asks every second whether keys can be posted; the
// answer does not change while the display runs, and asking it must not
// open a connection to the X server each time.
TEST(NorvelProcessTest, SignedOutPollsOpenNoNewXConnections)
{
    AuditedDisplay display;
    ASSERT_FALSE(display.name().isEmpty());
    auto env = NorvelProcess::baseEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display.name());
    NorvelProcess norvel({}, env);
    ASSERT_TRUE(norvel.waitForLine(started)) << norvel.output().toStdString();
    ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Agent.Controller] izinler: "))) << norvel.output().toStdString();
    const int afterStart = display.connectionsOf(norvel.pid());
    ASSERT_GT(afterStart, 0) << "the server names the program's connections";
    // Several periods of the poll.
    spin(3500);
    EXPECT_EQ(display.connectionsOf(norvel.pid()), afterStart);
}
