// Words spoken by one account and still on their way (being transcribed or
// cleaned up) when that account signs out, another signs in or the data is
// wiped: they may still be pasted, since they are the user's own, but they
// reach no coach request, history, session save, word save or recording of
// whoever uses the coach next.
#include "ScriptedClipboardPaste.h"
#include "SessionFixture.h"

#include "backend/AgentCapabilities.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

using namespace norvel;
using namespace norvel::test;

namespace {

using Json = nlohmann::json;

const QString chatPath = QStringLiteral("/api/v1/agent/chat");
const QString cleanPath = QStringLiteral("/api/v1/dictation/clean");
const QString wordsPath = QStringLiteral("/api/v1/words/batch");
const QByteArray wordsOfA = "the plan of account one";
const QByteArray tokenOfA = "Bearer token-u1";

class UtteranceOwnerTest;

// What happens while A's words are on their way, and when they are let go.
struct Change
{
    const char *name;
    // Holds the words at the transcription (else at the clean-up).
    bool holdTranscription;
    std::function<void(UtteranceOwnerTest &)> whileHeld;
    std::function<void(UtteranceOwnerTest &)> afterRelease;
    // The sign-in of whoever uses the coach afterwards.
    QByteArray nextToken;
};

void PrintTo(const Change &row, std::ostream *os)
{
    *os << row.name;
}

class UtteranceOwnerTest : public SessionFixture, public ::testing::WithParamInterface<Change>
{
public:
    void SetUp() override
    {
        SessionFixture::SetUp();
        auto &prefs = platform::Preferences::standard();
        prefs.setBool(QString::fromLatin1(AgentCapabilities::speakReplyKey), false);
        web.route("POST", chatPath, [](const FakeWebService::Request &r) {
            const Json body = Json::parse(r.body.toStdString());
            const Json answer = {{"reply", "Re: " + body["message"].get<std::string>()},
                                 {"words_to_learn", Json::array({"apple"})},
                                 {"dnd_acknowledged", false}};
            return FakeWebService::Answer::json(200, QByteArray::fromStdString(answer.dump()));
        });
        web.route("POST", cleanPath, [](const FakeWebService::Request &r) {
            const Json body = Json::parse(r.body.toStdString());
            const Json answer = {{"text", "<clean>" + body["text"].get<std::string>() + ".</clean>"}};
            return FakeWebService::Answer::json(200, QByteArray::fromStdString(answer.dump()));
        });
        web.route(
            "POST", wordsPath,
            FakeWebService::Answer::json(
                200,
                R"({"items":[{"original_text":"apple","status":"created"}],"idempotency_key":"K","cached":false})"));
    }

    // Signed in as u1 with the speech model warm and the paste recorded.
    void startReadyCoach()
    {
        signInAs(QStringLiteral("u1"), QStringLiteral("token-u1"));
        chooseModel();
        installModel();
        AgentController::Dependencies deps;
        deps.recognitionEngine = recognition.engine();
        deps.speechEngine = voiceEngine;
        deps.speechManager = speech.get();
        deps.accessibilityTrusted = [] { return true; };
        deps.clipboardPaste = &paste;
        controller = std::make_unique<AgentController>(std::move(deps));
        controller->setAuthManager(auth.get());
        controller->setHotkeySettings(hotkeys.get());
        runSetup();
        ASSERT_TRUE(waitFor([this] {
            settle();
            return controller->whisperWarmupDone() && !state().ttsStatus();
        }));
        settle();
    }

    // Push-to-talk, voiced input, push-to-talk again: the capture goes to
    // the recognition.
    void speakAsA()
    {
        controller->pushToTalkToggle();
        settle();
        ASSERT_EQ(controller->mic().state(), MicState::listening);
        audioInput.push(std::vector<float>(16000, 0.1f));
        settle();
        controller->pushToTalkToggle();
        for (int i = 0; i < 10; ++i)
            advance(100);
    }

    void signOut()
    {
        auth->signOut();
        settle();
    }
    // Account "u<n>" signs in with the token "token-u<n>".
    void signInAccount(const char *user)
    {
        signInAs(QString::fromLatin1(user), QStringLiteral("token-") + QString::fromLatin1(user));
        settle();
    }

