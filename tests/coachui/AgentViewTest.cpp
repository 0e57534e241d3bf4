/*
 * Tests AgentView, the onboarding panel that CoachPanelFixture builds on a real AgentController.
 * Each test arranges the controller's AgentState, builds the view with makeView, and checks which
 * of the five stage pages is visible and what the sign-in, permission and loading controls show or
 * do. The view follows state changes made after it is built, so one view can be driven through a
 * table of rows. Clicks reach the real controller, and the fixture records their effects in
 * opened, panes and audio.
 */
#include "CoachPanelFixture.h"

#include "coachui/ModelChooser.h"
#include "coachui/ModelLoadingView.h"
#include "coachui/ModelMenu.h"
#include "coachui/PanelIconLabel.h"
#include "coachui/PermissionItem.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

using namespace norvel;
using namespace norvel::test;

namespace {

using Stage = AgentState::OnboardingStage;

class AgentViewTest : public CoachPanelFixture
{
protected:
    // Which of the five pages are shown.
    QList<bool> pagesShown() const
    {
        // The order must match the Stage values, because EachStageShowsExactlyItsOwnPage marks the
        // page at index int(stage) as the only one expected visible.
        return {!view->loginGate()->isHidden(), !view->permissionStage()->isHidden(),
                !view->modelChooser()->isHidden(), !view->loadingStage()->isHidden(),
                !view->readyStage()->isHidden()};
    }
};

TEST_F(AgentViewTest, EachStageShowsExactlyItsOwnPage)
{
    // Each row gives the inputs that decide the stage and the one stage expected from them; the
    // two signed-out rows show that needsLogin wins whatever else is set.
    const struct
    {
        const char *name;
        bool signedIn;
        MicPermission mic;
        bool accessibility;
        bool modelChosen;
        std::optional<QString> modelStatus;
        Stage stage;
    } table[] = {
        // Signed out: only the sign-in, whatever else is in place.
        {"signed out", false, MicPermission::granted, true, true, std::nullopt, Stage::needsLogin},
        {"signed out, nothing else", false, MicPermission::denied, false, false, QStringLiteral("x"), Stage::needsLogin},
        {"microphone missing", true, MicPermission::unknown, true, true, std::nullopt, Stage::needsPermissions},
        {"accessibility missing", true, MicPermission::granted, false, true, std::nullopt, Stage::needsPermissions},
        {"no model", true, MicPermission::granted, true, false, QStringLiteral("x"), Stage::needsModel},
        {"model loading", true, MicPermission::granted, true, true, QStringLiteral("Konuşma modeli yükleniyor… (1/2)"),
         Stage::loadingModel},
        {"ready", true, MicPermission::granted, true, true, std::nullopt, Stage::ready},
    };
    // The view is built once, before any row, so every row after the first checks that the view
    // follows state changes rather than only its initial state.
    makeView();
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        // The chosen model lives in the preferences, not in AgentState, so clearing the key is how
        // a row gets "no model".
        if (row.modelChosen)
            chooseModel(0);
        else
            platform::Preferences::standard().remove(QStringLiteral("norvel.whisper.model"));
        state().setIsAuthorized(row.signedIn);
        state().setMicPermission(row.mic);
        state().setHasAccessibility(row.accessibility);
        state().setModelStatus(row.modelStatus);
        // &row - table is the row's index (0 for the first row, 6 for "ready"), so each row sets a
        // stamp that differs from the previous row's.
        state().setModelStorageStamp(QDateTime::currentDateTimeUtc().addSecs(&row - table));
        EXPECT_EQ(view->shownStage(), row.stage);
        QList<bool> expected(5, false);
        // The stage value doubles as the index of its page in pagesShown.
        expected[int(row.stage)] = true;
        EXPECT_EQ(pagesShown(), expected);
    }
}

