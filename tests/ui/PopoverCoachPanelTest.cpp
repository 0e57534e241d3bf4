#include "app/MenuBarItem.h"
#include "app/MenuBarView.h"
#include "app/PopoverWindow.h"
#include "coachui/AgentView.h"
#include "shell/HotkeySettings.h"
#include "shell/UpdateController.h"

#include "PopoverTestBase.h"
#include "TestCoach.h"

#include "support/TestUtil.h"

#include <QApplication>
#include <QComboBox>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <functional>
#include <memory>

using namespace norvel;
using namespace norvel::test;

namespace {

class PopoverCoachPanelTest : public PopoverTestBase
{
protected:
    static void settle()
    {
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }

    // The screen's available area, and an icon at the middle of its top edge.
    static QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }
    static QRect topIcon() { return QRect(available().center().x(), available().top(), 24, 24); }

    // A popover whose content is taller than the screen (as at a large scale
    // on a short screen), opened under the top icon; with the coach's panel
    // where a coach is given.
    std::unique_ptr<PopoverWindow> openTall(AppState *appState, AgentController *coach)
    {
        auto *view = new MenuBarView(appState, &hotkeys, coach, [] {}, &updater);
        auto *filler = new QWidget(view);
        filler->setFixedHeight(available().height());
        auto *rows = qobject_cast<QBoxLayout *>(view->layout());
        EXPECT_NE(rows, nullptr);
        if (rows)
            rows->insertWidget(1, filler);
        auto popover = std::make_unique<PopoverWindow>(view);
        popover->showAt(topIcon());
        settle();
        return popover;
    }

    HotkeySettings hotkeys;
    UpdateController updater;
};

// Content taller than the screen (as at a large scale on a short screen):
// the popover takes the screen's available height less its margins and its
// rows scroll. A row given the focus from the keyboard comes into sight, and
// each opening starts at the top again.
TEST_F(PopoverCoachPanelTest, ARowBelowTheScreensEdgeScrollsIntoSightWhenFocused)
{
    std::unique_ptr<AppState> appState(makeAppState());
    const std::unique_ptr<PopoverWindow> tall = openTall(appState.get(), nullptr);
    PopoverWindow &popover = *tall;
    EXPECT_EQ(popover.height(), available().height() - 2 * 4);
    EXPECT_TRUE(available().contains(popover.geometry()));
    EXPECT_FALSE(popover.geometry().intersects(topIcon()));

    MenuBarItem *quit = popover.content()->quitItem();
    const auto inSight = [&] { return popover.rect().contains(QRect(quit->mapTo(&popover, QPoint(0, 0)), quit->size())); };
    EXPECT_FALSE(inSight());
    quit->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_TRUE(inSight());

    // Tab from the last row goes round to a row, never to the scroll area
    // that holds them (a stop with no name and no ring).
    QTest::keyClick(quit, Qt::Key_Tab);
    settle();
    QWidget *next = QApplication::focusWidget();
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(popover.content()->isAncestorOf(next)) << next->metaObject()->className();
    EXPECT_EQ(qobject_cast<QAbstractScrollArea *>(next), nullptr);

    popover.hide();
    popover.showAt(topIcon());
    settle();
    EXPECT_FALSE(inSight());
}

// While the rows scroll, a turn of the wheel over the voice picker or the
// speed slider the user has not clicked or tabbed into scrolls the rows and
// leaves the voice and the speed as they were; once one has the focus, the
// wheel is its own.
TEST_F(PopoverCoachPanelTest, TheWheelOverAnUnfocusedPickerOrSliderScrollsTheRows)
{
    storeSession(Session::Fresh);
    std::unique_ptr<AppState> appState(makeAppState());
    TestCoach testCoach;
    std::unique_ptr<AgentController> coach(testCoach.make());
    TestCoach::setStage(*coach, AgentState::OnboardingStage::ready);
    const std::unique_ptr<PopoverWindow> tall = openTall(appState.get(), coach.get());
    PopoverWindow &popover = *tall;
    MenuBarView *view = popover.content();
    auto *scroll = popover.findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    QScrollBar *bar = scroll->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());

    // A turn of the wheel, delivered as the window system delivers it (a
    // spontaneous event may hand the focus over first, and goes on to the
    // parents when the target ignores it).
    const auto turn = [](QWidget *target, int delta) {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&event);
        qApp->notify(target, &event);
    };
    auto *slider = view->findChild<QSlider *>();
    auto *picker = view->findChild<QComboBox *>();
    ASSERT_NE(slider, nullptr);
    ASSERT_NE(picker, nullptr);
    const struct
    {
        const char *name;
        QWidget *widget;
        std::function<int()> value;
    } takers[] = {
        {"speed slider", slider, [&] { return slider->value(); }},
        {"voice picker", picker, [&] { return picker->currentIndex(); }},
    };
    for (const auto &taker : takers) {
        SCOPED_TRACE(taker.name);
        ASSERT_TRUE(taker.widget->isVisibleTo(&popover));
        view->setFocus();
        const int value = taker.value();
        const int scrolled = bar->value();
        const int delta = scrolled < bar->maximum() ? -120 : 120;
        turn(taker.widget, delta);
        QApplication::processEvents();
        EXPECT_EQ(taker.value(), value);
        EXPECT_FALSE(taker.widget->hasFocus());
        EXPECT_NE(bar->value(), scrolled) << "the rows did not scroll";
    }

    // Tabbed into, the slider takes the wheel.
    slider->setFocus(Qt::TabFocusReason);
    settle();
    const int speed = slider->value();
    const int scrolled = bar->value();
    turn(slider, -120);
    QApplication::processEvents();
    EXPECT_NE(slider->value(), speed);
    EXPECT_EQ(bar->value(), scrolled);
}