    bool pastedWordsOfA() const
    {
        return std::any_of(paste.pasted.begin(), paste.pasted.end(),
                           [](const QString &text) { return text.toUtf8().contains(wordsOfA); });
    }

    ScriptedClipboardPaste paste;
};

TEST_P(UtteranceOwnerTest, WordsOnTheirWayStayWithTheAccountThatSpokeThem)
{
    const Change &row = GetParam();
    startReadyCoach();
    recognition.text = QString::fromUtf8(wordsOfA);
    if (row.holdTranscription) {
        recognition.holdTranscription = true;
        speakAsA();
        ASSERT_TRUE(eventually([&] { return recognition.transcriptions == 1; }));
        ASSERT_TRUE(paste.pasted.isEmpty());
        row.whileHeld(*this);
        recognition.releaseTranscription();
    } else {
        web.hold("POST", cleanPath);
        speakAsA();
        ASSERT_TRUE(eventually([&] { return web.heldCount("POST", cleanPath) == 1; }));
        row.whileHeld(*this);
        web.release("POST", cleanPath);
    }
    // The user's own words still reach the cursor.
    ASSERT_TRUE(eventually([&] { return pastedWordsOfA(); })) << paste.pasted.join(QLatin1Char('|')).toStdString();
    test::spin(200);
    // The bubble rests, and shows nothing of A's words to whoever is there now.
    EXPECT_FALSE(state().hudPhase() == AgentState::HUDPhase::processing());
    EXPECT_FALSE(state().liveTranscript().toUtf8().contains(wordsOfA));
    if (row.afterRelease)
        row.afterRelease(*this);
    EXPECT_TRUE(state().history().isEmpty());

    // The next user's own turn, session save, words and session end.
    controller->beginSessionIfNeeded(false);
    settle();
    test::await(controller->onUtterance(QStringLiteral("words of the next user")));
    ASSERT_TRUE(eventually([&] { return logged(QStringLiteral("[Agent.Controller] kelime eklendi: apple")); }));
    controller->endSession();
    ASSERT_TRUE(eventually([&] { return !controller->isSavingSession(); }));
    test::spin(300);

    int nextUsersChats = 0;
    for (const auto &request : web.requests()) {
        if (request.path == chatPath && request.header("Authorization") == row.nextToken)
            ++nextUsersChats;
        // Only A's own clean-up, with A's sign-in, ever carries A's words.
        if (request.body.contains(wordsOfA)) {
            EXPECT_EQ(request.path.toStdString(), cleanPath.toStdString()) << request.body.toStdString();
            EXPECT_EQ(request.header("Authorization").toStdString(), tokenOfA.toStdString())
                << request.path.toStdString();
        }
    }
    EXPECT_EQ(nextUsersChats, 1);
    // Nothing of the next user's was spoken: no recording holds A's voice.
    EXPECT_TRUE(uploads().isEmpty());
    EXPECT_FALSE(saves().isEmpty());
}

const Change changes[] = {
    {"SignOutDuringTranscriptionAnotherAccountLater", true, [](UtteranceOwnerTest &t) { t.signOut(); },
     [](UtteranceOwnerTest &t) { t.signInAccount("u2"); }, "Bearer token-u2"},
    {"AnotherAccountSignsInDuringTranscription", true,
     [](UtteranceOwnerTest &t) {
         t.signOut();
         t.signInAccount("u2");
         // Its session is open (and recording) when A's words arrive.
         t.controller->beginSessionIfNeeded(false);
         t.settle();
     },
     nullptr, "Bearer token-u2"},
    {"SignOutAndAnotherAccountDuringCleanUp", false,
     [](UtteranceOwnerTest &t) {
         t.signOut();
         t.signInAccount("u2");
     },
     nullptr, "Bearer token-u2"},
    {"DataWipeDuringTranscription", true, [](UtteranceOwnerTest &t) { t.controller->discardSession(); }, nullptr,
     "Bearer token-u1"},
};

INSTANTIATE_TEST_SUITE_P(Rows, UtteranceOwnerTest, ::testing::ValuesIn(changes),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
