#include "app/AppDelegate.h"
#include "app/MenuBarItem.h"
#include "app/MenuBarView.h"
#include "app/PopoverWindow.h"
#include "translate/AppState.h"

#include "PopoverTestBase.h"
#include "TestCoach.h"

#include "backend/Constants.h"
#include "platform/AudioFileInfo.h"
#include "platform/Log.h"
#include "support/FakeWebService.h"
#include "support/TestUtil.h"
#include "voice/SessionRecorder.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <memory>

using namespace norvel;
using namespace norvel::test;

namespace {

class AppDelegateTest : public PopoverTestBase
{
protected:
    void start(Session session, const QString &tokenOrigin = QStringLiteral("http://127.0.0.1:9"))
    {
        storeSession(session);
        delegate = std::make_unique<AppDelegate>(makeAppState(nullptr, tokenOrigin));
        coach = testCoach.make();
        delegate->setCoach(coach);
    }
    bool sessionActive() const { return coach->state()->isSessionActive(); }

    void TearDown() override
    {
        // The coach's session requests (profile, summary) are stopped when it
        // goes; the loop lets them end before the process does.
        delegate.reset();
        test::spin(50);
        PopoverTestBase::TearDown();
    }

    TestCoach testCoach;
    std::unique_ptr<AppDelegate> delegate;
    AgentController *coach = nullptr;
};

} // namespace

TEST_F(AppDelegateTest, ShortcutTogglesPopoverAndBeginsASessionWhenSignedIn)
{
    start(Session::Fresh);
    delegate->toggleMenubarPopover();
    ASSERT_NE(delegate->menuBarPopover(), nullptr);
    EXPECT_TRUE(delegate->menuBarPopover()->isVisible());
    EXPECT_EQ(delegate->menuBarPopover()->width(), 320);
    EXPECT_TRUE(sessionActive());

    delegate->toggleMenubarPopover();
    EXPECT_FALSE(delegate->menuBarPopover()->isVisible());
    // Closing while idle ends the session (on the next turn of the loop).
    ASSERT_TRUE(test::waitUntil([&] { return !sessionActive(); }));
    EXPECT_FALSE(coach->closeSessionWhenIdle());
}

TEST_F(AppDelegateTest, SignedOutOpeningBeginsNoSession)
{
    start(Session::None);
    delegate->toggleMenubarPopover();
    EXPECT_TRUE(delegate->menuBarPopover()->isVisible());
    EXPECT_FALSE(sessionActive());
}

// Opened in the identity token's last minute, with a refresh token stored:
// the session is renewed first and the coach starts as for a valid one;
// only a refused renewal leaves the popover signed out. A renewal that does
// not answer is waited for only a moment: the opening goes on by the
// session as it is, and no coach session starts when the renewal lands
// later. Openings meanwhile join that renewal instead of asking again.
TEST_F(AppDelegateTest, OpeningInTheTokensLastMinuteRenewsTheSessionFirst)
{
    struct Row
    {
        const char *name;
        bool renewed;
        bool stalled;
    };
    const Row rows[] = {
        {"renewed", true, false},
        {"refused", false, false},
        {"stalled, then renewed", true, true},
    };
    const QString goneOn = QStringLiteral("[Norvel] oturum yenilemesi sürüyor — beklemeden devam ediliyor");
    QStringList logLines;
    platform::Log::setSink([&](const QString &line) { logLines << line; });
    const std::unique_ptr<void, void (*)(void *)> sink(&logLines, [](void *) { platform::Log::setSink(nullptr); });
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        logLines.clear();
        FakeWebService identity;
        ASSERT_TRUE(identity.listen());
        identity.route("POST", QStringLiteral("/v1/token"),
                       row.renewed ? FakeWebService::Answer::json(200, R"({"id_token":"renewed","refresh_token":"r2",
                                                                           "expires_in":"3600","user_id":"user-1"})")
                                   : FakeWebService::Answer::json(400, "{}"));
        if (row.stalled)
            identity.hold("POST", QStringLiteral("/v1/token"));
        start(Session::Expired, identity.origin());
        delegate->toggleMenubarPopover();
        ASSERT_TRUE(test::waitUntil([&] { return identity.requestCount() == 1; }));
        if (row.stalled) {
            ASSERT_TRUE(test::waitUntil([&] { return logLines.count(goneOn) == 1; }, 15000))
                << logLines.join(QLatin1Char('\n')).toStdString();
            EXPECT_FALSE(sessionActive());
            // Closed and opened again while the renewal is still out.
            delegate->toggleMenubarPopover();
            delegate->toggleMenubarPopover();
            ASSERT_TRUE(test::waitUntil([&] { return logLines.count(goneOn) == 2; }, 15000))
                << logLines.join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(identity.requestCount(), 1);
            identity.release("POST", QStringLiteral("/v1/token"));
            ASSERT_TRUE(test::waitUntil([&] { return delegate->appState()->authManager()->isAuthenticated(); }));
            test::spin(300);
            EXPECT_FALSE(sessionActive());
            EXPECT_EQ(identity.requestCount(), 1);
        } else {
            EXPECT_EQ(test::waitUntil([&] { return sessionActive(); }, row.renewed ? 5000 : 300), row.renewed);
            EXPECT_EQ(delegate->appState()->authManager()->isAuthenticated(), row.renewed);
            EXPECT_FALSE(logLines.contains(goneOn));
        }
        delegate->toggleMenubarPopover();
        ASSERT_TRUE(test::waitUntil([&] { return !sessionActive(); }));
        delegate.reset();
    }
}

