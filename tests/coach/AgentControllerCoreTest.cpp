#include "CoachFixture.h"

#include "backend/AgentAuthManager.h"
#include "backend/Keychain.h"
#include "platform/SecretStore.h"

#include <QSignalSpy>

#include <thread>

using namespace norvel;
using namespace norvel::test;

namespace {

using Phase = AgentState::HUDPhase;

class CoachCoreTest : public CoachFixture
{
public:
    // The coach's own Anthropic key, in its keyring item.
    void storeCoachKey()
    {
        platform::SecretStore::instance().store(
            {{QStringLiteral("service"), QString::fromLatin1(AgentAuthManager::keyService)},
             {QStringLiteral("account"), QString::fromLatin1(AgentAuthManager::keyAccount)}},
            "sk-coach", QStringLiteral("coach key"));
    }
    // The user's own provider account.
    void storeOwnProvider()
    {
        platform::Preferences::standard().setString(QStringLiteral("norvel.byo.provider"), QStringLiteral("anthropic"));
        Keychain::byoSave(QStringLiteral("anthropic"), QStringLiteral("sk-own"));
    }
    // Signed in, permissions granted and the model ready, without the warm-up.
    void makeReadyController()
    {
        signIn();
        makeController();
        runSetup();
        state().setModelStatus(std::nullopt);
        controller->restHUD();
    }
};

TEST_F(CoachCoreTest, AuthorisationComesFromSignInOwnProviderOrCoachKey)
{
    struct Row
    {
        const char *name;
        std::function<void(CoachCoreTest &)> arrange;
        bool authorized;
        bool directClient;
    };
    const Row rows[] = {
        {"signed in", [](auto &t) { t.signIn(); }, true, false},
        {"own provider, signed out", [](auto &t) { t.storeOwnProvider(); }, true, false},
        {"coach key, signed out", [](auto &t) { t.storeCoachKey(); }, true, true},
        {"nothing", [](auto &) {}, false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        controller.reset();
        auth->signOut();
        platform::Preferences::standard().remove(QStringLiteral("norvel.byo.provider"));
        Keychain::byoDeleteAll();
        platform::SecretStore::instance().remove(
            {{QStringLiteral("service"), QString::fromLatin1(AgentAuthManager::keyService)}});
        row.arrange(*this);
        makeController();
        runSetup();
        EXPECT_EQ(controller->isAgentAuthorized(), row.authorized);
        EXPECT_EQ(state().isAuthorized(), row.authorized);
        ASSERT_EQ(controller->localClient().has_value(), row.directClient);
        if (row.directClient) {
            EXPECT_EQ(controller->localClient()->apiKey(), QStringLiteral("sk-coach"));
            EXPECT_EQ(controller->localClient()->baseURL(), QStringLiteral("https://api.anthropic.com"));
            EXPECT_EQ(controller->localClient()->model(), QStringLiteral("claude-sonnet-4-6"));
        }
    }
}

TEST_F(CoachCoreTest, ConstructionStartsNothing)
{
    makeController();
    EXPECT_FALSE(controller->isPermissionPolling());
    EXPECT_FALSE(controller->modelPreloadStarted());
    EXPECT_FALSE(controller->localClient());
    EXPECT_EQ(controller->recorder(), nullptr);
    EXPECT_FALSE(controller->currentSessionId().isNull());
    EXPECT_EQ(controller->sessionStartedAt(), clock.nowUtc());
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_EQ(&controller->mic(), &controller->mic()); // made once, on first use
}

TEST_F(CoachCoreTest, RestingShowsTheIdleBubbleOnlyWhenTheCoachCanListen)
{
    struct Row
    {
        const char *name;
        MicPermission permission;
        bool modelLoading;
        Phase expected;
    };
    const Row rows[] = {
        {"all met", MicPermission::granted, false, Phase::idle()},
        {"microphone unknown", MicPermission::unknown, false, Phase::hidden()},
        {"microphone denied", MicPermission::denied, false, Phase::hidden()},
        {"model loading", MicPermission::granted, true, Phase::hidden()},
    };
    makeReadyController();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        state().setMicPermission(row.permission);
        state().setModelStatus(row.modelLoading ? std::optional<QString>(QStringLiteral("x")) : std::nullopt);
        state().setMicLevel(0.7f);
        state().setHudPhase(Phase::processing());
        controller->restHUD();
        EXPECT_EQ(state().hudPhase(), row.expected);
        EXPECT_EQ(state().micLevel(), 0.0f);
    }

    // Signed out: hidden even with everything else in place.
    auth->signOut();
    settle();
    state().setMicPermission(MicPermission::granted);
    state().setModelStatus(std::nullopt);
    controller->restHUD();
    EXPECT_EQ(state().hudPhase(), Phase::hidden());
}

TEST_F(CoachCoreTest, CaptionLingersByItsLengthThenRests)
{
    struct Row
    {
        int characters;
        qint64 lingerMs;
    };
    const Row rows[] = {{1, 2500}, {40, 2500}, {100, 4500}, {200, 6000}, {1000, 6000}};
    makeReadyController();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.characters);
        const QString caption(row.characters, QLatin1Char('a'));
        EXPECT_DOUBLE_EQ(AgentController::lingerDelaySeconds(caption), double(row.lingerMs) / 1000.0);
        state().setHudPhase(Phase::speaking(caption));
        controller->lingerThenRest(caption);
        advance(row.lingerMs - 1);
        EXPECT_EQ(state().hudPhase(), Phase::speaking(caption));
        advance(1);
        EXPECT_EQ(state().hudPhase(), Phase::idle());
    }
    // Characters are user-perceived: 100 flags of two code points each.
    QString flags;
    for (int i = 0; i < 100; ++i)
        flags += QStringLiteral("🇹🇷");
    EXPECT_DOUBLE_EQ(AgentController::lingerDelaySeconds(flags), 4.5);
}

