// The translate key pressed while a dictation is on its way, on a real X
// server: the dictation that waited for the key's copy step is pasted, and
// its Return posted, before the popup takes the keyboard.
#include "app/AppDelegate.h"
#include "backend/Keychain.h"
#include "backend/StoredAuth.h"
#include "platform/ClipboardPaste.h"
#include "platform/Log.h"
#include "platform/linux/X11ClipboardPaste.h"
#include "translate/AppState.h"
#include "translate/NorvelFloatingPanel.h"
#include "translate/PopupController.h"

#include "SelectionProgramTest.h"
#include "shell/XKeyboard.h"
#include "support/ManualClock.h"
#include "support/TestUtil.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

#include <csignal>


#include <gtest/gtest.h>

using namespace norvel;
using namespace norvel::test;

namespace {

const QString returnRefused = QStringLiteral("[Norvel] Return: klavye Norvel'in kendi penceresinde — gönderilmedi");

class TranslateHotkeyPasteTest : public SelectionProgramTest
{
protected:
    // A paste with its Return into a program that handles the stroke
    // without reading (a viewer): the Return waits for a read that will not
    // come.
    void pasteIntoAViewer()
    {
        viewer.start(QStringLiteral(NORVEL_PASTE_TARGET), {QStringLiteral("--ignore-paste")});
        QObject::connect(&viewer, &QProcess::readyReadStandardOutput,
                         [this] { viewerPrinted += viewer.readAllStandardOutput(); });
        ASSERT_TRUE(waitUntil([&] { return viewerPrinted.contains("ready\n"); }));
        XKeyboard keyboard;
        unsigned long window = 0;
        ASSERT_TRUE(waitUntil([&] { return (window = keyboard.findWindow(QStringLiteral("tool_paste_target"))) != 0; }));
        keyboard.focus(window);
        spin(200);
        ASSERT_TRUE(platform::ClipboardPaste::shared().paste(QStringLiteral("dikte metni"),
                                                             platform::ClipboardPaste::Then::pressReturn));
        ASSERT_TRUE(waitUntil([&] { return viewerPrinted.contains("paste ignored\n"); }));
    }
    // Time passes, far less than the Return's own wait: enough for the
    // viewer to show it is awake.
    void letAMomentPass(ManualClock &clock)
    {
        for (int i = 0; i < 30; ++i) {
            clock.advance(platform::Millis(10));
            spin(5);
        }
    }
    // No Return reached the viewer, nor one of our windows.
    void expectNoReturn()
    {
        spin(300);
        EXPECT_EQ(viewerPrinted, "ready\npaste ignored\n");
        EXPECT_FALSE(logs.contains(QStringLiteral("[Norvel] Return: hedef program metni okumadı — gönderilmedi")))
            << log();
        viewer.kill();
        viewer.waitForFinished();
    }
    QProcess viewer;
    QByteArray viewerPrinted;
};

} // namespace

TEST_F(TranslateHotkeyPasteTest, ADictationThatWaitedForTheCopyIsPostedBeforeThePopupShows)
{
    StoredAuth auth;
    auth.idToken = QStringLiteral("id-token-translate");
    auth.expiresAt = QDateTime::currentDateTimeUtc().addDays(1);
    auth.userId = QStringLiteral("u1");
    ASSERT_TRUE(Keychain::save(auth.encode()));

    AppDelegate delegate;
    delegate.popup()->setAppState(delegate.appState());
    bool shown = false;
    QObject::connect(delegate.popup(), &PopupController::shown, [&] { shown = true; });
    // The clean-up answers while the copy step waits for the program's copy.
    onLog = [](const QString &line) {
        if (line == QStringLiteral("[Selection] PRIMARY seçimi yok — kopyalama deneniyor"))
            QTimer::singleShot(0, [] {
                platform::ClipboardPaste::shared().paste(QStringLiteral("dikte metni"),
                                                         platform::ClipboardPaste::Then::pressReturn);
            });
    };

    delegate.handleHotkey();
    ASSERT_TRUE(waitUntil([&] { return shown; }, 8000)) << log();
    // The program got the copy's stroke, then the paste, then its Return
    // (which the popup, had it taken the keyboard first, would have taken).
    EXPECT_TRUE(waitUntil([&] { return printed == "ready\ncopied\ntext: Please dikte metni now\nreturn\n"; }))
        << printed.toStdString();
    EXPECT_FALSE(logs.contains(returnRefused)) << log();
    EXPECT_EQ(delegate.appState()->selectedText(), QStringLiteral("copy me"));
    EXPECT_TRUE(waitUntil([&] {
        return !delegate.appState()->translationLoading() && !delegate.appState()->chipsLoading();
    }));
}

