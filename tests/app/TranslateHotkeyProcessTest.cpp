/*
 * Starts the real app binary as its own process against a local test service, with a session
 * already saved to the keychain, and drives it the way a person would. Keys are sent through an X
 * keyboard, and every window is inspected over the AT-SPI accessibility bus, both the app's popup
 * and the program holding the selection. One test selects text in a Qt test program and checks
 * that the translation popup sits just under the selection and hides when focus moves. The other
 * selects a word in a GTK editor and holds the shortcut down before releasing it.
 */
#include "backend/Keychain.h"
#include "backend/StoredAuth.h"

#include "shell/XKeyboard.h"
#include "Program.h"
#include "support/TestUtil.h"
#include "support/devservice/DevService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>

#include <gtest/gtest.h>

#include "Accessible.h"

#include <QStandardPaths>

using namespace norvel;
using namespace norvel::test;

namespace {

// Forces Qt accessibility on in every launched program; without it, findInProgram could not see
// the test field or the popup's labels.
QProcessEnvironment environment()
{
    auto env = norvelEnvironment();
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    return env;
}

} // namespace

TEST(TranslateHotkeyProcessTest, ShowsTheSelectionsTranslationBelowItAndHidesOnFocusLoss)
{
    DevService service;
    ASSERT_TRUE(service.listen());
    auto env = environment();
    // Both the API and web bases point at the local service, so the app's requests and sign-in
    // links go to it.
    env.insert(QStringLiteral("NORVEL_API_BASE"), service.origin());
    env.insert(QStringLiteral("NORVEL_WEB_BASE"), service.origin());
    // Signed in through the test service (its tokens start with "dev-token-").
    StoredAuth session;
    session.idToken = QStringLiteral("dev-token-hotkey");
    session.expiresAt = QDateTime::currentDateTimeUtc().addDays(365);
    session.userId = QStringLiteral("hotkey-user");
    session.email = QStringLiteral("gelistirici@norvel.local");
    ASSERT_TRUE(Keychain::save(session.encode()));

    // The session is saved before the launch, so the app already has it when it starts.
    Program norvel(QStringLiteral(NORVEL_BINARY), {}, env);
    ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Norvel] başladı"))) << norvel.output().toStdString();

    // Another program with a sentence selected in its focused text field.
    const QString text = QStringLiteral("Hello world. This is a test! Next one");
    // The offsets 0 and 11 select "Hello world", eleven characters, the same range that
    // selectionExtents measures below.
    Program selector(QStringLiteral(SELECTION_APP), {QStringLiteral("--multiline"), text, QStringLiteral("0"), QStringLiteral("11")},
                     env);
    ASSERT_TRUE(selector.waitForLine(QStringLiteral("ready"))) << selector.output().toStdString();
    atspi_init();
    AtspiAccessible *field = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        field = findInProgram(selector.pid(), [](AtspiAccessible *n) { return hasRole(n, ATSPI_ROLE_TEXT); });
        return field != nullptr;
    }));
    // The rectangle is read before the accessible is released; a zero height would mean no real
    // extents were found.
    const QRect selection = selectionExtents(field, 0, 11);
    g_object_unref(field);
    ASSERT_GT(selection.height(), 0);

    // The translate hot key as stored by default: Alt+Super+T.
    XKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());
    keyboard.type(17, 0x100 | 0x800);
    ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Popup] gösterildi: seçimin altında"))) << norvel.output().toStdString();

    // The selection and the service's translation show in the popup, 8 points below the selection.
    AtspiAccessible *label = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        label = findInProgram(norvel.pid(), [](AtspiAccessible *n) { return shows(n, QStringLiteral("Hello world")); });
        return label != nullptr;
    })) << norvel.output().toStdString();
    g_object_unref(label);
    // The service's translation of "Hello world"; the top-level window holding this label is the
    // popup measured below.
    ASSERT_TRUE(waitUntil([&] {
        label = findInProgram(norvel.pid(), [](AtspiAccessible *n) { return shows(n, QStringLiteral("merhaba dünya")); });
        return label != nullptr;
    })) << norvel.output().toStdString();
    AtspiAccessible *popup = topLevelOf(label);
    g_object_unref(label);
    ASSERT_NE(popup, nullptr);
    const QRect panel = extentsOf(popup);
    g_object_unref(popup);
    // QRect::bottom() is top+height-1, so +1 is the first row under the selection and +8 is the
    // gap; a selection bottom of 119 expects a panel top of 128.
    EXPECT_EQ(panel.top(), selection.bottom() + 1 + 8) << panel.top() << " " << selection.bottom();

    // Another window takes the focus: the popup hides.
    keyboard.focus(keyboard.findWindow(QStringLiteral("tool_selection_app")));
    EXPECT_TRUE(norvel.waitForLine(QStringLiteral("[Popup] gizlendi"))) << norvel.output().toStdString();
    // The test service's token prefix must never appear in the app's output.
    EXPECT_FALSE(norvel.output().contains(QStringLiteral("dev-token-")));
}