TEST_F(CoachCoreTest, ANewerCaptionCancelsTheEarlierLinger)
{
    makeReadyController();
    const QString first(40, QLatin1Char('a'));  // 2.5 s
    const QString second(100, QLatin1Char('b')); // 4.5 s
    state().setHudPhase(Phase::speaking(first));
    controller->lingerThenRest(first);
    advance(2000);
    state().setHudPhase(Phase::speaking(second));
    controller->lingerThenRest(second);
    advance(1000); // the first linger's moment has passed
    EXPECT_EQ(state().hudPhase(), Phase::speaking(second));
    advance(3499);
    EXPECT_EQ(state().hudPhase(), Phase::speaking(second));
    advance(1);
    EXPECT_EQ(state().hudPhase(), Phase::idle());

    // A linger whose caption was replaced by another phase leaves it alone.
    state().setHudPhase(Phase::speaking(first));
    controller->lingerThenRest(first);
    state().setHudPhase(Phase::listening());
    advance(6000);
    EXPECT_EQ(state().hudPhase(), Phase::listening());
    EXPECT_FALSE(controller->hasPendingCaptionLinger());
}

TEST_F(CoachCoreTest, SystemSpeakerProgressAndEndFollowTheCaptionOnScreen)
{
    makeReadyController();
    const QString caption = QStringLiteral("Nice work today.");
    state().setHudPhase(Phase::speaking(caption));

    // Another text being spoken leaves the caption's progress alone.
    speech->speak(QStringLiteral("other text"), QStringLiteral("x"), QStringLiteral("en-US"), 0.5f);
    systemSynth->sayRange({0, 5});
    settle();
    EXPECT_EQ(state().captionProgress(), 0);

    speech->speak(caption, QStringLiteral("y"), QStringLiteral("en-US"), 0.5f);
    systemSynth->sayRange({5, 4});
    settle();
    EXPECT_EQ(state().captionProgress(), 9);

    systemSynth->finishCurrent();
    settle();
    EXPECT_TRUE(controller->hasPendingCaptionLinger());
    advance(2500);
    EXPECT_EQ(state().hudPhase(), Phase::idle());

    // An end while not speaking starts no linger.
    speech->speak(caption, QStringLiteral("z"), QStringLiteral("en-US"), 0.5f);
    systemSynth->finishCurrent();
    settle();
    EXPECT_FALSE(controller->hasPendingCaptionLinger());
}

TEST_F(CoachCoreTest, MicrophoneCallbacksDriveTheState)
{
    makeReadyController();
    MicrophoneManager &mic = controller->mic();

    // Capture ready switches the overlay only while listening.
    mic.onCaptureReady();
    EXPECT_EQ(state().hudPhase(), Phase::idle());
    state().setMicState(MicState::listening);
    mic.onCaptureReady();
    EXPECT_EQ(state().hudPhase(), Phase::listening());

    mic.onTranscribingStarted();
    EXPECT_EQ(state().micState(), MicState::processing);

    // The level arrives from the audio thread and is stored on the main thread.
    std::thread audio([&mic] { mic.onLevel(0.4f); });
    audio.join();
    EXPECT_EQ(state().micLevel(), 0.0f);
    settle();
    EXPECT_FLOAT_EQ(state().micLevel(), 0.4f);

    mic.onError(QStringLiteral("Mikrofon açılamadı"));
    EXPECT_EQ(state().errorMessage(), QStringLiteral("Mikrofon açılamadı"));
    EXPECT_EQ(state().micState(), MicState::idle);
    EXPECT_EQ(state().hudPhase(), Phase::idle());
    EXPECT_EQ(state().micLevel(), 0.0f);

    state().setHudPhase(Phase::processing());
    mic.onDiscarded();
    EXPECT_EQ(state().hudPhase(), Phase::idle());
    EXPECT_FALSE(controller->skipPasteForNextUtterance());
}

