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
#include "support/ManualClock.h"
#include "support/TestUtil.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>


#include <gtest/gtest.h>

using namespace norvel;
using namespace norvel::test;

namespace {

const QString returnRefused = QStringLiteral("[Norvel] Return: klavye Norvel'in kendi penceresinde — gönderilmedi");

class TranslateHotkeyPasteTest : public SelectionProgramTest
{
protected:
    // The program takes the first paste's stroke but is too stalled to read
    // the text: the second waits for that read.
    // The second is asked once the program has read the first: it waits for
    // the settle after that read.
    void pasteTwiceWhileTheProgramSettles()
    {
        ASSERT_TRUE(platform::ClipboardPaste::shared().paste(QStringLiteral("bir ")));
        ASSERT_TRUE(waitUntil([&] { return printed.contains("text: Please bir  now\n"); })) << printed.toStdString();
        ASSERT_TRUE(platform::ClipboardPaste::shared().paste(QStringLiteral("iki")));
    }
    void expectTheSecondLeftOnTheClipboard(ManualClock &clock)
    {
        clock.advance(platform::X11ClipboardPaste::readWaitLimit);
        EXPECT_TRUE(waitUntil([&] { return logs.contains(QStringLiteral(
                                            "[Norvel] yapıştırma: klavye Norvel'in kendi penceresinde — tuş "
                                            "gönderilmedi, metin panoda")); }))
            << printed.toStdString() << log();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("iki"));
    }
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

// A dictation waiting for the settle after the program read the one before
// (the clock stands still here, so the wait cannot end) is no reason to hold
// the popover or the sign-in popup: each opens at once, and the paste, once
// it falls due, is not posted into it but left on the clipboard.
TEST_F(TranslateHotkeyPasteTest, ThePopoverDoesNotWaitForAPasteWaitingForARead)
{
    ManualClock clock;
    AppDelegate delegate;
    pasteTwiceWhileTheProgramSettles();
    delegate.toggleMenubarPopover();
    EXPECT_TRUE(waitUntil([&] { return logs.contains(QStringLiteral("[Norvel] açılır pencere açıldı")); })) << log();
    expectTheSecondLeftOnTheClipboard(clock);
}

TEST_F(TranslateHotkeyPasteTest, TheSignInDoesNotWaitForAPasteWaitingForARead)
{
    ManualClock clock;
    AppDelegate delegate;
    delegate.popup()->setAppState(delegate.appState());
    bool shown = false;
    QObject::connect(delegate.popup(), &PopupController::shown, [&] { shown = true; });
    pasteTwiceWhileTheProgramSettles();
    delegate.handleHotkey();
    EXPECT_TRUE(waitUntil([&] { return shown; })) << log();
    // The stroke goes where the X server has the keyboard, and the window
    // manager gives it to the popup a moment after it shows: on a busy
    // machine, after the paste would have fallen due.
    ASSERT_TRUE(waitUntil([&] {
        const QWidget *panel = delegate.popup()->panel();
        return panel && QGuiApplication::focusWindow() == panel->windowHandle();
    })) << log();
    expectTheSecondLeftOnTheClipboard(clock);
}
