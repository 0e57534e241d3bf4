// The real program under its own X server with a window manager that honours
// the focus hints (openbox) and a terminal holding the keyboard focus: once
// the coach is ready, the idle bubble appears centred above the bottom of the
// screen, and the terminal keeps the focus while the bubble is clicked, held
// for its hide menu, hidden for good and faded out.
#include "backend/Keychain.h"
#include "backend/StoredAuth.h"
#include "platform/Preferences.h"
#include "voice/WhisperTranscriber.h"

#include "shell/XKeyboard.h"
#include "Program.h"
#include "support/TestUtil.h"
#include "support/devservice/DevService.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "Accessible.h"

// Xlib's macros break Qt's headers: after them.
#include "support/XStacking.h"

#include <X11/Xutil.h>

#include <csignal>
#include <vector>

using namespace norvel;
using namespace norvel::test;

namespace {

const QString ready = QStringLiteral("[Agent.Controller] modeller hazır — dikte kullanılabilir");

// The X server as the window manager sees it, and the program's windows on it.
class XView : public XClient
{
public:
    bool isOpen() const { return display() != nullptr; }
    // The bubble's window: ours, a utility window, shown. It stays out of the
    // window manager's care (override-redirect), so it is looked for among
    // the root's own children rather than in the manager's client list.
    Window bubble() const { return shownOfOurs("_NET_WM_WINDOW_TYPE_UTILITY"); }
    // The bubble's hide menu, once it is on screen (Qt gives a menu no
    // window type of its own).
    Window popupMenu() const { return shownOfOurs("_NET_WM_WINDOW_TYPE_NORMAL"); }
    Window shownOfOurs(const char *typeName) const
    {
        const Atom wanted = XInternAtom(display(), typeName, False);
        for (const Window w : stackingOrder()) {
            XClassHint hint{};
            bool ours = false;
            if (XGetClassHint(display(), w, &hint)) {
                ours = QByteArray(hint.res_name).contains("norvel") || QByteArray(hint.res_class).contains("orvel");
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
            if (!ours)
                continue;
            const auto types = property(w, "_NET_WM_WINDOW_TYPE");
            XWindowAttributes attributes;
            if (!types.empty() && Atom(types.front()) == wanted && XGetWindowAttributes(display(), w, &attributes) &&
                attributes.map_state == IsViewable && attributes.override_redirect)
                return w;
        }
        return None;
    }
    // Moves a managed window as the user would drag it: the window manager
    // takes the request.
    void move(Window w, QPoint to)
    {
        XMoveWindow(display(), w, to.x(), to.y());
        XSync(display(), False);
    }
};

class BubbleProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *program : {"openbox", "xterm"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                GTEST_SKIP() << program << " is not installed (scripts/setup installs it)";
        ASSERT_TRUE(x.isOpen());
        ASSERT_TRUE(keyboard.isOpen());
        ASSERT_TRUE(service.listen());
        const QString control = QDir::home().filePath(QStringLiteral("whisper-control"));
        QDir().mkpath(control);
        env = norvelEnvironment(service.origin(), control);
    }

    // Signed in, with a downloaded model whose recognition server starts: the
    // coach becomes ready at launch. The test service takes only tokens that
    // start with "dev-token-".
    void prepareReadyCoach(const QString &idToken = QStringLiteral("dev-id-token"))
    {
        Keychain::resetForTesting();
        StoredAuth auth;
        auth.idToken = idToken;
        auth.userId = QStringLiteral("user-1");
        auth.email = QStringLiteral("ayse@example.com");
        auth.expiresAt = QDateTime::currentDateTimeUtc().addDays(30);
        auth.refreshToken = QStringLiteral("dev-refresh");
        ASSERT_TRUE(Keychain::save(auth.encode()));

        auto &prefs = platform::Preferences::standard();
        const QString variant = WhisperTranscriber::catalog().first().variant;
        prefs.setString(QStringLiteral("norvel.whisper.model"), variant);
        prefs.setString(QStringLiteral("norvel.whisper.server"), QStringLiteral(NORVEL_FAKE_WHISPER_SERVER));
        const QString folder = *WhisperTranscriber::modelFolder(variant);
        QDir().mkpath(folder);
        QFile model(QDir(folder).filePath(QStringLiteral("ggml-large-v3-q5_0.bin")));
        ASSERT_TRUE(model.open(QIODevice::WriteOnly));
        model.write(QByteArray(4096, '\1'));
        model.close();
        QFile marker(QDir(folder).filePath(QStringLiteral("config.json")));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        marker.write("{\"model_file\": \"ggml-large-v3-q5_0.bin\"}\n");
    }