TEST_F(CoachCoreTest, SignOutStopsListeningAndDropsTheSession)
{
    // With the user's own provider the coach stays usable after the sign-out,
    // but the account's conversation must not go on under the next one.
    for (const bool ownProvider : {false, true}) {
        SCOPED_TRACE(ownProvider ? "own provider" : "signed in only");
        controller.reset();
        auth->signOut();
        platform::Preferences::standard().remove(QStringLiteral("norvel.byo.provider"));
        Keychain::byoDeleteAll();
        web.clearRequests();
        if (ownProvider)
            storeOwnProvider();
        chooseModel();
        installModel();
        makeReadyController();
        ASSERT_TRUE(waitFor([&] {
            settle();
            return controller->whisperWarmupDone();
        }));
        controller->beginSessionIfNeeded(false);
        // A real capture runs when the account leaves.
        controller->startMic();
        ASSERT_EQ(controller->mic().state(), MicState::listening);
        ASSERT_EQ(state().micState(), MicState::listening);
        state().appendUser(QStringLiteral("hi"));
        state().setIsDndMode(true);
        state().setProfessionSlug(QStringLiteral("nurse"));
        state().setCefrLevel(QStringLiteral("B1"));
        state().setKnownWordCount(12);
        controller->setCloseSessionWhenIdle(true);
        // The session's profile request has gone out.
        ASSERT_TRUE(waitFor([&] { return web.requestCount() > 0; }));
        settle();
        const int requestsBefore = web.requestCount();

        auth->signOut();
        EXPECT_TRUE(state().isSessionActive()); // delivered on a later turn
        settle();

        EXPECT_EQ(state().isAuthorized(), ownProvider);
        EXPECT_EQ(state().micState(), MicState::idle);
        EXPECT_EQ(controller->mic().state(), MicState::idle);
        // The bubble of the account that left rests (hidden once nothing
        // can listen any more).
        EXPECT_EQ(state().hudPhase(), ownProvider ? Phase::idle() : Phase::hidden());
        EXPECT_FALSE(state().isSessionActive());
        EXPECT_TRUE(state().history().isEmpty());
        EXPECT_FALSE(state().isDndMode());
        EXPECT_EQ(state().professionSlug(), std::nullopt);
        EXPECT_EQ(state().cefrLevel(), std::nullopt);
        EXPECT_EQ(state().knownWordCount(), 0);
        EXPECT_FALSE(controller->closeSessionWhenIdle());
        EXPECT_EQ(web.requestCount(), requestsBefore); // nothing saved or uploaded
    }
}

TEST_F(CoachCoreTest, SigningInLaterRestartsTheOnboardingChecks)
{
    chooseModel();
    installModel();
    makeController();
    runSetup();
    EXPECT_FALSE(state().isAuthorized());
    EXPECT_TRUE(controller->isPermissionPolling());
    EXPECT_FALSE(controller->modelPreloadStarted());

    signIn();
    settle();
    EXPECT_TRUE(state().isAuthorized());
    EXPECT_TRUE(controller->modelPreloadStarted());
    EXPECT_EQ(state().onboardingStage(), AgentState::OnboardingStage::ready);
}

// An own provider set up while signed out makes the coach usable: the next
// refresh (the permission poll's) takes the panel past the sign-in stage.
TEST_F(CoachCoreTest, AnOwnProviderSetUpLaterCountsAtTheNextRefresh)
{
    chooseModel();
    installModel();
    makeController();
    runSetup();
    ASSERT_FALSE(state().isAuthorized());
    ASSERT_EQ(state().onboardingStage(), AgentState::OnboardingStage::needsLogin);

    storeOwnProvider();
    advance(1000);
    EXPECT_TRUE(state().isAuthorized());
    EXPECT_NE(state().onboardingStage(), AgentState::OnboardingStage::needsLogin);
    EXPECT_TRUE(controller->modelPreloadStarted());
}

TEST_F(CoachCoreTest, MicPermissionMapping)
{
    EXPECT_EQ(AgentController::micPermissionFrom(0), MicPermission::unknown);
    EXPECT_EQ(AgentController::micPermissionFrom(1), MicPermission::denied);
    EXPECT_EQ(AgentController::micPermissionFrom(2), MicPermission::denied);
    EXPECT_EQ(AgentController::micPermissionFrom(3), MicPermission::granted);
    EXPECT_EQ(AgentController::micPermissionFrom(7), MicPermission::unknown);
    EXPECT_EQ(AgentController::micPermissionFrom(-1), MicPermission::unknown);
}

} // namespace
