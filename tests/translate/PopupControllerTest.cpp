#include "backend/AuthManager.h"
#include "backend/Keychain.h"
#include "backend/StoredAuth.h"
#include "platform/Preferences.h"
#include "platform/ScreenGeometry.h"
#include "translate/AppState.h"
#include "translate/BatchSubmitResult.h"
#include "translate/ChipSelectorView.h"
#include "translate/NorvelFloatingPanel.h"
#include "translate/PopupController.h"
#include "translate/PopupView.h"

#include "support/ManualClock.h"
#include "support/MemorySecretStore.h"
#include "support/TestUtil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QTest>
#include <QScreen>
#include <QUrlQuery>
#include <QWidget>

#include <gtest/gtest.h>

// Xlib's macros break Qt's headers: after them.
#include "support/XStacking.h"

#include <memory>

using namespace norvel;
using namespace norvel::test;

namespace {

class PopupControllerTest : public ::testing::Test
{
protected:
    PopupControllerTest()
    {
        auto *auth = new AuthManager(QStringLiteral("http://127.0.0.1:9"), [](const QUrl &) { return true; });
        appState = std::make_unique<AppState>(auth);
        other.setWindowTitle(QStringLiteral("other"));
        other.resize(200, 100);
        other.move(900, 500);
    }

    // Another window of the desktop takes the focus.
    void focusOther()
    {
        other.show();
        other.activateWindow();
        ASSERT_TRUE(waitUntil([&] { return other.isActiveWindow(); }));
    }

    QPoint expectedTopLeft(QPointF origin, QSize size) const
    {
        return platform::ScreenGeometry::fromWindowSystem(QRectF(origin, QSizeF(size))).topLeft().toPoint();
    }

    MemorySecretStore store;
    std::unique_ptr<AppState> appState;
    PopupController popup;
    QWidget other;
};

} // namespace

TEST_F(PopupControllerTest, ShowsNothingBeforeTheModelIsSet)
{
    popup.show({400, 400}, std::nullopt);
    EXPECT_EQ(popup.panel(), nullptr);
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible() && qobject_cast<NorvelFloatingPanel *>(w));
}

TEST_F(PopupControllerTest, PlacesOnePanelAndMovesItOnTheNextPress)
{
    popup.setAppState(appState.get());
    popup.show({400, 400}, std::nullopt);
    NorvelFloatingPanel *panel = popup.panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    ASSERT_NE(popup.view(), nullptr);
    const auto screens = platform::ScreenGeometry::screens();
    const auto main = platform::ScreenGeometry::mainScreen();
    EXPECT_EQ(panel->pos(), expectedTopLeft(PopupController::originNear({400, 400}, QSizeF(panel->size()), screens, main),
                                            panel->size()));
    // It takes the keyboard.
    EXPECT_TRUE(waitUntil([&] { return panel->isActiveWindow(); }));

    const QRectF selection(600, 300, 120, 18);
    popup.show({10, 10}, selection);
    EXPECT_EQ(popup.panel(), panel);
    EXPECT_EQ(panel->pos(),
              expectedTopLeft(PopupController::originBelow(selection, QSizeF(panel->size()), screens, main),
                              panel->size()));
    int panels = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        panels += qobject_cast<NorvelFloatingPanel *>(w) ? 1 : 0;
    EXPECT_EQ(panels, 1);
}

TEST_F(PopupControllerTest, HidesAndClearsTheModelWhenAnotherWindowTakesTheFocus)
{
    popup.setAppState(appState.get());
    popup.show({400, 400}, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return popup.panel()->isActiveWindow(); }));
    appState->setSelectionError(SelectionFailure::empty);

    focusOther();
    EXPECT_TRUE(waitUntil([&] { return !popup.panel()->isVisible(); }));
    EXPECT_EQ(appState->selectionError(), std::nullopt);
}