TEST_F(AppDelegateTest, StatusClickWithoutTrayDoesNothing)
{
    start(Session::Fresh);
    delegate->handleStatusClick();
    EXPECT_EQ(delegate->menuBarPopover(), nullptr);
    EXPECT_FALSE(sessionActive());
}

TEST_F(AppDelegateTest, ClosingRuleFollowsTheCoachState)
{
    const struct
    {
        bool micIdle, processing, sessionActive;
        bool ended, closeWhenIdle;
    } table[] = {
        {true, false, true, true, false},
        {true, false, false, false, false},
        {false, false, true, false, true},
        {true, true, true, false, true},
        {false, true, false, false, false},
    };
    start(Session::None);
    for (const auto &row : table) {
        SCOPED_TRACE(testing::Message() << row.micIdle << row.processing << row.sessionActive);
        coach->state()->setMicState(row.micIdle ? MicState::idle : MicState::listening);
        coach->state()->setIsProcessing(row.processing);
        coach->state()->setIsSessionActive(row.sessionActive);
        coach->setCloseSessionWhenIdle(false);
        delegate->popoverDidClose();
        test::spin(20);
        EXPECT_EQ(!sessionActive() && row.sessionActive, row.ended);
        EXPECT_EQ(coach->closeSessionWhenIdle(), row.closeWhenIdle);
    }
}

TEST_F(AppDelegateTest, PreferencesRowClosesPopoverThenOpensSettings)
{
    start(Session::None);
    bool popoverWasOpen = true;
    delegate->openSettings = [&] { popoverWasOpen = delegate->menuBarPopover()->isVisible(); };
    delegate->toggleMenubarPopover();
    delegate->menuBarPopover()->content()->settingsItem()->click();
    EXPECT_FALSE(popoverWasOpen);
    EXPECT_FALSE(delegate->menuBarPopover()->isVisible());
}