    // The idle bubble's window and place, once it is placed 24 points above
    // the bottom of the 1280 × 800 screen.
    bool waitForIdleBubble(Window &bubble, QRect &placed)
    {
        return waitUntil([&] {
            bubble = x.bubble();
            placed = x.geometry(bubble);
            return bubble && placed.bottom() + 1 == 800 - 24;
        }, 10000);
    }

    XView x;
    XKeyboard keyboard;
    DevService service;
    QProcessEnvironment env;
};

TEST_F(BubbleProcessTest, TerminalKeepsTheFocusWhileTheBubbleShowsIsClickedAndFades)
{
    prepareReadyCoach();
    Program wm(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, env);
    ASSERT_TRUE(waitUntil([&] { return !x.property(x.root(), "_NET_SUPPORTING_WM_CHECK").empty(); }, 10000));
    Program terminal(QStringLiteral("xterm"), {QStringLiteral("-geometry"), QStringLiteral("80x24+40+40")}, env);
    ASSERT_TRUE(waitUntil([&] { return x.activeWindow() != None && x.focus() > PointerRoot; }, 10000));
    const Window terminalWindow = x.activeWindow();
    const Window terminalFocus = x.focus();
    auto terminalHasFocus = [&] { return x.activeWindow() == terminalWindow && x.focus() == terminalFocus; };

    Program norvel(QStringLiteral(NORVEL_BINARY), {}, env);
    ASSERT_TRUE(norvel.waitForLine(ready)) << norvel.output().toStdString();

    // The idle bubble: centred, 24 points above the bottom of the 1280 × 800 screen.
    Window bubble = None;
    QRect placed;
    ASSERT_TRUE(waitForIdleBubble(bubble, placed))
        << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height() << "\n"
        << norvel.output().toStdString();
    EXPECT_NEAR(placed.center().x(), 640, 1);
    spin(300);
    EXPECT_TRUE(terminalHasFocus());

    // Clicked: the coach starts listening once the sound server's
    // microphone has its capture ready, a while later on a busy machine. The
    // terminal keeps the keyboard.
    const QSize idleSize = placed.size();
    x.moveTo(placed.center());
    x.button(true);
    x.button(false);
    const bool listening = waitUntil([&] {
        placed = x.geometry(x.bubble());
        return placed.isValid() && placed.size() != idleSize;
    }, 20000);
    EXPECT_TRUE(terminalHasFocus());
    ASSERT_TRUE(listening) << norvel.output().toStdString();
    // The listening bubble: its cancel button sits at the left end.
    x.moveTo(QPoint(placed.left() + 9 + 14 + 11, placed.center().y()));
    x.button(true);
    x.button(false);
    spin(300);
    EXPECT_TRUE(terminalHasFocus());

    // Held for the hide menu; its last entry hides the bubble for good, and the bubble fades out.
    // Back to the idle bubble first (its size tells the phase).
    ASSERT_TRUE(waitUntil([&] {
        placed = x.geometry(x.bubble());
        return placed.size() == idleSize;
    }, 10000)) << norvel.output().toStdString();
    // The button stays down until the menu is on screen: a busy program that
    // reads the press and the release together takes them for a click.
    x.moveTo(placed.center());
    x.button(true);
    Window menu = None;
    const bool menuShown = waitUntil([&] { return (menu = x.popupMenu()) != None; }, 10000);
    spin(300);
    x.button(false);
    ASSERT_TRUE(menuShown) << norvel.output().toStdString();
    // Its last entry, picked with the pointer: keys typed before the menu
    // has taken the keyboard would go to the terminal.
    const QRect menuPlace = x.geometry(menu);
    x.moveTo(QPoint(menuPlace.center().x(), menuPlace.bottom() - 8));
    spin(100);
    x.button(true);
    x.button(false);
    ASSERT_TRUE(waitUntil([&] {
        platform::Preferences::standard().reload();
        return platform::Preferences::standard().boolValue(QStringLiteral("norvel.agent.hudHidden")) == true;
    }, 5000)) << norvel.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return x.bubble() == None; }, 5000));
    spin(300);
    EXPECT_TRUE(terminalHasFocus());
}

