#include "backend/AuthManager.h"
#include "backend/Keychain.h"
#include "backend/StoredAuth.h"
#include "platform/ScreenGeometry.h"
#include "translate/AppState.h"
#include "translate/NorvelFloatingPanel.h"
#include "translate/PopupController.h"
#include "translate/PopupView.h"

#include "support/ManualClock.h"
#include "support/MemorySecretStore.h"
#include "support/TestUtil.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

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
    // It takes the size its content asks for.
    ASSERT_NE(popup.view(), nullptr);
    EXPECT_EQ(panel->size(), popup.view()->sizeHint());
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