TEST_F(AgentViewTest, LoadingStageShowsTheStatusProgressAndNote)
{
    chooseModel(0);
    state().setIsAuthorized(true);
    state().setMicPermission(MicPermission::granted);
    state().setHasAccessibility(true);
    state().setModelStatus(QStringLiteral("Konuşma modeli indiriliyor… (1/2)"));
    state().setModelProgress(0.5);
    // Here the state is arranged before makeView, so the loading page is checked as first built.
    makeView();
    ASSERT_EQ(view->shownStage(), Stage::loadingModel);
    ModelLoadingView *loading = view->modelLoadingView();
    EXPECT_EQ(loading->statusLabel()->text(), QStringLiteral("Konuşma modeli indiriliyor… (1/2)"));
    // A progress of 0.5 is shown as the whole percentage "50%".
    EXPECT_EQ(loading->percentLabel()->text(), QStringLiteral("50%"));
    EXPECT_EQ(loading->noteLabel()->text(),
              QStringLiteral("Dengeli — large-v3 (sıkıştırılmış) modeli (~0.9 GB) indiriliyor. İndirme tek seferlik."));
    // The menu for a failed load stays hidden while a load is under way.
    EXPECT_TRUE(view->failedLoadMenu()->isHidden());
}

TEST_F(AgentViewTest, SignInButtonOpensTheBrowserWhileTheServiceExists)
{
    makeView();
    // A fresh fixture is not authorised, so the view opens on the sign-in page.
    ASSERT_EQ(view->shownStage(), Stage::needsLogin);
    EXPECT_EQ(view->signInButton()->text(), QStringLiteral("Tarayıcıdan giriş yap"));
    view->signInButton()->click();
    // The fixture's AuthManager appends each URL it is asked to open to opened and launches
    // nothing.
    ASSERT_EQ(opened.size(), 1);
    // Only the path is checked; the host is the fixture's local base address.
    EXPECT_EQ(opened.first().path(), QStringLiteral("/extension-auth"));

    // The controller no longer holds a sign-in service: the tap does nothing.
    controller->setAuthManager(nullptr);
    view->signInButton()->click();
    // Still one URL: without an AuthManager the second click opens nothing.
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(AgentViewTest, PermissionRowsFollowBothPermissions)
{
    chooseModel(0);
    state().setIsAuthorized(true);
    makeView();
    // A granted row's icon is this green; a missing one uses the palette's Highlight colour.
    const QColor green(0x34, 0xC7, 0x59);
    const QColor accent = QApplication::palette().color(QPalette::Highlight);
    const struct
    {
        MicPermission mic;
        bool accessibility;
        bool micGranted;
        // The settings buttons expected visible, in mic-then-accessibility order. The microphone's
        // appears only when it is denied, not when unknown; the accessibility one whenever trust
        // is missing.
        QStringList settingsButtons;
    } table[] = {
        {MicPermission::unknown, false, false, {QStringLiteral("Erişilebilirlik ayarları")}},
        {MicPermission::denied, false, false,
         {QStringLiteral("Mikrofon ayarları"), QStringLiteral("Erişilebilirlik ayarları")}},
        {MicPermission::granted, false, true, {QStringLiteral("Erişilebilirlik ayarları")}},
        {MicPermission::denied, true, false, {QStringLiteral("Mikrofon ayarları")}},
        {MicPermission::unknown, true, false, {}},
    };
    for (const auto &row : table) {
        // Encodes the row as mic * 10 + accessibility, so rows with the same mic value differ in
        // the last digit.
        SCOPED_TRACE(int(row.mic) * 10 + int(row.accessibility));
        state().setMicPermission(row.mic);
        state().setHasAccessibility(row.accessibility);
        // Signed in with a model chosen, and with at least one permission missing in every row,
        // the panel must stay on the permissions page.
        ASSERT_EQ(view->shownStage(), Stage::needsPermissions);

        const struct
        {
            PermissionItem *item;
            bool granted;
            QString icon;
        } items[] = {{view->micItem(), row.micGranted, QStringLiteral("mic.fill")},
                     {view->accessibilityItem(), row.accessibility, QStringLiteral("accessibility")}};
        for (const auto &it : items) {
            EXPECT_EQ(it.item->icon()->iconName(), it.icon);
            EXPECT_EQ(it.item->icon()->iconColor(), it.granted ? green : accent);
            EXPECT_EQ(it.item->checkMark()->isHidden(), !it.granted);
            EXPECT_EQ(it.item->checkMark()->iconName(), QStringLiteral("checkmark.circle.fill"));
            EXPECT_EQ(it.item->grantButton()->isHidden(), it.granted);
            EXPECT_EQ(it.item->grantButton()->text(), QStringLiteral("İzin ver"));
        }

        QStringList shown;
        // isVisibleTo(view) asks whether the button would show whenever the view does, which is
        // independent of the top-level window's own state.
        for (QPushButton *b : {view->micSettingsButton(), view->accessibilitySettingsButton()})
            if (b->isVisibleTo(view.get()))
                shown << b->text();
        EXPECT_EQ(shown, row.settingsButtons);
    }
    // Titles and details are fixed whatever the permission state.
    EXPECT_EQ(view->micItem()->titleLabel()->text(), QStringLiteral("Mikrofon"));
    EXPECT_EQ(view->micItem()->detailLabel()->text(), QStringLiteral("Konuşmanı dinleyip metne çevirmek için."));
    EXPECT_EQ(view->accessibilityItem()->titleLabel()->text(), QStringLiteral("Erişilebilirlik"));
    EXPECT_EQ(view->accessibilityItem()->detailLabel()->text(),
              QStringLiteral("Kısayollar ve tanınan metni imlece yapıştırmak için."));
}

TEST_F(AgentViewTest, PermissionButtonsAskTheControllerAndTheRowsFollow)
{
    chooseModel(0);
    writeModelFiles(variant(0));
    state().setIsAuthorized(true);
    // An undetermined microphone plus missing trust puts the panel on the permissions page; grant
    // = false makes the first request fail.
    audio.status = platform::AudioInput::NotDetermined;
    audio.grant = false;
    trusted = false;
    makeView();
    ASSERT_EQ(view->shownStage(), Stage::needsPermissions);

    // A refused request: the row keeps its button and the settings button appears.
    view->micItem()->grantButton()->click();
    // requestAccess is a coroutine; processing events lets its result reach the controller and the
    // state before the checks.
    settle();
    EXPECT_EQ(audio.requests, 1);
    EXPECT_EQ(state().micPermission(), MicPermission::denied);
    EXPECT_FALSE(view->micItem()->grantButton()->isHidden());
    ASSERT_TRUE(view->micSettingsButton()->isVisibleTo(view.get()));

    view->micSettingsButton()->click();
    view->accessibilitySettingsButton()->click();
    using Pane = AgentController::Dependencies::SettingsPane;
    // The fixture's openSettingsPane records panes in click order.
    EXPECT_EQ(panes, (QList<Pane>{Pane::microphone, Pane::accessibility}));

    // Granted on the second try.
    audio.grant = true;
    view->micItem()->grantButton()->click();
    settle();
    EXPECT_EQ(state().micPermission(), MicPermission::granted);
    EXPECT_TRUE(view->micItem()->grantButton()->isHidden());
    EXPECT_FALSE(view->micSettingsButton()->isVisibleTo(view.get()));

    // The trust is asked again at once; once given, the stage moves on.
    trusted = true;
    // The fixture's accessibilityTrusted reads trusted, so setting it before the click makes the
    // controller see the trust.
    view->accessibilityItem()->grantButton()->click();
    settle();
    EXPECT_TRUE(state().hasAccessibility());
    // Only "moved on" is checked; which stage follows depends on the model's state.
    EXPECT_NE(view->shownStage(), Stage::needsPermissions);
}

} // namespace