// Signed out, the key shows the sign-in at once, without reading anything:
// a dictation pasted a moment before keeps its Return all the same (the popup
// taking the keyboard first would refuse it as one of our own windows).
TEST_F(TranslateHotkeyPasteTest, TheSignInShowsOnlyAfterAPastesReturn)
{
    AppDelegate delegate;
    delegate.popup()->setAppState(delegate.appState());
    bool shown = false;
    QObject::connect(delegate.popup(), &PopupController::shown, [&] { shown = true; });

    ASSERT_TRUE(platform::ClipboardPaste::shared().paste(QStringLiteral("dikte metni"),
                                                         platform::ClipboardPaste::Then::pressReturn));
    delegate.handleHotkey();
    ASSERT_TRUE(waitUntil([&] { return shown; }, 8000)) << log();
    EXPECT_TRUE(logs.contains(QStringLiteral("[Hotkey] oturum açık değil — giriş gösteriliyor")));
    EXPECT_TRUE(waitUntil([&] { return printed == "ready\ntext: Please dikte metni now\nreturn\n"; }))
        << printed.toStdString() << "\n"
        << log();
    EXPECT_FALSE(logs.contains(returnRefused)) << log();
}

// The popover's shortcut pressed just after a paste: the popover takes the
// keyboard only once the paste's Return is out.
TEST_F(TranslateHotkeyPasteTest, ThePopoverOpensOnlyAfterAPastesReturn)
{
    AppDelegate delegate;

    ASSERT_TRUE(platform::ClipboardPaste::shared().paste(QStringLiteral("dikte metni"),
                                                         platform::ClipboardPaste::Then::pressReturn));
    delegate.toggleMenubarPopover();
    ASSERT_TRUE(waitUntil([&] { return logs.contains(QStringLiteral("[Norvel] açılır pencere açıldı")); }, 8000))
        << log();
    EXPECT_TRUE(waitUntil([&] { return printed == "ready\ntext: Please dikte metni now\nreturn\n"; }))
        << printed.toStdString() << "\n"
        << log();
    EXPECT_FALSE(logs.contains(returnRefused)) << log();
}

// A dictation's Return into a program that does not read the paste (a
// viewer, a button) cannot come: it is no reason to hold the popover or the
// sign-in popup, and each opens once the program shows it is awake, long
// before the Return's own wait would end.
TEST_F(TranslateHotkeyPasteTest, ThePopoverDoesNotWaitForAReturnThatCannotCome)
{
    ManualClock clock;
    AppDelegate delegate;
    pasteIntoAViewer();
    delegate.toggleMenubarPopover();
    letAMomentPass(clock);
    EXPECT_TRUE(waitUntil([&] { return logs.contains(QStringLiteral("[Norvel] açılır pencere açıldı")); })) << log();
    expectNoReturn();
}

TEST_F(TranslateHotkeyPasteTest, TheSignInDoesNotWaitForAReturnThatCannotCome)
{
    ManualClock clock;
    AppDelegate delegate;
    delegate.popup()->setAppState(delegate.appState());
    bool shown = false;
    QObject::connect(delegate.popup(), &PopupController::shown, [&] { shown = true; });
    pasteIntoAViewer();
    delegate.handleHotkey();
    letAMomentPass(clock);
    EXPECT_TRUE(waitUntil([&] { return shown; })) << log();
    expectNoReturn();
}