// The translation popup shown where the idle bubble sits (a selection in the
// lower part of the screen): it lies over the bubble, and a click on its save
// button saves the word; the coach does not start listening.
TEST_F(BubbleProcessTest, APopupOverTheBubbleTakesTheClickOnItsSaveButton)
{
    prepareReadyCoach(QStringLiteral("dev-token-bubble"));
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    Program wm(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, env);
    ASSERT_TRUE(waitUntil([&] { return !x.property(x.root(), "_NET_SUPPORTING_WM_CHECK").empty(); }, 10000));
    Program norvel(QStringLiteral(NORVEL_BINARY), {}, env);
    ASSERT_TRUE(norvel.waitForLine(ready)) << norvel.output().toStdString();
    Window bubble = None;
    QRect placed;
    ASSERT_TRUE(waitForIdleBubble(bubble, placed)) << norvel.output().toStdString();

    // Another program with one word selected: the popup's sole candidate,
    // chosen in advance.
    Program selector(
        QStringLiteral(SELECTION_APP),
        {QStringLiteral("--multiline"), QStringLiteral("Hello world"), QStringLiteral("6"), QStringLiteral("5")}, env);
    ASSERT_TRUE(selector.waitForLine(QStringLiteral("ready"))) << selector.output().toStdString();
    const Window selectorWindow = keyboard.findWindow(QStringLiteral("tool_selection_app"));
    ASSERT_NE(selectorWindow, Window(None));
    atspi_init();
    AtspiAccessible *field = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        field = findInProgram(selector.pid(), [](AtspiAccessible *n) { return hasRole(n, ATSPI_ROLE_TEXT); });
        return field != nullptr;
    }));

    const QString shownLine = QStringLiteral("[Popup] gösterildi: seçimin altında");
    // Alt+Super+T, then the save button once the candidate is in.
    const auto translate = [&](QRect &save) {
        const int shown = norvel.count(shownLine);
        keyboard.type(17, 0x100 | 0x800);
        if (!waitUntil([&] { return norvel.count(shownLine) > shown; }, 10000))
            return false;
        return waitUntil([&] {
            AtspiAccessible *button = findInProgram(
                norvel.pid(), [](AtspiAccessible *n) { return shows(n, QStringLiteral("Kaydet (1)")); });
            if (!button)
                return false;
            save = extentsOf(button);
            g_object_unref(button);
            return save.isValid();
        }, 10000);
    };

    // The selecting program moved as the user would drag it, until the
    // selected word's centre is at the point.
    const auto moveSelectionTo = [&](QPoint centre) {
        QPoint request = x.geometry(selectorWindow).topLeft();
        for (int attempt = 0; attempt < 3; ++attempt) {
            request += centre - selectionExtents(field, 6, 11).center();
            x.move(selectorWindow, request);
            spin(300);
        }
        return selectionExtents(field, 6, 11).center() == centre;
    };

    // Shown once, with room on both sides, to learn where its save button
    // lands; then the word is moved so that the button lands on the bubble.
    QRect save;
    ASSERT_TRUE(moveSelectionTo(QPoint(640, 200)));
    ASSERT_TRUE(translate(save)) << norvel.output().toStdString();
    const int hidden = norvel.count(QStringLiteral("[Popup] gizlendi"));
    keyboard.focus(selectorWindow);
    ASSERT_TRUE(waitUntil([&] { return norvel.count(QStringLiteral("[Popup] gizlendi")) > hidden; }))
        << norvel.output().toStdString();
    ASSERT_TRUE(moveSelectionTo(QPoint(640, 200) + placed.center() - save.center()));
    g_object_unref(field);
    keyboard.focus(selectorWindow);
    spin(200);
    ASSERT_TRUE(translate(save)) << norvel.output().toStdString();
    ASSERT_TRUE(placed.contains(save.center()))
        << save.x() << "," << save.y() << " " << save.width() << "x" << save.height() << " on " << placed.x() << ","
        << placed.y() << " " << placed.width() << "x" << placed.height();

    // The popup's pixels are seen there, not the bubble's.
    const Window seen = x.topmostAt(save.center());
    EXPECT_NE(seen, bubble);
    EXPECT_TRUE(x.geometry(seen).contains(save)) << x.geometry(seen).x() << "," << x.geometry(seen).y();

    // Clicked: the word is saved, and the coach does not start listening.
    service.clearRequests();
    x.moveTo(save.center());
    x.button(true);
    x.button(false);
    const auto saved = [&] {
        for (const auto &request : service.requests())
            if (request.path == QStringLiteral("/api/v1/words/batch") && request.body.contains("world"))
                return true;
        return false;
    };
    EXPECT_TRUE(waitUntil(saved, 10000)) << norvel.output().toStdString();
    spin(500);
    EXPECT_FALSE(norvel.output().contains(QStringLiteral("[Agent.Controller] enableListening")))
        << norvel.output().toStdString();
}

} // namespace