TEST_F(PopupControllerTest, KeepsThePanelWhenTheFocusComesBackWithinTheDelay)
{
    ManualClock clock;
    popup.setAppState(appState.get());
    popup.show({400, 400}, std::nullopt);
    NorvelFloatingPanel *panel = popup.panel();
    ASSERT_TRUE(waitUntil([&] { return panel->isActiveWindow(); }));
    appState->setSelectionError(SelectionFailure::empty);

    focusOther();
    ASSERT_EQ(clock.pendingTimers(), 1);
    panel->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return panel->isActiveWindow(); }));
    clock.advanceMs(PopupController::resignCheckDelayMs);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(appState->selectionError(), SelectionFailure::empty);

    // Lost for good: hidden once the delay has passed, not before.
    focusOther();
    clock.advanceMs(PopupController::resignCheckDelayMs - 1);
    EXPECT_TRUE(panel->isVisible());
    clock.advanceMs(1);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(appState->selectionError(), std::nullopt);
}

TEST_F(PopupControllerTest, FitsThePanelToEachPane)
{
    StoredAuth session;
    session.idToken = QStringLiteral("token");
    session.expiresAt = QDateTime::currentDateTimeUtc().addDays(30);
    session.userId = QStringLiteral("user");
    ASSERT_TRUE(Keychain::save(session.encode()));
    AppState model(new AuthManager(QStringLiteral("http://127.0.0.1:9"), [](const QUrl &) { return true; }));
    ASSERT_TRUE(model.authManager()->isAuthenticated());
    popup.setAppState(&model);
    model.setSelectedText(QStringLiteral("The weather is lovely today."));
    model.setTranslationLoading(true);
    popup.show({400, 400}, std::nullopt);
    NorvelFloatingPanel *panel = popup.panel();
    ASSERT_NE(panel, nullptr);
    spin(100);

    WordsBatchResponse response;
    response.items.push_back({QStringLiteral("lovely"), QStringLiteral("created"), QStringLiteral("w1"), {}, {}});
    model.setLastResult(BatchSubmitResult::success(response));
    spin(200);
    // No spare room: the header keeps its own height, the panel ends under "Kapat".
    PopupView *view = popup.view();
    EXPECT_EQ(panel->height(), view->heightForWidth(view->width()));
    QWidget *subtitle = view->findChild<QWidget *>(QStringLiteral("subtitle"));
    ASSERT_NE(subtitle, nullptr);
    EXPECT_LE(subtitle->mapTo(view, QPoint(0, 0)).y(), 40);
}

