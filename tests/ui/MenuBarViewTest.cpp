#include "app/MenuBarItem.h"
#include "app/MenuBarView.h"
#include "app/PopoverWindow.h"
#include "shell/HotkeySettings.h"
#include "shell/UpdateController.h"
#include "ui/Divider.h"
#include "ui/KeyCapLabel.h"
#include "ui/NorvelTheme.h"

#include "PopoverTestBase.h"
#include "TestCoach.h"

#include "support/ManualClock.h"
#include "support/TestUtil.h"

#include <QEnterEvent>
#include <QLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimeZone>

#include <memory>

using namespace norvel;
using namespace norvel::test;

namespace {

class MenuBarViewTest : public PopoverTestBase
{
protected:
    void build(Session session, bool coachPresent, bool coachReady = false)
    {
        storeSession(session);
        appState.reset(makeAppState());
        if (coachPresent) {
            coach.reset(testCoach.make());
            TestCoach::setStage(*coach, coachReady ? AgentState::OnboardingStage::ready
                                                   : AgentState::OnboardingStage::needsModel);
        }
        view = std::make_unique<MenuBarView>(appState.get(), &hotkeys, coach.get(),
                                             [this] { ++settingsOpened; }, &updater);
        view->openUrl = [this](const QUrl &url) {
            opened << url;
            return true;
        };
        view->quit = [this] { ++quitCalls; };
    }

    QPushButton *signInButton() const { return view->findChild<QPushButton *>(QStringLiteral("signInButton")); }

    std::unique_ptr<AppState> appState;
    HotkeySettings hotkeys;
    UpdateController updater;
    TestCoach testCoach;
    std::unique_ptr<AgentController> coach;
    std::unique_ptr<MenuBarView> view;
    int settingsOpened = 0;
    int quitCalls = 0;
};

const QString library = QStringLiteral("Kütüphaneye git");
const QString prefs = QStringLiteral("Tercihler…");
const QString updates = QStringLiteral("Güncellemeleri denetle…");
const QString signOut = QStringLiteral("Oturumu kapat");
const QString quitLabel = QStringLiteral("Norvel'dan çık");
const QString bubble = QStringLiteral("Bubble'ı göster");

} // namespace

TEST_F(MenuBarViewTest, RowsAndHeaderFollowSessionAndCoachStage)
{
    using S = Session;
    const struct
    {
        S session;
        bool coachReady;
        QString account;
        bool translateRow;
        QStringList menu;
    } table[] = {
        {S::None, false, QStringLiteral("Giriş yapılmadı"), false, {library, prefs, updates, quitLabel}},
        {S::Fresh, false, QStringLiteral("ayse@example.com"), false, {library, prefs, updates, signOut, quitLabel}},
        {S::Fresh, true, QStringLiteral("ayse@example.com"), true, {bubble, library, prefs, updates, signOut, quitLabel}},
        // An expired token still shows whose it was, but offers no sign-out.
        {S::Expired, false, QStringLiteral("ayse@example.com"), false, {library, prefs, updates, quitLabel}},
        {S::FreshNoEmail, false, QStringLiteral("Giriş yapılmadı"), false, {library, prefs, updates, signOut, quitLabel}},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.account.toStdString() + (row.coachReady ? " ready" : " not ready"));
        Keychain::resetForTesting();
        Keychain::remove();
        build(row.session, true, row.coachReady);
        EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("Norvel"));
        EXPECT_EQ(view->accountLabel()->text(), row.account);
        EXPECT_EQ(view->accountLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(!view->translateRow()->isHidden(), row.translateRow);
        EXPECT_EQ(view->visibleMenuLabels(), row.menu);
    }
}

TEST_F(MenuBarViewTest, SignedOutWithoutCoachOffersBrowserSignIn)
{
    build(Session::None, false);
    EXPECT_TRUE(view->translateRow()->isHidden());
    EXPECT_EQ(view->visibleMenuLabels(), (QStringList{library, prefs, updates, quitLabel}));
    ASSERT_NE(signInButton(), nullptr);
    EXPECT_EQ(signInButton()->text(), QStringLiteral("Tarayıcıdan giriş yap"));
    EXPECT_FALSE(view->coachPanel()->isHidden());

    test::ScopedEnv web("NORVEL_WEB_BASE", QByteArray("http://127.0.0.1:9"));
    signInButton()->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().path(), QStringLiteral("/extension-auth"));
    EXPECT_TRUE(appState->authManager()->isSignInPending());
}

TEST_F(MenuBarViewTest, SignOutSwitchesHeaderAndHidesRow)
{
    build(Session::Fresh, false);
    ASSERT_FALSE(view->signOutItem()->isHidden());
    EXPECT_TRUE(view->coachPanel()->isHidden());
    view->signOutItem()->click();
    EXPECT_EQ(view->accountLabel()->text(), QStringLiteral("Giriş yapılmadı"));
    EXPECT_TRUE(view->signOutItem()->isHidden());
    EXPECT_FALSE(Keychain::load().has_value());
    EXPECT_FALSE(view->coachPanel()->isHidden()); // sign-in offered again
}

