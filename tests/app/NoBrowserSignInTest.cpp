#include "app/MenuBarView.h"
#include "app/PopoverWindow.h"
#include "coachui/AgentView.h"
#include "platform/Log.h"
#include "shell/HotkeySettings.h"
#include "shell/UpdateController.h"
#include "translate/NorvelFloatingPanel.h"
#include "translate/PopupController.h"
#include "translate/PopupView.h"
#include "ui/SignInLinkNote.h"

#include "ui/PopoverTestBase.h"
#include "ui/TestCoach.h"

#include "support/TestUtil.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>

using namespace norvel;
using namespace norvel::test;

namespace {

QStringList &qtLines()
{
    static QStringList lines;
    return lines;
}

void captureQtLine(QtMsgType, const QMessageLogContext &, const QString &message)
{
    qtLines() << message;
}

// A minimal X11 desktop without a browser: neither xdg-open nor any browser
// Qt looks for is on the PATH, and no browser variable names one. The sign-in
// goes through the real desktop URL handler of the X11 platform.
class NoBrowserSignInTest : public PopoverTestBase
{
protected:
    void SetUp() override
    {
        PopoverTestBase::SetUp();
        ASSERT_TRUE(bin.isValid());
        for (const char *name : {"PATH", "BROWSER", "DEFAULT_BROWSER"})
            saved.append({name, qgetenv(name)});
        qputenv("PATH", bin.path().toLocal8Bit());
        qunsetenv("BROWSER");
        qunsetenv("DEFAULT_BROWSER");
        platform::Log::setSink([this](const QString &line) { logLines << line; });
        previousHandler = qInstallMessageHandler(captureQtLine);
        qtLines().clear();
    }

    void TearDown() override
    {
        qInstallMessageHandler(previousHandler);
        platform::Log::setSink(nullptr);
        for (const auto &[name, value] : saved)
            qputenv(name, value);
        PopoverTestBase::TearDown();
    }

    // Puts a browser on the PATH: an xdg-open that writes down what it opens.
    QString installBrowser()
    {
        const QString opened = bin.filePath(QStringLiteral("opened"));
        QFile script(bin.filePath(QStringLiteral("xdg-open")));
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // Builtins only: nothing else is on the PATH.
        script.write("#!/bin/sh\nprintf '%s' \"$1\" > \"" + opened.toLocal8Bit() + "\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return opened;
    }

    static void settle()
    {
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }

    QTemporaryDir bin;
    QList<std::pair<const char *, QByteArray>> saved;
    QtMessageHandler previousHandler = nullptr;
    QStringList logLines;
};

struct Place
{
    const char *name;
    QWidget *window;
    QAbstractButton *button;
    SignInLinkNote *note;
};

// The two popovers a signed-out user signs in from, not shown yet: one with
// the coach at its sign-in stage, one without a coach.
struct SignInPopovers
{
    static AgentController *coachAtSignIn(TestCoach &testCoach, AppState &appState)
    {
        AgentController *coach = testCoach.make();
        coach->setAuthManager(appState.authManager());
        TestCoach::setStage(*coach, AgentState::OnboardingStage::needsLogin);
        return coach;
    }
    AgentView *panel() const { return qobject_cast<AgentView *>(coachView->coachPanel()); }