// The browser that comes up for the sign-in opens under the popover, which
// holds the pointer: the popover closes once a browser has the page, so the
// first click there is the page's. Where no browser took it, the popover
// stays open with the link to copy.
TEST_F(AppDelegateTest, ASignInButtonClosesThePopoverOnceABrowserHasThePage)
{
    const struct
    {
        const char *name;
        bool coach;
        bool browser;
    } rows[] = {
        {"coach panel, browser", true, true},
        {"coach panel, no browser", true, false},
        {"popover without a coach, browser", false, true},
        {"popover without a coach, no browser", false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        browserOpens = row.browser;
        opened.clear();
        start(Session::None);
        if (row.coach) {
            coach->setAuthManager(delegate->appState()->authManager());
            TestCoach::setStage(*coach, AgentState::OnboardingStage::needsLogin);
        } else {
            delegate->setCoach(nullptr);
            coach = nullptr;
        }
        delegate->toggleMenubarPopover();
        PopoverWindow *popover = delegate->menuBarPopover();
        ASSERT_TRUE(popover->isVisible());
        auto *button = popover->content()->findChild<QPushButton *>(QStringLiteral("signInButton"));
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisibleTo(popover));
        button->click();
        EXPECT_EQ(opened.size(), 1);
        EXPECT_TRUE(delegate->appState()->authManager()->isSignInPending());
        EXPECT_EQ(popover->isVisible(), !row.browser);
        delegate.reset();
    }
}

namespace {

// A summary save that ends when the test says so.
struct PendingSave : QObject
{
    Q_OBJECT
public:
    platform::SharedTask<void> task = platform::SharedTask<void>::start([this]() -> QCoro::Task<void> {
        co_await qCoro(this, &PendingSave::finished);
    });
Q_SIGNALS:
    void finished();
};

} // namespace

TEST_F(AppDelegateTest, QuitEndsSessionWaitsForItsSaveThenClosesRecording)
{
    start(Session::Fresh);
    coach->beginSessionIfNeeded(false);
    PendingSave save;
    AgentControllerTestAccess::trackPersistTask(*coach, save.task);
    auto recorder = std::make_shared<SessionRecorder>(QUuid::createUuid());
    recorder->append(std::vector<float>(16000, 0.1f), 16000);
    AgentControllerTestAccess::setRecorder(*coach, recorder);
    AgentControllerTestAccess::markSessionSaved(*coach);
    QStringList steps;
    QObject::connect(coach->state(), &AgentState::isSessionActiveChanged, [&] { steps << QStringLiteral("endSession"); });
    QObject::connect(coach, &AgentController::sessionSaveFinished, [&] { steps << QStringLiteral("saveFinished"); });
    QTimer::singleShot(50, coach, [&] { Q_EMIT save.finished(); });
    QElapsedTimer t;
    t.start();
    delegate->applicationWillTerminate();
    EXPECT_LT(t.elapsed(), 2000); // not the whole bound
    EXPECT_EQ(steps, (QStringList{QStringLiteral("endSession"), QStringLiteral("saveFinished")}));
    EXPECT_EQ(coach->recorder(), nullptr);
    // The recording is closed on disk by the time the quit steps return.
    EXPECT_TRUE(platform::AudioFileInfo::read(recorder->url()));
    EXPECT_FALSE(coach->isSavingSession());
}

TEST_F(AppDelegateTest, QuitGivesAStuckSaveOnlyItsBound)
{
    start(Session::Fresh);
    coach->beginSessionIfNeeded(false);
    PendingSave save;
    AgentControllerTestAccess::trackPersistTask(*coach, save.task);
    AgentControllerTestAccess::setRecorder(*coach, std::make_shared<SessionRecorder>(QUuid::createUuid()));
    delegate->setQuitSaveWaitMs(150);
    QElapsedTimer t;
    t.start();
    delegate->applicationWillTerminate();
    EXPECT_GE(t.elapsed(), 140);
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_FALSE(sessionActive());
    EXPECT_EQ(coach->recorder(), nullptr);
    Q_EMIT save.finished();
    test::spin(10); // the save's coroutine ends
}