TEST_F(MenuBarViewTest, KeyCapFollowsTheTranslateShortcut)
{
    build(Session::Fresh, true, true);
    EXPECT_EQ(view->keyCap()->text(), hotkeys.config().displayString());
    hotkeys.update(HotkeyConfig{15, 0x1000 | 0x200, QStringLiteral("R")});
    EXPECT_EQ(view->keyCap()->text(), QStringLiteral("Ctrl+Shift+R"));
    hotkeys.update(HotkeySettings::defaultConfig());
}

TEST_F(MenuBarViewTest, UpdateRowEnablesWhenACheckIsPossible)
{
    build(Session::None, false);
    EXPECT_FALSE(view->updatesItem()->isEnabled());
    int checks = 0;
    QObject::connect(&updater, &UpdateController::checkRequested, [&checks] { ++checks; });
    updater.setCanCheckForUpdates(true);
    EXPECT_TRUE(view->updatesItem()->isEnabled());
    view->updatesItem()->click();
    EXPECT_EQ(checks, 1);
}

TEST_F(MenuBarViewTest, LibrarySettingsAndQuitRows)
{
    build(Session::None, false);
    {
        test::ScopedEnv web("NORVEL_WEB_BASE", QByteArray("http://127.0.0.1:9/"));
        view->libraryItem()->click();
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(opened.first().toString(), QStringLiteral("http://127.0.0.1:9/words"));
    }
    {
        // No usable origin: nothing is opened.
        test::ScopedEnv web("NORVEL_WEB_BASE", QByteArray("not a url"));
        view->libraryItem()->click();
        EXPECT_EQ(opened.size(), 1);
    }
    view->settingsItem()->click();
    EXPECT_EQ(settingsOpened, 1);
    view->quitItem()->click();
    EXPECT_EQ(quitCalls, 1);
}

TEST_F(MenuBarViewTest, BubbleRowLabelStateAndToggle)
{
    ManualClock clock;
    const QDateTime now(QDate(2026, 3, 2), QTime(14, 0), Qt::LocalTime);
    clock.setWallEpoch(now.toUTC());
    build(Session::Fresh, true, true);

    AgentState &state = *coach->state();
    const QString hiddenKey = QStringLiteral("norvel.agent.hudHidden");

    // Snoozed until 14:30: off, with the end time; pressing shows it again.
    state.setHudSnoozedUntil(now.addSecs(30 * 60).toUTC());
    EXPECT_EQ(view->bubbleItem()->text(), QStringLiteral("Bubble'ı göster (14:30'e kadar gizli)"));
    EXPECT_FALSE(view->bubbleItem()->isOn());
    view->bubbleItem()->click();
    EXPECT_EQ(platform::Preferences::standard().boolValue(hiddenKey), false);
    EXPECT_EQ(state.hudSnoozedUntil(), std::nullopt);
    EXPECT_EQ(view->bubbleItem()->text(), bubble);
    EXPECT_TRUE(view->bubbleItem()->isOn());

    // Shown: pressing hides it for good.
    view->bubbleItem()->click();
    EXPECT_EQ(platform::Preferences::standard().boolValue(hiddenKey), true);
    EXPECT_TRUE(state.hudHidden());
    EXPECT_FALSE(view->bubbleItem()->isOn());
    EXPECT_EQ(view->bubbleItem()->text(), bubble);

    // Snooze over: on again without any press.
    state.setHudHidden(false);
    state.setHudSnoozedUntil(now.addSecs(30 * 60).toUTC());
    EXPECT_FALSE(view->bubbleItem()->isOn());
    clock.advanceMs(31 * 60 * 1000);
    view->refresh();
    EXPECT_TRUE(view->bubbleItem()->isOn());
    EXPECT_EQ(view->bubbleItem()->text(), bubble);
}

TEST_F(MenuBarViewTest, CoachRowsFollowTheOnboardingStage)
{
    using Stage = AgentState::OnboardingStage;
    build(Session::Fresh, true, false);
    for (Stage stage : {Stage::needsLogin, Stage::needsPermissions, Stage::needsModel, Stage::loadingModel,
                        Stage::ready, Stage::loadingModel}) {
        SCOPED_TRACE(onboardingStageName(stage).toStdString());
        TestCoach::setStage(*coach, stage);
        ASSERT_EQ(coach->state()->onboardingStage(), stage);
        const bool ready = stage == Stage::ready;
        EXPECT_EQ(!view->translateRow()->isHidden(), ready);
        EXPECT_EQ(view->visibleMenuLabels().contains(bubble), ready);
    }
}

TEST_F(MenuBarViewTest, HoverFillsTheRow)
{
    build(Session::None, false);
    MenuBarItem *row = view->libraryItem();
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(row, &enter);
    EXPECT_TRUE(row->isHovering());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(row, &leave);
    EXPECT_FALSE(row->isHovering());
}