    std::unique_ptr<AppState> appState{new AppState(static_cast<QObject *>(nullptr))};
    HotkeySettings hotkeys;
    UpdateController updater;
    TestCoach testCoach;
    std::unique_ptr<AgentController> coach{coachAtSignIn(testCoach, *appState)};
    MenuBarView *coachView = new MenuBarView(appState.get(), &hotkeys, coach.get(), [] {}, &updater);
    PopoverWindow coachPopover{coachView};
    MenuBarView *plainView = new MenuBarView(appState.get(), &hotkeys, nullptr, [] {}, &updater);
    PopoverWindow plainPopover{plainView};
};

} // namespace

// Each browser sign-in button, clicked without a browser, says so where it
// was clicked and gives the page's address to copy; the address reaches no
// log line, Qt's own complaint included. Once a browser is there, the same
// click hands it the page and the note goes.
TEST_F(NoBrowserSignInTest, EachSignInButtonOffersTheLinkWhenNoBrowserOpens)
{
    SignInPopovers popovers;
    AppState *appState = popovers.appState.get();
    ASSERT_FALSE(appState->authManager()->isAuthenticated());
    const QRect anchor(100, 0, 24, 24);
    popovers.coachPopover.showAt(anchor);
    AgentView *panel = popovers.panel();
    ASSERT_NE(panel, nullptr);
    popovers.plainPopover.showAt(anchor);

    // The translation popup's gate.
    PopupController popup;
    popup.setAppState(appState);
    popup.show(QPointF(300, 300), std::nullopt);
    settle();
    ASSERT_NE(popup.view(), nullptr);

    const Place places[] = {
        {"coach panel", &popovers.coachPopover, panel->signInButton(), panel->signInNote()},
        {"popover without a coach", &popovers.plainPopover,
         popovers.plainView->findChild<QPushButton *>(QStringLiteral("signInButton")),
         popovers.plainView->signInNote()},
        {"popup", popup.panel(), popup.view()->findChild<QAbstractButton *>(QStringLiteral("signInButton")),
         popup.view()->findChild<SignInLinkNote *>()},
    };
    for (const Place &place : places) {
        SCOPED_TRACE(place.name);
        ASSERT_NE(place.button, nullptr);
        ASSERT_NE(place.note, nullptr);
        EXPECT_FALSE(place.note->isVisibleTo(place.window));

        place.button->click();
        settle();
        ASSERT_TRUE(place.note->isVisibleTo(place.window));
        EXPECT_EQ(place.note->message()->text(),
                  QStringLiteral("Tarayıcı açılamadı. Bu bağlantıyı kopyalayıp bir tarayıcıda aç; giriş yapınca "
                                 "otomatik geri döneceksin."));
        const QString link = place.note->linkField()->text();
        const QUrl page(link, QUrl::StrictMode);
        EXPECT_TRUE(page.isValid());
        EXPECT_TRUE(page.path().endsWith(QLatin1String("/extension-auth"))) << link.toStdString();
        EXPECT_TRUE(place.note->linkField()->isReadOnly());
        place.note->copyButton()->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
        EXPECT_EQ(place.note->copyButton()->text(), QStringLiteral("Kopyalandı"));
        // The sign-in still waits for the page's callback.
        EXPECT_TRUE(appState->authManager()->isSignInPending());

        // The place grew to hold the note whole.
        EXPECT_LE(place.note->mapTo(place.window, QPoint(0, place.note->height())).y(), place.window->height());
    }
    EXPECT_EQ(popovers.coachPopover.height(), popovers.coachView->heightForWidth(PopoverWindow::popoverWidth));
    EXPECT_EQ(popovers.plainPopover.height(), popovers.plainView->heightForWidth(PopoverWindow::popoverWidth));

    EXPECT_TRUE(logLines.contains(QStringLiteral("[Norvel] oturum açma sayfası için tarayıcı açılamadı")));
    for (const QString &line : logLines + qtLines())
        EXPECT_FALSE(line.contains(QLatin1String("extension-auth"))) << line.toStdString();

    // A browser: the same buttons hand it the page, and the note goes.
    const QString opened = installBrowser();
    for (const Place &place : places) {
        SCOPED_TRACE(place.name);
        QFile::remove(opened);
        place.button->click();
        settle();
        EXPECT_FALSE(place.note->isVisibleTo(place.window));
        const auto openedPage = [&] {
            QFile file(opened);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        EXPECT_TRUE(waitUntil([&] { return openedPage().contains("/extension-auth"); })) << openedPage().data();
    }
}

namespace {

// A desktop whose browser is broken: xdg-open is there and the desktop's
// default browser entry names a program that fails. Qt's URL handler counts
// the page as opened once xdg-open has started, whatever xdg-open then
// does. The broken program is also the only browser xdg-open falls back on.
class BrokenBrowserSignInTest : public PopoverTestBase
{
protected:
    void SetUp() override
    {
        PopoverTestBase::SetUp();
        ASSERT_TRUE(folder.isValid());
        for (const char *name : {"BROWSER", "DEFAULT_BROWSER", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP",
                                 "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
            saved.append({name, qgetenv(name)});
        for (const char *name : {"DEFAULT_BROWSER", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
                                 "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
            qunsetenv(name);

        const QString browser = folder.filePath(QStringLiteral("browser"));
        QFile script(browser);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >>'" + record().toLocal8Bit() + "'\nexit 1\n");
        script.close();
        ASSERT_TRUE(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
        qputenv("BROWSER", browser.toLocal8Bit());

        const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
        ASSERT_TRUE(QDir().mkpath(apps));
        QFile entry(apps + QStringLiteral("/broken-browser.desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Browser\nExec=" + browser.toLocal8Bit() +
                    " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        entry.close();
        QProcess xdgMime;
        xdgMime.start(QStringLiteral("xdg-mime"),
                      {QStringLiteral("default"), QStringLiteral("broken-browser.desktop"),
                       QStringLiteral("x-scheme-handler/http"), QStringLiteral("x-scheme-handler/https")});
        ASSERT_TRUE(xdgMime.waitForFinished(30000));
        ASSERT_EQ(xdgMime.exitCode(), 0) << xdgMime.readAll().toStdString();
    }

    void TearDown() override
    {
        for (const auto &[name, value] : saved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
        PopoverTestBase::TearDown();
    }

    QString record() const { return folder.filePath(QStringLiteral("record")); }

    // How often the broken browser was handed the sign-in page.
    int pageAttempts() const
    {
        QFile file(record());
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count("/extension-auth")) : 0;
    }

    QTemporaryDir folder;
    QList<std::pair<const char *, QByteArray>> saved;
};

} // namespace

// The sign-in button hands the page to xdg-open, and the popover closes (as
// the tray program closes it once a browser took the page). The browser
// fails. While the sign-in waits for its callback, the popover offers the
// page to copy when it opens again.
TEST_F(BrokenBrowserSignInTest, APendingSignInOffersItsLinkWhenThePopoverOpensAgain)
{
    SignInPopovers popovers;
    AppState *appState = popovers.appState.get();
    ASSERT_FALSE(appState->authManager()->isAuthenticated());
    const QRect anchor(100, 0, 24, 24);
    AgentView *panel = popovers.panel();
    ASSERT_NE(panel, nullptr);

    struct Place
    {
        const char *name;
        PopoverWindow *popover;
        MenuBarView *view;
        QAbstractButton *button;
        SignInLinkNote *note;
    };
    const Place places[] = {
        {"coach panel", &popovers.coachPopover, popovers.coachView, panel->signInButton(), panel->signInNote()},
        {"popover without a coach", &popovers.plainPopover, popovers.plainView,
         popovers.plainView->findChild<QPushButton *>(QStringLiteral("signInButton")),
         popovers.plainView->signInNote()},
    };
    for (const Place &place : places) {
        SCOPED_TRACE(place.name);
        ASSERT_NE(place.button, nullptr);
        ASSERT_NE(place.note, nullptr);
        place.popover->showAt(anchor);
        const int attempts = pageAttempts();
        place.button->click();
        EXPECT_FALSE(place.note->isVisibleTo(place.popover));
        ASSERT_TRUE(waitUntil([&] { return pageAttempts() > attempts; }, 30000));
        EXPECT_TRUE(appState->authManager()->isSignInPending());
        place.popover->hide();

        place.popover->showAt(anchor);
        ASSERT_TRUE(place.note->isVisibleTo(place.popover));
        EXPECT_EQ(place.note->message()->text(),
                  QStringLiteral("Giriş sayfası tarayıcıda açılmadıysa bu bağlantıyı kopyalayıp bir tarayıcıda aç; "
                                 "giriş yapınca otomatik geri döneceksin."));
        const QString link = place.note->linkField()->text();
        EXPECT_TRUE(QUrl(link, QUrl::StrictMode).path().endsWith(QLatin1String("/extension-auth")))
            << link.toStdString();
        place.note->copyButton()->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
        // The popover grew to hold the note whole.
        EXPECT_LE(place.note->mapTo(place.popover, QPoint(0, place.note->height())).y(), place.popover->height());
        EXPECT_EQ(place.popover->height(), place.view->heightForWidth(PopoverWindow::popoverWidth));
        place.popover->hide();
    }

    // Signed in by the page's callback (the coach moves on to its next
    // stage), the popover offers it no more.
    signIn(appState->authManager());
    TestCoach::setStage(*popovers.coach, AgentState::OnboardingStage::needsPermissions);
    for (const Place &place : places) {
        SCOPED_TRACE(place.name);
        place.popover->showAt(anchor);
        EXPECT_FALSE(place.note->isVisibleTo(place.popover));
        place.popover->hide();
    }
}