// The popup's second and later shows: the content changed while it was
// hidden, and the translation and the word candidates arrive after it shows.
// Whatever its height turns out to be, the panel ends below the selection or,
// where there is no room, above it, 8 pixels clear and inside the screen.
TEST_F(PopupControllerTest, KeepsClearOfTheSelectionAndInsideTheScreenAfterTheFirstShow)
{
    StoredAuth session;
    session.idToken = QStringLiteral("token");
    session.expiresAt = QDateTime::currentDateTimeUtc().addDays(30);
    session.userId = QStringLiteral("user");
    ASSERT_TRUE(Keychain::save(session.encode()));
    AppState model(new AuthManager(QStringLiteral("http://127.0.0.1:9"), [](const QUrl &) { return true; }));
    ASSERT_TRUE(model.authManager()->isAuthenticated());
    popup.setAppState(&model);
    const QRect available = QApplication::primaryScreen()->availableGeometry();

    const QString english = QStringLiteral(
        "The committee postponed its decision because several members wanted more time to read the report, "
        "and the chair agreed that a rushed vote would serve nobody well in the long run.");
    const QString turkish = QStringLiteral(
        "Komite kararını erteledi çünkü birkaç üye raporu okumak için daha fazla zaman istedi ve başkan, "
        "aceleyle yapılacak bir oylamanın uzun vadede kimseye iyi hizmet etmeyeceğini kabul etti.");
    const QStringList chips = {
        QStringLiteral("committee"), QStringLiteral("postpone"), QStringLiteral("decision"),
        QStringLiteral("several"),   QStringLiteral("report"),   QStringLiteral("chair"),
        QStringLiteral("rushed"),    QStringLiteral("vote"),     QStringLiteral("in the long run")};

    // Selections in Qt's coordinates: one in the lower half, one near the bottom.
    // With answersFirst the translation and the candidates are in before the
    // show, and the panel is placed at its final size at once.
    const struct
    {
        const char *name;
        QRect selection;
        bool answersFirst;
    } cases[] = {
        {"lower half", QRect(420, 470, 240, 18), false},
        {"near the bottom", QRect(300, available.bottom() - 60, 240, 18), false},
        {"lower half, answers first", QRect(500, 430, 200, 18), true},
        {"near the bottom, answers first", QRect(600, available.bottom() - 40, 200, 18), true},
    };
    // A first show with little in it, so every later show finds a panel that
    // was laid out for other content.
    model.setSelectedText(QStringLiteral("Hi"));
    model.setTranslation(QStringLiteral("Merhaba"));
    popup.show({100, 700}, std::nullopt);
    spin(100);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        popup.hide();
        spin(50);
        // Read while hidden: the selection and, for a moment, no translation.
        model.setSelectedText(english);
        model.setDetectedLang(QStringLiteral("en"));
        auto answer = [&] {
            model.setTranslation(turkish);
            model.setTranslationLoading(false);
            model.setCandidateChips(chips);
            model.setChipsLoading(false);
        };
        model.setTranslationLoading(true);
        model.setChipsLoading(true);
        if (c.answersFirst)
            answer();
        popup.show(QPointF(c.selection.center()), platform::ScreenGeometry::toWindowSystem(QRectF(c.selection)));
        NorvelFloatingPanel *panel = popup.panel();
        ASSERT_TRUE(panel->isVisible());
        const QRect placed = panel->geometry();
        spin(100);
        // Otherwise the answers land while it is shown.
        if (!c.answersFirst)
            answer();

        PopupView *view = popup.view();
        spin(300);
        EXPECT_TRUE(waitUntil([&] { return panel->height() == view->sizeHint().height(); }));
        const QRect frame = panel->geometry();
        const QString where = QStringLiteral("panel %1,%2 %3x%4 selection %5,%6 %7x%8")
                                  .arg(frame.x())
                                  .arg(frame.y())
                                  .arg(frame.width())
                                  .arg(frame.height())
                                  .arg(c.selection.x())
                                  .arg(c.selection.y())
                                  .arg(c.selection.width())
                                  .arg(c.selection.height());
        if (c.answersFirst) {
            EXPECT_EQ(placed, frame) << where.toStdString();
        }
        EXPECT_TRUE(available.contains(frame)) << where.toStdString();
        EXPECT_FALSE(frame.intersects(c.selection)) << where.toStdString();
        const bool below = frame.top() == c.selection.bottom() + 1 + 8;
        const bool above = frame.bottom() + 1 == c.selection.top() - 8;
        EXPECT_TRUE(below || above) << where.toStdString();
        // The footer with the save button is on the screen.
        QWidget *save = view->findChild<QWidget *>(QStringLiteral("saveButton"));
        ASSERT_NE(save, nullptr);
        EXPECT_TRUE(available.contains(QRect(save->mapToGlobal(QPoint(0, 0)), save->size()))) << where.toStdString();
    }
}

// Shown, the popup holds the keyboard without any control chosen: Space
// changes nothing. Tabbed to, a symbol button shows that it has the focus.
TEST_F(PopupControllerTest, FirstFocusIsNeutralAndAFocusedSymbolButtonShowsIt)
{
    popup.setAppState(appState.get());
    popup.show({400, 400}, std::nullopt);
    NorvelFloatingPanel *panel = popup.panel();
    ASSERT_TRUE(waitUntil([&] { return panel->isActiveWindow(); }));
    auto *toggle = panel->findChild<QAbstractButton *>(QStringLiteral("layoutToggle"));
    ASSERT_NE(toggle, nullptr);
    const QString before = popup.view()->layoutMode();
    QWidget *focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused, popup.view());
    QTest::keyClick(focused, Qt::Key_Space);
    QApplication::processEvents();
    EXPECT_EQ(popup.view()->layoutMode(), before);
    EXPECT_FALSE(appState->preferences().contains(QStringLiteral("norvelLayoutMode")));

    const QImage unfocused = toggle->grab().toImage();
    toggle->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(toggle->hasFocus());
    EXPECT_NE(toggle->grab().toImage(), unfocused);

    // A second show starts neutral again: the focus the window gives its
    // content when it has the keyboard is the view's.
    popup.hide();
    popup.show({400, 400}, std::nullopt);
    EXPECT_EQ(panel->focusWidget(), popup.view());
}