TEST_F(PopoverCoachPanelTest, PopoverFollowsThePanelsHeight)
{
    storeSession(Session::Fresh);
    std::unique_ptr<AppState> appState(makeAppState());
    HotkeySettings hotkeys;
    UpdateController updater;
    TestCoach testCoach;
    std::unique_ptr<AgentController> coach(testCoach.make());
    TestCoach::setStage(*coach, AgentState::OnboardingStage::needsLogin);
    auto *view = new MenuBarView(appState.get(), &hotkeys, coach.get(), [] {}, &updater);
    PopoverWindow popover(view);
    popover.showAt(QRect(100, 0, 24, 24));
    settle();

    auto *panel = qobject_cast<AgentView *>(view->coachPanel());
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->isHidden());
    // The whole content fits: the popover is exactly as tall as its content at its width.
    auto fits = [&] {
        const int wanted = view->hasHeightForWidth() ? view->heightForWidth(PopoverWindow::popoverWidth)
                                                     : view->sizeHint().height();
        EXPECT_EQ(popover.height(), wanted);
        return popover.height() == wanted;
    };
    EXPECT_TRUE(fits());
    const int signedOut = popover.height();

    TestCoach::setStage(*coach, AgentState::OnboardingStage::ready);
    settle();
    EXPECT_TRUE(fits());
    const int ready = popover.height();
    EXPECT_GT(ready, signedOut);

    // A reply grows the panel, up to its box's cap; clearing it shrinks it back.
    AgentState &state = *coach->state();
    state.setLastReply(QStringLiteral("Nice! Let's practice."));
    settle();
    EXPECT_TRUE(fits());
    const int oneLine = popover.height();
    EXPECT_GT(oneLine, ready);
    QString longReply;
    for (int i = 0; i < 60; ++i)
        longReply += QStringLiteral("That sounds great, tell me more about your day. ");
    state.setLastReply(longReply);
    settle();
    EXPECT_TRUE(fits());
    EXPECT_LE(popover.height(), oneLine + 150);
    state.setLastReply(QString());
    settle();
    EXPECT_EQ(popover.height(), ready);

    // The panel's content stays inside the popover.
    EXPECT_LE(panel->mapTo(&popover, QPoint(0, panel->height())).y(), popover.height());
}

// Right after launch: the coach is ready and its panel refreshed, with the
// greeting's reply, before the popover has ever been laid out; then the
// popover opens and the next reply arrives. A height taken before the first
// layout is one of a panel a child's default width wide, where the first
// reply wraps to the box's cap, as the long second reply does at the real width.
TEST_F(PopoverCoachPanelTest, FitsAtTheFirstOpenWhenTheReplyArrivesAfterIt)
{
    storeSession(Session::Fresh);
    std::unique_ptr<AppState> appState(makeAppState());
    HotkeySettings hotkeys;
    UpdateController updater;
    TestCoach testCoach;
    std::unique_ptr<AgentController> coach(testCoach.make());
    AgentState &state = *coach->state();
    QString longReply;
    for (int i = 0; i < 60; ++i)
        longReply += QStringLiteral("That sounds great, tell me more about your day. ");

    TestCoach::setStage(*coach, AgentState::OnboardingStage::ready);
    state.setLastReply(QStringLiteral("Hi! I am your English coach. Tell me about your day, or pick a topic "
                                      "you would like to practise, and we can start."));
    auto *view = new MenuBarView(
        appState.get(), &hotkeys, coach.get(), [] {}, &updater);
    PopoverWindow popover(view);
    settle();
    popover.showAt(QRect(100, 0, 24, 24));
    settle();
    const int greeted = popover.height();
    state.setLastReply(longReply);
    settle();

    const int wanted =
        view->hasHeightForWidth() ? view->heightForWidth(PopoverWindow::popoverWidth) : view->sizeHint().height();
    EXPECT_GT(wanted, greeted);
    EXPECT_EQ(popover.height(), wanted);
    auto *panel = qobject_cast<AgentView *>(view->coachPanel());
    ASSERT_NE(panel, nullptr);
    // The microphone and send buttons are whole.
    for (QWidget *control : {static_cast<QWidget *>(panel->micButton()), static_cast<QWidget *>(panel->sendButton())}) {
        ASSERT_NE(control, nullptr);
        EXPECT_LE(control->mapTo(&popover, QPoint(0, control->height())).y(), popover.height());
    }
}

