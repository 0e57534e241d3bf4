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

} // namespace

// Each browser sign-in button, clicked without a browser, says so where it
// was clicked and gives the page's address to copy; the address reaches no
// log line, Qt's own complaint included. Once a browser is there, the same
// click hands it the page and the note goes.
TEST_F(NoBrowserSignInTest, EachSignInButtonOffersTheLinkWhenNoBrowserOpens)
{
    auto *appState = new AppState(static_cast<QObject *>(nullptr));
    std::unique_ptr<AppState> owner(appState);
    ASSERT_FALSE(appState->authManager()->isAuthenticated());
    HotkeySettings hotkeys;
    UpdateController updater;
    const QRect anchor(100, 0, 24, 24);

    // The popover's coach panel at its sign-in stage.
    TestCoach testCoach;
    std::unique_ptr<AgentController> coach(testCoach.make());
    coach->setAuthManager(appState->authManager());
    TestCoach::setStage(*coach, AgentState::OnboardingStage::needsLogin);
    auto *coachView = new MenuBarView(appState, &hotkeys, coach.get(), [] {}, &updater);
    PopoverWindow coachPopover(coachView);
    coachPopover.showAt(anchor);
    auto *panel = qobject_cast<AgentView *>(coachView->coachPanel());
    ASSERT_NE(panel, nullptr);

    // The popover without a coach.
    auto *plainView = new MenuBarView(appState, &hotkeys, nullptr, [] {}, &updater);
    PopoverWindow plainPopover(plainView);
    plainPopover.showAt(anchor);

    // The translation popup's gate.
    PopupController popup;
    popup.setAppState(appState);
    popup.show(QPointF(300, 300), std::nullopt);
    settle();
    ASSERT_NE(popup.view(), nullptr);

    const Place places[] = {
        {"coach panel", &coachPopover, panel->signInButton(), panel->signInNote()},
        {"popover without a coach", &plainPopover,
         plainView->findChild<QPushButton *>(QStringLiteral("signInButton")), plainView->signInNote()},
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
    EXPECT_EQ(coachPopover.height(), coachView->heightForWidth(PopoverWindow::popoverWidth));
    EXPECT_EQ(plainPopover.height(), plainView->heightForWidth(PopoverWindow::popoverWidth));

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
