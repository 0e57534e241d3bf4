// Coach replies held back at the service while the world moves on: the
// session ends, the account signs out or changes, the user starts the next
// utterance. A reply belongs to the conversation and account it was asked
// for, and is never spoken into an open microphone.
#include "SessionFixture.h"

#include "backend/AgentCapabilities.h"

#include <nlohmann/json.hpp>

using namespace norvel;
using namespace norvel::test;

namespace {

using Phase = AgentState::HUDPhase;
using Json = nlohmann::json;

constexpr const char *chatPath = "/api/v1/agent/chat";
constexpr const char *wordsPath = "/api/v1/words/batch";
const QString staleLine = QStringLiteral("[Agent.Controller] yanıt kapanmış oturuma ait — kullanılmadı");

class LateReplyTest : public SessionFixture
{
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        auto &prefs = platform::Preferences::standard();
        prefs.setBool(QString::fromLatin1(AgentCapabilities::pasteAtCursorKey), false);
        prefs.setBool(QString::fromLatin1(AgentCapabilities::recordConversationsKey), false);
        // "Re: <message>", one word to learn, and do-not-disturb granted.
        web.route("POST", QString::fromLatin1(chatPath), [](const FakeWebService::Request &r) {
            const Json body = Json::parse(r.body.toStdString());
            const Json answer = {{"reply", "Re: " + body["message"].get<std::string>()},
                                 {"words_to_learn", Json::array({"apple"})},
                                 {"dnd_acknowledged", true}};
            return FakeWebService::Answer::json(200, QByteArray::fromStdString(answer.dump()));
        });
        web.route("POST", QString::fromLatin1(wordsPath),
                  FakeWebService::Answer::json(
                      200, R"({"items":[{"original_text":"apple","status":"created"}],"idempotency_key":"K","cached":false})"));
    }

    // Signed in as u1, the speech model warmed up and the on-device voice
    // loaded; every overlay phase from here on is recorded.
    void startReadyCoach()
    {
        signInAs(QStringLiteral("u1"), QStringLiteral("token-u1"));
        chooseModel();
        installModel();
        makeController();
        runSetup();
        ASSERT_TRUE(waitFor([this] {
            settle();
            return controller->whisperWarmupDone() && !state().ttsStatus() && controller->localSpeaker()->isReady();
        }));
        settle();
        QObject::connect(controller->state(), &AgentState::hudPhaseChanged, controller.get(),
                         [this] { phases << state().hudPhase(); });
    }

    // Starts an utterance whose coach request the service holds back.
    void utterHeld(const QString &text)
    {
        const int held = web.heldCount("POST", QString::fromLatin1(chatPath));
        turns.push_back(controller->onUtterance(text));
        ASSERT_TRUE(eventually([&] { return web.heldCount("POST", QString::fromLatin1(chatPath)) == held + 1; }));
    }

    // Lets one held reply go, and waits until the controller has either used
    // it or dropped it.
    void releaseOneReply(const QString &expectedReply)
    {
        web.release("POST", QString::fromLatin1(chatPath), 1);
        ASSERT_TRUE(eventually([&] {
            return loggedCount(staleLine) > staleSeen || state().lastReply() == expectedReply;
        }));
        staleSeen = loggedCount(staleLine);
        settle();
    }

    bool spoke() const
    {
        return std::any_of(phases.begin(), phases.end(), [](const Phase &p) { return p.isSpeaking(); });
    }

    std::vector<QCoro::Task<void>> turns;
    QList<Phase> phases;
    int staleSeen = 0;
};

} // namespace