// Every new user's path: the browser takes the focus, the popover closes, and
// the sign-in arrives while it is hidden; the rows it shows and hides (the
// e-mail, "Oturumu kapat", the coach panel's stage) were never laid out. The
// first opening after it is as tall as the next one, and nothing in it is cut.
TEST_F(PopoverCoachPanelTest, FirstOpeningAfterASignInWhileHiddenFitsTheNewRows)
{
    using Stage = AgentState::OnboardingStage;
    for (const Stage stage : {Stage::needsModel, Stage::ready}) {
        SCOPED_TRACE(int(stage));
        std::unique_ptr<AppState> appState(makeAppState());
        HotkeySettings hotkeys;
        UpdateController updater;
        TestCoach testCoach;
        std::unique_ptr<AgentController> coach(testCoach.make());
        TestCoach::setStage(*coach, Stage::needsLogin);
        auto *view = new MenuBarView(appState.get(), &hotkeys, coach.get(), [] {}, &updater);
        PopoverWindow popover(view);
        const QRect anchor(100, 0, 24, 24);
        popover.showAt(anchor);
        settle();
        popover.hide();
        settle();

        signIn(appState->authManager());
        TestCoach::setStage(*coach, stage);
        settle();
        auto *panel = qobject_cast<AgentView *>(view->coachPanel());
        ASSERT_NE(panel, nullptr);
        ASSERT_EQ(panel->shownStage(), stage);
        ASSERT_TRUE(view->visibleMenuLabels().contains(QStringLiteral("Oturumu kapat")));

        popover.showAt(anchor);
        settle();
        const int first = popover.height();
        // Every wrapping text gets the height its width needs, and the
        // controls are as tall as at the next opening.
        for (auto *label : popover.findChildren<QLabel *>()) {
            if (!label->wordWrap() || !label->isVisibleTo(&popover) || label->text().isEmpty())
                continue;
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        }
        const QList<QWidget *> controls = {panel->composerField(), panel->micButton(), panel->voicePicker()};
        QList<int> controlHeights;
        for (QWidget *control : controls)
            controlHeights << control->height();

        popover.hide();
        settle();
        popover.showAt(anchor);
        settle();
        for (int i = 0; i < controls.size(); ++i)
            EXPECT_EQ(controlHeights.at(i), controls.at(i)->height()) << controls.at(i)->metaObject()->className();
        EXPECT_EQ(first, popover.height());
    }
}

// A sign-in made from the open popover (a browser tab that does not take the
// focus): the sign-in button that had the focus goes away with its stage.
// The focus must not slide on to "Kütüphaneye git", where Space would open
// the library page, nor show a ring anywhere.
TEST_F(PopoverCoachPanelTest, ASignInWhileOpenLeavesTheFocusOnNoRow)
{
    using Stage = AgentState::OnboardingStage;
    const struct
    {
        const char *name;
        bool withCoach;
        Stage stage;
    } cases[] = {
        {"to the permissions", true, Stage::needsPermissions},
        {"to the model choice", true, Stage::needsModel},
        {"to the ready coach", true, Stage::ready},
        {"without a coach", false, Stage::ready},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Keychain::remove();
        std::unique_ptr<AppState> appState(makeAppState());
        HotkeySettings hotkeys;
        UpdateController updater;
        TestCoach testCoach;
        std::unique_ptr<AgentController> coach(c.withCoach ? testCoach.make() : nullptr);
        if (coach)
            TestCoach::setStage(*coach, Stage::needsLogin);
        auto *view = new MenuBarView(appState.get(), &hotkeys, coach.get(), [] {}, &updater);
        QList<QUrl> openedByView;
        view->openUrl = [&](const QUrl &url) {
            openedByView << url;
            return true;
        };
        PopoverWindow popover(view);
        popover.showAt(QRect(100, 0, 24, 24), true);
        auto *signInButton = view->findChild<QPushButton *>(QStringLiteral("signInButton"));
        ASSERT_NE(signInButton, nullptr);
        ASSERT_TRUE(waitUntil([&] { return signInButton->hasFocus(); }));

        signIn(appState->authManager());
        if (coach)
            TestCoach::setStage(*coach, c.stage);
        settle();
        ASSERT_TRUE(view->visibleMenuLabels().contains(QStringLiteral("Oturumu kapat")));
        ASSERT_FALSE(signInButton->isVisibleTo(&popover));

        QWidget *focused = popover.focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(qobject_cast<MenuBarItem *>(focused), nullptr) << focused->metaObject()->className();
        EXPECT_FALSE(view->libraryItem()->hasFocus());
        QTest::keyClick(focused, Qt::Key_Space);
        settle();
        EXPECT_TRUE(openedByView.isEmpty());
        EXPECT_TRUE(popover.isVisible());
    }
}

} // namespace