// The wipe and its quit come while a left-over recording is being uploaded:
// the quit steps write nothing back, but the upload still on its way ends
// within them instead of being left suspended when the loop stops.
TEST_F(AppDelegateTest, QuitAfterAWipeEndsAnUploadOnItsWay)
{
    FakeWebService web;
    ASSERT_TRUE(web.listen());
    ScopedEnv apiBase("NORVEL_API_BASE", web.origin().toUtf8());
    QStringList logLines;
    platform::Log::setSink([&](const QString &line) { logLines << line; });
    // Let go of the list before it goes, whatever way the test ends.
    const std::unique_ptr<void, void (*)(void *)> sink(&logLines, [](void *) { platform::Log::setSink(nullptr); });
    const QUuid id = QUuid::createUuid();
    {
        SessionRecorder recorder(id);
        recorder.setOwner(QStringLiteral("user-1"));
        recorder.append(std::vector<float>(16000, 0.1f), 16000);
        ASSERT_TRUE(test::await(recorder.finish()));
    }
    const QString path = QStringLiteral("/api/v1/agent/sessions/") + id.toString(QUuid::WithoutBraces).toUpper() +
                         QStringLiteral("/recording");
    web.hold("PUT", path);
    start(Session::Fresh);
    coach->beginSessionIfNeeded(false);
    ASSERT_TRUE(test::waitUntil([&] { return web.heldCount("PUT", path) == 1; }));

    delegate->prepareWipe();
    delegate->applicationWillTerminate();
    EXPECT_TRUE(logLines.contains(QStringLiteral("[Agent.Recorder] kayıt yüklenemedi: İstek iptal edildi")))
        << logLines.join(QLatin1Char('\n')).toStdString();
}

// The quit comes while the session's summary save waits for its token's
// refresh at the identity provider: once the save's moment has passed, the
// quit stops the refresh with the save, so the save has ended when the quit
// steps return (nothing left suspended once the loop stops), and no save is
// sent.
TEST_F(AppDelegateTest, QuitEndsASaveWaitingForItsTokenRefresh)
{
    FakeWebService web;
    ASSERT_TRUE(web.listen());
    const ScopedEnv apiBase("NORVEL_API_BASE", web.origin().toUtf8());
    const ScopedEnv firebaseKey("NORVEL_FIREBASE_API_KEY", QByteArrayLiteral("test-key"));
    Constants::resetFirebaseApiKeyForTesting();
    const auto resetKey = qScopeGuard([] { Constants::resetFirebaseApiKeyForTesting(); });
    QStringList logLines;
    platform::Log::setSink([&](const QString &line) { logLines << line; });
    const std::unique_ptr<void, void (*)(void *)> sink(&logLines, [](void *) { platform::Log::setSink(nullptr); });
    web.hold("POST", QStringLiteral("/v1/token"));

    // A session whose token runs out within the minute: every use refreshes it.
    storeSession(Session::Expired);
    auto *auth = new AuthManager(web.origin(), [](const QUrl &) { return true; });
    delegate = std::make_unique<AppDelegate>(new AppState(auth));
    coach = testCoach.make();
    delegate->setCoach(coach);
    coach->setAuthManager(auth);
    coach->beginSessionIfNeeded(false);
    coach->state()->appendUser(QStringLiteral("hello"));
    delegate->setQuitSaveWaitMs(100);

    delegate->applicationWillTerminate();
    EXPECT_FALSE(coach->isSavingSession());
    EXPECT_TRUE(logLines.contains(QStringLiteral("[Agent.Controller] çıkış — süren oturum özeti kaydı durduruldu")))
        << logLines.join(QLatin1Char('\n')).toStdString();
    for (const auto &request : web.requests())
        EXPECT_NE(request.path, QStringLiteral("/api/v1/agent/sessions"));
    web.release("POST", QStringLiteral("/v1/token"));
}

TEST_F(AppDelegateTest, CallbackUrlSignsInOnlyWhilePending)
{
    start(Session::None);
    const QString url = QStringLiteral("norvel://auth?token=T&expires_at=%1&user_id=U&email=a%40b.c")
                            .arg(QDateTime::currentMSecsSinceEpoch() + 3600 * 1000);
    delegate->handleURL(url);
    EXPECT_FALSE(delegate->appState()->authManager()->isAuthenticated());

    delegate->appState()->authManager()->startLogin();
    delegate->handleURL(QStringLiteral("not a url at all %%"));
    delegate->handleURL(QString());
    EXPECT_FALSE(delegate->appState()->authManager()->isAuthenticated());
    delegate->handleURL(url);
    EXPECT_TRUE(delegate->appState()->authManager()->isAuthenticated());
    ASSERT_TRUE(delegate->appState()->authManager()->auth().has_value());
    EXPECT_EQ(delegate->appState()->authManager()->auth()->email, QStringLiteral("a@b.c"));
}