// The popover closes while two replies are outstanding: the session waits for
// both, and its last save holds the whole conversation under its own id.
TEST_F(LateReplyTest, DeferredCloseWaitsForEveryReply)
{
    platform::Preferences::standard().setBool(QString::fromLatin1(AgentCapabilities::speakReplyKey), false);
    startReadyCoach();
    web.hold("POST", QString::fromLatin1(chatPath));
    controller->beginSessionIfNeeded(false);
    const QUuid id = controller->currentSessionId();
    utterHeld(QStringLiteral("bir"));
    utterHeld(QStringLiteral("iki"));

    // What the delegate does when the popover closes.
    ASSERT_FALSE(controller->isIdle());
    controller->setCloseSessionWhenIdle(true);

    releaseOneReply(QStringLiteral("Re: bir"));
    EXPECT_TRUE(state().isSessionActive()) << "a reply is still on its way";
    web.release("POST", QString::fromLatin1(chatPath), 1);
    ASSERT_TRUE(eventually([&] { return !state().isSessionActive(); }));
    EXPECT_TRUE(state().history().isEmpty());

    ASSERT_TRUE(eventually([&] { return !controller->isSavingSession() && !saves().isEmpty(); }));
    const QJsonObject last = jsonOf(saves().last());
    EXPECT_EQ(last.value(QStringLiteral("id")).toString(), id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(last.value(QStringLiteral("history")).toArray().size(), 4);
}

// A session that ends while its reply is outstanding: the reply lands in
// nothing: not the next session's history, not a save, not the speaker.
TEST_F(LateReplyTest, AReplyAfterTheSessionEndedWritesNothing)
{
    startReadyCoach();
    web.hold("POST", QString::fromLatin1(chatPath));
    controller->beginSessionIfNeeded(false);
    utterHeld(QStringLiteral("bir"));
    controller->endSession();
    ASSERT_TRUE(eventually([&] { return !controller->isSavingSession(); }));
    controller->beginSessionIfNeeded(false);
    settle();
    const int savesBefore = int(saves().size());
    const size_t generations = voiceEngine->calls().size();

    releaseOneReply(QStringLiteral("Re: bir"));
    test::spin(200);

    EXPECT_TRUE(state().isSessionActive());
    EXPECT_TRUE(state().history().isEmpty());
    EXPECT_TRUE(state().lastReply().isEmpty());
    EXPECT_FALSE(state().isDndMode());
    EXPECT_FALSE(spoke());
    EXPECT_EQ(voiceEngine->calls().size(), generations);
    EXPECT_EQ(int(saves().size()), savesBefore);
    EXPECT_TRUE(requestsTo("POST", QString::fromLatin1(wordsPath)).isEmpty());
}

// Signed out while the coach answers: the old conversation and its
// do-not-disturb do not come back, and the next push-to-talk listens.
TEST_F(LateReplyTest, AReplyAfterSignOutWritesNothing)
{
    startReadyCoach();
    web.hold("POST", QString::fromLatin1(chatPath));
    controller->beginSessionIfNeeded(false);
    utterHeld(QStringLiteral("bir"));
    auth->signOut();
    settle();
    const int savesBefore = int(saves().size());

    releaseOneReply(QStringLiteral("Re: bir"));
    test::spin(200);

    EXPECT_TRUE(state().history().isEmpty());
    EXPECT_TRUE(state().lastReply().isEmpty());
    EXPECT_FALSE(state().isDndMode());
    EXPECT_FALSE(spoke());
    EXPECT_EQ(int(saves().size()), savesBefore);
    EXPECT_TRUE(requestsTo("POST", QString::fromLatin1(wordsPath)).isEmpty());

    signInAs(QStringLiteral("u1"), QStringLiteral("token-u1"));
    settle();
    controller->pushToTalkToggle();
    settle();
    EXPECT_EQ(state().micState(), MicState::listening);
}

// Account A signs out while its reply runs and B signs in: nothing of A's
// turn reaches B's history, B's sessions or B's library.
TEST_F(LateReplyTest, AReplyForAnotherAccountStaysOut)
{
    startReadyCoach();
    web.hold("POST", QString::fromLatin1(chatPath));
    controller->beginSessionIfNeeded(false);
    utterHeld(QStringLiteral("bir"));
    auth->signOut();
    settle();
    signInAs(QStringLiteral("u2"), QStringLiteral("token-u2"));
    settle();
    controller->beginSessionIfNeeded(false);
    settle();
    const int before = web.requestCount();

    releaseOneReply(QStringLiteral("Re: bir"));
    test::spin(200);

    EXPECT_TRUE(state().history().isEmpty());
    EXPECT_TRUE(state().lastReply().isEmpty());
    EXPECT_FALSE(spoke());
    const auto requests = web.requests();
    for (int i = before; i < requests.size(); ++i)
        EXPECT_FALSE(requests[i].body.contains("bir")) << requests[i].path.toStdString();
    EXPECT_TRUE(requestsTo("POST", QString::fromLatin1(wordsPath)).isEmpty());
}

// Words go to the library of the account the reply was for, and to no other.
TEST_F(LateReplyTest, WordsAreSavedOnlyForTheTurnsAccount)
{
    signInAs(QStringLiteral("u2"), QStringLiteral("token-u2"));
    makeController();

    controller->saveWords({QStringLiteral("apple")}, QStringLiteral("An apple."), QStringLiteral("u1"));
    ASSERT_TRUE(eventually([&] { return logged(QStringLiteral("kelime kaydı atlandı — hesap değişti")); }));
    test::spin(100);
    EXPECT_TRUE(requestsTo("POST", QString::fromLatin1(wordsPath)).isEmpty());

    controller->saveWords({QStringLiteral("apple")}, QStringLiteral("An apple."), QStringLiteral("u2"));
    ASSERT_TRUE(eventually([&] { return logged(QStringLiteral("[Agent.Controller] kelime eklendi: apple")); }));
    const auto sent = requestsTo("POST", QString::fromLatin1(wordsPath));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().header("Authorization"), "Bearer token-u2");
}

// A reply that arrives while the user already dictates the next utterance is
// kept but not spoken, and the bubble keeps showing that it listens.
TEST_F(LateReplyTest, AReplyIsNotSpokenIntoAnOpenMicrophone)
{
    startReadyCoach();
    web.hold("POST", QString::fromLatin1(chatPath));
    controller->beginSessionIfNeeded(false);
    utterHeld(QStringLiteral("bir"));

    controller->pushToTalkToggle();
    settle();
    ASSERT_EQ(state().micState(), MicState::listening);
    audioInput.push(std::vector<float>(1600, 0.1f));
    advance(1000); // the capture is ready and says so
    ASSERT_EQ(state().hudPhase(), Phase::listening());
    phases.clear();
    const size_t generations = voiceEngine->calls().size();

    releaseOneReply(QStringLiteral("Re: bir"));
    test::spin(200);

    EXPECT_EQ(state().lastReply(), QStringLiteral("Re: bir"));
    EXPECT_EQ(state().history().size(), 2);
    EXPECT_FALSE(spoke());
    EXPECT_EQ(voiceEngine->calls().size(), generations);
    EXPECT_EQ(state().hudPhase(), Phase::listening());
    EXPECT_EQ(controller->mic().state(), MicState::listening);

    // Resting while the capture runs leaves the bubble listening too.
    controller->stopReading();
    EXPECT_EQ(state().hudPhase(), Phase::listening());
}