// A pane goes away under the focus: the gate at a sign-in made from it
// (while the popup shows or while it is hidden), the word list at a save
// made from its button. The focus is the view's then, as at every show, not
// the next control's (the layout toggle, where Space would switch the layout).
TEST_F(PopupControllerTest, FirstFocusStaysNeutralWhenAPaneGoesAwayUnderIt)
{
    enum class Change { signInWhileShown, signInWhileHidden, saveFromTheWordList };
    for (const Change change : {Change::signInWhileShown, Change::signInWhileHidden, Change::saveFromTheWordList}) {
        SCOPED_TRACE(int(change));
        appState->setLastResult(std::nullopt);
        appState->setSelectedText(QString());
        appState->authManager()->signOut();
        popup.setAppState(appState.get());
        popup.show({400, 400}, std::nullopt);
        NorvelFloatingPanel *panel = popup.panel();
        ASSERT_TRUE(waitUntil([&] { return panel->isActiveWindow(); }));
        auto *signIn = panel->findChild<QAbstractButton *>(QStringLiteral("signInButton"));
        ASSERT_NE(signIn, nullptr);
        QTest::mouseClick(signIn, Qt::LeftButton);
        ASSERT_TRUE(appState->authManager()->isSignInPending());
        if (change == Change::signInWhileHidden) {
            focusOther();
            ASSERT_TRUE(waitUntil([&] { return !panel->isVisible(); }));
        }

        QUrlQuery query;
        query.addQueryItem(QStringLiteral("token"), QStringLiteral("token-1"));
        query.addQueryItem(QStringLiteral("expires_at"),
                           QString::number(QDateTime::currentDateTimeUtc().addDays(1).toMSecsSinceEpoch()));
        query.addQueryItem(QStringLiteral("user_id"), QStringLiteral("u1"));
        ASSERT_TRUE(appState->authManager()->handleCallbackURL(QStringLiteral("norvel://auth?") +
                                                               query.toString(QUrl::FullyEncoded)));
        QApplication::processEvents();
        if (change == Change::signInWhileHidden) {
            popup.show({400, 400}, std::nullopt);
            ASSERT_TRUE(waitUntil([&] { return panel->isActiveWindow(); }));
        }
        ASSERT_FALSE(signIn->isVisibleTo(panel));
        if (change == Change::saveFromTheWordList) {
            appState->setSelectedText(QStringLiteral("Run fast"));
            QApplication::processEvents();
            auto *save = panel->findChild<QAbstractButton *>(QStringLiteral("saveButton"));
            ASSERT_NE(save, nullptr);
            ASSERT_TRUE(save->isVisibleTo(panel));
            save->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(QApplication::focusWidget(), save);
            appState->setLastResult(BatchSubmitResult::failure(QStringLiteral("Sunucu hatası")));
            QApplication::processEvents();
            ASSERT_NE(panel->findChild<QWidget *>(QStringLiteral("closeButton")), nullptr);
        }
        const QString before = popup.view()->layoutMode();
        QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused, popup.view()) << focused->objectName().toStdString();
        QTest::keyClick(focused, Qt::Key_Space);
        QApplication::processEvents();
        EXPECT_EQ(popup.view()->layoutMode(), before);
        focusOther();
        ASSERT_TRUE(waitUntil([&] { return !panel->isVisible(); }));
    }
}

// The scrolling part's cap is taken at each show for the screen the panel
// goes to, not once from the screen the program started on.
TEST_F(PopupControllerTest, TakesTheScrollCapFromThePanelsScreenAtEachShow)
{
    popup.setAppState(appState.get());
    popup.show({400, 400}, std::nullopt);
    ChipSelectorView *chips = popup.view()->chipSelector();
    ASSERT_NE(chips, nullptr);
    const auto screen = PopupController::screenFor({400, 400}, std::nullopt, platform::ScreenGeometry::screens(),
                                                   platform::ScreenGeometry::mainScreen());
    ASSERT_TRUE(screen.has_value());
    const int expected = ChipSelectorView::scrollLimit(screen->visibleFrame.height());
    EXPECT_EQ(chips->currentScrollLimit(), expected);

    // Left at another screen's cap (a short one) by an earlier show.
    popup.hide();
    chips->setVisibleScreenHeight(400);
    ASSERT_NE(chips->currentScrollLimit(), expected);
    popup.show({400, 400}, QRectF(300, 300, 100, 18));
    EXPECT_EQ(chips->currentScrollLimit(), expected);
}