TEST_F(AppDelegateTest, TranslateHotKeyWithoutSessionOrTrustReadsNoSelection)
{
    // These tests run without an X display: nothing can be read or pasted, so
    // the process counts as not trusted.
    const struct
    {
        Session session;
        std::optional<SelectionFailure> expected;
    } table[] = {
        {Session::None, std::nullopt},                              // the popup shows its sign-in gate
        {Session::Fresh, SelectionFailure::accessibilityDenied},    // signed in, not trusted
        {Session::Expired, std::nullopt}, // a token about to expire whose renewal fails is no session
    };
    for (const auto &row : table) {
        SCOPED_TRACE(int(row.session));
        Keychain::resetForTesting();
        Keychain::remove();
        start(row.session);
        // A failure left from an earlier press is cleared first.
        delegate->appState()->setSelectionError(SelectionFailure::empty);
        delegate->handleHotkey();
        // The expiring token's renewal is asked for first (and refused).
        EXPECT_TRUE(test::waitUntil([&] { return delegate->appState()->selectionError() == row.expected; }));
        EXPECT_EQ(delegate->appState()->selectionError(), row.expected);
    }
}

TEST(PopoverPlacementTest, UnderTheIconInsideTheScreenOrAboveABottomPanel)
{
    const QRect screen(0, 0, 1280, 800);
    const QSize size(320, 300);
    const struct
    {
        QRect anchor;
        QPoint expected;
    } table[] = {
        {QRect(600, 0, 24, 24), QPoint(452, 28)},    // centred below a top panel
        {QRect(1260, 0, 20, 24), QPoint(956, 28)},   // kept inside the right edge
        {QRect(0, 0, 20, 24), QPoint(4, 28)},        // and the left one
        {QRect(600, 776, 24, 24), QPoint(452, 472)}, // a bottom panel: above the icon
        {QRect(640, 400, 1, 1), QPoint(480, 405)},   // at the cursor
    };
    for (const auto &row : table)
        EXPECT_EQ(PopoverWindow::placement(row.anchor, size, screen), row.expected) << row.anchor.x() << "," << row.anchor.y();
}

// Side panels put the icon at any height: where the popover fits neither
// under nor over the icon it opens beside it, towards the middle of the
// screen, and never covers the icon a second click lands on to close it.
TEST(PopoverPlacementTest, BesideAnIconHalfWayDownASidePanelAndNeverOverTheIcon)
{
    const struct
    {
        const char *name;
        QRect screen;
        QSize size;
        QRect anchor;
        QPoint expected;
    } table[] = {
        {"left panel, mid height", {0, 0, 1280, 800}, {320, 405}, {0, 389, 24, 24}, {28, 199}},
        {"right panel, mid height", {0, 0, 1280, 800}, {320, 405}, {1256, 389, 24, 24}, {932, 199}},
        {"left panel, laptop, highest such icon", {0, 0, 1366, 768}, {320, 405}, {0, 333, 24, 24}, {28, 143}},
        {"left panel, laptop, lowest such icon", {0, 0, 1366, 768}, {320, 405}, {0, 412, 24, 24}, {28, 222}},
        {"left panel, 1024x600", {0, 0, 1024, 600}, {320, 405}, {0, 288, 24, 24}, {28, 98}},
        {"left panel of a second screen", {1280, 0, 1024, 600}, {320, 405}, {1280, 288, 24, 24}, {1308, 98}},
        {"right panel near the top of a short screen", {0, 0, 800, 480}, {320, 405}, {776, 100, 24, 24}, {452, 4}},
        {"left panel near the bottom of a short screen", {0, 0, 800, 480}, {320, 405}, {0, 400, 24, 24}, {28, 71}},
        {"left panel, room below", {0, 0, 1280, 800}, {320, 405}, {0, 300, 24, 24}, {4, 328}},
        {"left panel, room above", {0, 0, 1280, 800}, {320, 405}, {0, 500, 24, 24}, {4, 91}},
        {"top panel", {0, 0, 1024, 600}, {320, 405}, {500, 0, 24, 24}, {352, 28}},
        {"bottom panel", {0, 0, 1024, 600}, {320, 405}, {500, 576, 24, 24}, {352, 167}},
        {"cursor mid-screen on a short screen", {0, 0, 1024, 600}, {320, 405}, {300, 300, 1, 1}, {305, 98}},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        const QPoint at = PopoverWindow::placement(row.anchor, row.size, row.screen);
        EXPECT_EQ(at, row.expected) << at.x() << "," << at.y();
        const QRect popover(at, row.size);
        EXPECT_FALSE(popover.intersects(row.anchor));
        EXPECT_TRUE(row.screen.contains(popover));
    }
}