TEST_F(MenuBarViewTest, EmailIsShownAsPlainText)
{
    storeSession(Session::Fresh, QStringLiteral("<b>x</b>@example.com"));
    build(Session::None, false);
    EXPECT_EQ(view->accountLabel()->text(), QStringLiteral("<b>x</b>@example.com"));
    EXPECT_EQ(view->accountLabel()->textFormat(), Qt::PlainText);
}

TEST_F(MenuBarViewTest, NoTwoDividersFollowEachOther)
{
    const struct
    {
        Session session;
        bool coachPresent;
    } table[] = {{Session::None, false}, {Session::Fresh, false}, {Session::None, true}, {Session::Fresh, true}};
    for (const auto &row : table) {
        SCOPED_TRACE(int(row.session) * 10 + int(row.coachPresent));
        Keychain::resetForTesting();
        Keychain::remove();
        build(row.session, row.coachPresent, true);
        // The visible parts from top to bottom; a divider must never follow another.
        bool previousWasDivider = false;
        int dividers = 0;
        for (int i = 0; i < view->layout()->count(); ++i) {
            QWidget *w = view->layout()->itemAt(i)->widget();
            if (!w || w->isHidden())
                continue;
            const bool isDivider = qobject_cast<Divider *>(w) != nullptr;
            EXPECT_FALSE(isDivider && previousWasDivider) << "at layout item " << i;
            previousWasDivider = isDivider;
            dividers += isDivider;
        }
        EXPECT_GE(dividers, 1);
    }
}

TEST_F(MenuBarViewTest, AccountTextIsReadable)
{
    for (Session session : {Session::None, Session::Fresh}) {
        SCOPED_TRACE(int(session));
        Keychain::resetForTesting();
        Keychain::remove();
        build(session, false);
        const QColor shown = view->accountLabel()->palette().color(QPalette::WindowText);
        EXPECT_EQ(shown.alpha(), 255);
        EXPECT_GE(NorvelTheme::contrastRatio(shown, NorvelTheme::bg()), 4.5)
            << shown.name().toStdString() << " on " << NorvelTheme::bg().name().toStdString();
    }
}

TEST_F(MenuBarViewTest, FocusRingOnlyWhenOpenedByKeyboardAndSignOutDoesNotLandOnQuit)
{
    storeSession(Session::Fresh);
    appState.reset(makeAppState());
    auto *content = new MenuBarView(appState.get(), &hotkeys, nullptr, [] {}, &updater);
    content->quit = [this] { ++quitCalls; };
    PopoverWindow popover(content);

    // Signed in without a coach, the library row is the first control.
    for (bool byKeyboard : {false, true, false}) {
        SCOPED_TRACE(byKeyboard ? "by keyboard" : "by mouse");
        popover.showAt(QRect(100, 100, 1, 1), byKeyboard);
        ASSERT_TRUE(waitUntil([&] { return content->libraryItem()->hasFocus(); }));
        EXPECT_EQ(content->libraryItem()->isFocusRingShown(), byKeyboard);
        popover.hide();
    }

    // Tabbed down to "Oturumu kapat" and pressed: the focus starts again at
    // the top (the sign-in button), not on the quit row below.
    popover.showAt(QRect(100, 100, 1, 1), false);
    ASSERT_TRUE(waitUntil([&] { return content->libraryItem()->hasFocus(); }));
    content->signOutItem()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(content->signOutItem()->isFocusRingShown());
    content->signOutItem()->click();
    EXPECT_TRUE(content->signOutItem()->isHidden());
    EXPECT_FALSE(content->quitItem()->hasFocus());
    auto *signIn = content->findChild<QPushButton *>(QStringLiteral("signInButton"));
    ASSERT_NE(signIn, nullptr);
    EXPECT_TRUE(signIn->hasFocus());
    EXPECT_EQ(quitCalls, 0);
}

// Signed out, the sign-in button is the first control: its focus ring too is
// drawn only for an opening by keyboard, the second time as the first.
TEST_F(MenuBarViewTest, SignInFocusRingOnlyWhenOpenedByKeyboardAtEveryOpening)
{
    storeSession(Session::None);
    appState.reset(makeAppState());
    auto *content = new MenuBarView(appState.get(), &hotkeys, nullptr, [] {}, &updater);
    PopoverWindow popover(content);
    auto *signIn = content->findChild<QPushButton *>(QStringLiteral("signInButton"));
    ASSERT_NE(signIn, nullptr);
    for (bool byKeyboard : {true, true, false, true}) {
        SCOPED_TRACE(byKeyboard ? "by keyboard" : "by mouse");
        popover.showAt(QRect(100, 100, 1, 1), byKeyboard);
        ASSERT_TRUE(waitUntil([&] { return signIn->hasFocus(); }));
        EXPECT_EQ(popover.testAttribute(Qt::WA_KeyboardFocusChange), byKeyboard);
        popover.hide();
    }
}