// A person holds the shortcut for a moment; its key grab takes the focus from
// a GTK program for that long, and the read must not happen inside it.
TEST(TranslateHotkeyProcessTest, ReadsAGtkProgramsSentenceWhenTheShortcutIsHeld)
{
    if (QStandardPaths::findExecutable(QStringLiteral("zenity")).isEmpty())
        GTEST_SKIP() << "zenity is not installed (scripts/setup installs it)";
    DevService service;
    ASSERT_TRUE(service.listen());
    auto env = environment();
    env.insert(QStringLiteral("NORVEL_API_BASE"), service.origin());
    env.insert(QStringLiteral("NORVEL_WEB_BASE"), service.origin());
    StoredAuth session;
    session.idToken = QStringLiteral("dev-token-held");
    session.expiresAt = QDateTime::currentDateTimeUtc().addDays(365);
    session.userId = QStringLiteral("held-user");
    ASSERT_TRUE(Keychain::save(session.encode()));

    Program norvel(QStringLiteral(NORVEL_BINARY), {}, env);
    ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Norvel] başladı"))) << norvel.output().toStdString();

    // The process id in the file name keeps separate test runs from sharing one file.
    const QString path = QDir::temp().filePath(QStringLiteral("norvel-held-%1.txt").arg(QCoreApplication::applicationPid()));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("Bugün hava çok güzel. Dışarı çıkalım.").toUtf8());
    }
    Program zenity(QStringLiteral("zenity"),
                   {QStringLiteral("--text-info"), QStringLiteral("--editable"), QStringLiteral("--filename=") + path,
                    QStringLiteral("--width=500"), QStringLiteral("--height=300")},
                   env);
    XKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());
    unsigned long window = 0;
    // Allows up to 15 seconds, which is longer than the default wait, for zenity's window to
    // appear.
    ASSERT_TRUE(waitUntil([&] { return (window = keyboard.findWindow(QStringLiteral("zenity"))) != 0; }, 15000));
    keyboard.focus(window);

    atspi_init();
    AtspiAccessible *view = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        view = findInProgram(zenity.pid(), [](AtspiAccessible *n) { return hasRole(n, ATSPI_ROLE_TEXT); });
        return view != nullptr;
    }));
    // Focus goes to the text view itself, so the selection below is made in the focused widget.
    if (AtspiComponent *component = atspi_accessible_get_component_iface(view)) {
        atspi_component_grab_focus(component, nullptr);
        g_object_unref(component);
    }
    AtspiText *text = atspi_accessible_get_text_iface(view);
    ASSERT_NE(text, nullptr);
    // "Bugün " is six characters, so the offsets 6 to 10 cover the four letters of the word.
    atspi_text_add_selection(text, 6, 10, nullptr); // "hava"
    g_object_unref(text);
    g_object_unref(view);
    spin(200);

    // Alt+Super+T, held as a person holds it.
    keyboard.hold(17, 0x100 | 0x800);
    // The shortcut stays held for 250 ms, and its key grab keeps focus away from the GTK program
    // for that whole time.
    spin(250);
    keyboard.letGo(17, 0x100 | 0x800);

    // Read over the accessibility bus: the popup sits below the selection.
    EXPECT_TRUE(norvel.waitForLine(QStringLiteral("[Popup] gösterildi"))) << norvel.output().toStdString();
    // The wait above matches any placement line; this check requires the one that puts the popup
    // below the selection.
    EXPECT_TRUE(norvel.output().contains(QStringLiteral("[Popup] gösterildi: seçimin altında")))
        << norvel.output().toStdString();
    QFile::remove(path);
}