// A panel the user has dragged away stays where they put it when its
// content grows; a press on its background that moved nothing does not
// stop it from being placed again.
TEST_F(PopupControllerTest, GrowthLeavesADraggedPanelWhereTheUserPutIt)
{
    StoredAuth session;
    session.idToken = QStringLiteral("token");
    session.expiresAt = QDateTime::currentDateTimeUtc().addDays(30);
    session.userId = QStringLiteral("user");
    ASSERT_TRUE(Keychain::save(session.encode()));
    AppState model(new AuthManager(QStringLiteral("http://127.0.0.1:9"), [](const QUrl &) { return true; }));
    popup.setAppState(&model);
    const QRect selection(400, 600, 200, 18);
    for (const bool dragged : {false, true}) {
        SCOPED_TRACE(dragged ? "dragged" : "pressed without a move");
        popup.hide();
        model.setSelectedText(QStringLiteral("A short line."));
        model.setDetectedLang(QStringLiteral("en"));
        model.setTranslationLoading(true);
        popup.show(QPointF(selection.center()), platform::ScreenGeometry::toWindowSystem(QRectF(selection)));
        NorvelFloatingPanel *panel = popup.panel();
        spin(100);
        panel->setMovedByUser(true);
        const QPoint moved = panel->pos() + QPoint(-60, -40);
        if (dragged)
            panel->move(moved);
        spin(50);
        model.setTranslation(QStringLiteral("Kısa bir satır. ").repeated(30));
        model.setTranslationLoading(false);
        model.setCandidateChips({QStringLiteral("short"), QStringLiteral("line")});
        spin(300);
        ASSERT_TRUE(waitUntil([&] { return panel->height() == popup.view()->sizeHint().height(); }));
        if (dragged) {
            EXPECT_EQ(panel->pos(), moved);
        } else {
            EXPECT_FALSE(panel->geometry().intersects(selection));
            EXPECT_TRUE(QApplication::primaryScreen()->availableGeometry().contains(panel->geometry()));
        }
    }
}

// Under a window manager that lists utility windows in its task bar
// (fluxbox), the popup would get an entry there: at every showing, before it
// is mapped, it asks to be left out of the task bar and the pager, as the
// bubble does. (Without a window manager here: the states are the
// program's own request, and no manager's reading of them can hide that.)
TEST_F(PopupControllerTest, StaysOutOfTheTaskbarAndThePagerAtEveryShowing)
{
    XClient x;
    ASSERT_TRUE(x.display());
    // The popup's own window, shown and hidden as the popup does; left
    // without the keyboard, the popup would hide itself at any moment.
    NorvelFloatingPanel panel;
    panel.setGeometry(300, 300, 360, 280);
    for (int showing = 0; showing < 2; ++showing) {
        SCOPED_TRACE(showing);
        panel.show();
        const Window window = Window(panel.winId());
        const auto mapped = [&] {
            XWindowAttributes attributes;
            return XGetWindowAttributes(x.display(), window, &attributes) && attributes.map_state == IsViewable;
        };
        ASSERT_TRUE(waitUntil(mapped));
        EXPECT_TRUE(x.hasAtom(window, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR"));
        EXPECT_TRUE(x.hasAtom(window, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_PAGER"));
        // Qt's own state for the window stays.
        EXPECT_TRUE(x.hasAtom(window, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"));
        panel.hide();
        ASSERT_TRUE(waitUntil([&] { return !mapped(); }));
        // A window manager takes the states away from a withdrawn window.
        XDeleteProperty(x.display(), window, XInternAtom(x.display(), "_NET_WM_STATE", False));
        XSync(x.display(), False);
    }
}