// A popover taller than the screen (a large scale on a short screen, before
// its height is bounded) or wider than it: no range to clamp into is
// inverted, its top left corner, with the header, stays on the screen, and
// where the screen is wide enough it still never covers the icon.
TEST(PopoverPlacementTest, APopoverLargerThanTheScreenKeepsItsTopLeftCornerOnIt)
{
    const struct
    {
        const char *name;
        QRect screen;
        QSize size;
        QRect anchor;
    } table[] = {
        {"2x on 1024x600, top panel", {0, 0, 512, 300}, {320, 420}, {480, 0, 12, 12}},
        {"2x on 1366x768, bottom panel", {0, 0, 683, 384}, {320, 500}, {600, 372, 12, 12}},
        {"2x on 1024x600, left panel", {0, 0, 512, 300}, {320, 420}, {0, 144, 12, 12}},
        {"second screen, cursor", {512, 0, 512, 300}, {320, 420}, {600, 150, 1, 1}},
        {"narrower than the popover", {0, 0, 300, 200}, {320, 405}, {100, 0, 12, 12}},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        const QPoint at = PopoverWindow::placement(row.anchor, row.size, row.screen);
        EXPECT_EQ(at.y(), row.screen.top() + 4);
        EXPECT_GE(at.x(), row.screen.left() + 4);
        if (row.screen.width() >= row.size.width() + 8) {
            EXPECT_LE(at.x() + row.size.width(), row.screen.right() + 1 - 4);
            EXPECT_FALSE(QRect(at, row.size).intersects(row.anchor)) << at.x() << "," << at.y();
        }
    }
}

// How tall the popover may be: the screen's available height less its
// margins where it can open beside the icon, else the room under or over the
// icon, so that it never covers the icon; with no room there worth the name,
// the screen's height again.
TEST(PopoverPlacementTest, ThePopoverIsNoTallerThanTheRoomItOpensIn)
{
    const struct
    {
        const char *name;
        QRect screen;
        QRect anchor;
        int expected;
        bool clearOfTheIcon;
    } table[] = {
        {"2x on 1024x600, top panel", {0, 0, 512, 300}, {480, 0, 24, 24}, 292, true},
        {"2x on 1024x600, left panel", {0, 0, 512, 300}, {0, 144, 12, 12}, 292, true},
        {"3x on 1024x600, top panel", {0, 0, 341, 200}, {319, 0, 22, 8}, 184, true},
        {"3x on 1024x600, bottom panel", {0, 0, 341, 200}, {319, 192, 22, 8}, 184, true},
        {"narrow screen, icon half-way down", {0, 0, 340, 200}, {150, 100, 1, 1}, 192, false},
        {"no icon yet", {0, 0, 341, 200}, {}, 192, false},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        const int most = PopoverWindow::mostHeight(row.anchor, row.screen);
        EXPECT_EQ(most, row.expected);
        const QSize size(PopoverWindow::popoverWidth, most);
        const QRect popover(PopoverWindow::placement(row.anchor, size, row.screen), size);
        EXPECT_TRUE(row.screen.contains(popover)) << popover.x() << "," << popover.y();
        if (row.clearOfTheIcon) {
            EXPECT_FALSE(popover.intersects(row.anchor)) << popover.x() << "," << popover.y();
        }
    }
}

#include "AppDelegateTest.moc"
