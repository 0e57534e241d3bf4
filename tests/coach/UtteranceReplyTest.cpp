#include "UtteranceFixture.h"

#include "backend/AgentAuthManager.h"
#include "backend/NorvelAPI.h"
#include "platform/SecretStore.h"

using namespace norvel;
using namespace norvel::test;

namespace {

class UtteranceReplyTest : public UtteranceFixture
{
protected:
    void SetUp() override
    {
        UtteranceFixture::SetUp();
        setFlag(AgentCapabilities::pasteAtCursorKey, false);
    }

    bool resting() const
    {
        const auto kind = state().hudPhase().kind;
        return kind == AgentState::HUDPhase::Kind::idle || kind == AgentState::HUDPhase::Kind::hidden;
    }

    // The lines of the word saves, in order.
    QStringList wordLines() const
    {
        QStringList lines;
        for (const QString &line : logs)
            if (line.contains(QStringLiteral("[Agent.Controller] kelime")))
                lines << line;
        return lines;
    }
};

} // namespace

// The service's coach turn: the last history entry is the message, the ones
// before it the history without time stamps, with the learner context; the
// first turn of a session sends an empty history.
TEST_F(UtteranceReplyTest, ChatRequestCarriesHistoryAndLearnerContext)
{
    QList<std::chrono::milliseconds> timeouts;
    NorvelAPI::testing::setRequestObserver([&](const platform::HttpRequest &r) {
        if (r.url.path() == QLatin1String(chatPath))
            timeouts << r.timeout;
    });
    web.route("POST", chatPath, [](const Request &r) {
        const Json body = Json::parse(r.body.toStdString());
        return chatAnswer(body["message"] == "ilk" ? QStringLiteral("First.") : QStringLiteral("Second."));
    });
    makeUtteranceController();
    utter(QStringLiteral("ilk"));
    state().setProfessionSlug(QStringLiteral("developer"));
    state().setCefrLevel(QStringLiteral("B1"));
    state().setKnownWordCount(120);
    utter(QStringLiteral("ikinci ğüşıöç"));
    NorvelAPI::testing::setRequestObserver(nullptr);

    const auto sent = requestsTo(chatPath);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(bodyOf(sent[0]), Json::parse(R"({"message":"ilk","history":[],"known_word_count":0,
                                               "dnd_mode":false,"is_proactive":false})"));
    EXPECT_EQ(bodyOf(sent[1]), Json::parse(R"({"message":"ikinci ğüşıöç",
        "history":[{"role":"user","content":"ilk"},{"role":"assistant","content":"First."}],
        "profession_slug":"developer","cefr_level":"B1","known_word_count":120,"dnd_mode":false,
        "is_proactive":false})"));
    EXPECT_EQ(sent[1].header("Authorization"), QByteArray("Bearer id-token-1"));
    EXPECT_EQ(timeouts, (QList<std::chrono::milliseconds>{std::chrono::seconds(60), std::chrono::seconds(60)}));
    EXPECT_EQ(state().history().size(), 4);
    EXPECT_EQ(state().lastReply(), QStringLiteral("Second."));
}

// How a coach turn ends, by road: the own account first, then the coach's own
// key, then the service. A direct failure never falls back to the service;
// every failure leaves the user's entry unanswered, the transcript on show,
// the overlay resting and "processing" off.
TEST_F(UtteranceReplyTest, ReplyOutcomes)
{
    enum class Road { service, ownAccount, coachKey, signedOut };
    struct Row
    {
        const char *why;
        Road road;
        Answer answer; // of the Messages API or the service
        QString reply; // empty: the turn fails
        QString error;
        QString log;
        bool dnd = false;
    };
    const Row rows[] = {
        {"service", Road::service, chatAnswer(QStringLiteral("I am busy."), {}, true), QStringLiteral("I am busy."), {}, {},
         true},
        {"service error", Road::service, json(500, {{"detail", "boom"}}), {}, QStringLiteral("Agent yanıt veremedi: "),
         QStringLiteral("[Agent.Controller] callAI error: ")},
        {"service drops", Road::service, Answer::drop(), {}, QStringLiteral("Agent yanıt veremedi: "),
         QStringLiteral("[Agent.Controller] callAI error: ")},
        {"service answers nonsense", Road::service, Answer::json(200, R"({"reply": 5})"), {},
         QStringLiteral("Agent yanıt veremedi: "), QStringLiteral("[Agent.Controller] callAI error: ")},
        {"signed out", Road::signedOut, chatAnswer(QStringLiteral("unused")), {},
         QStringLiteral("Agent yanıt veremedi: Auth token yok — Norvel'ya giriş yapın"),
         QStringLiteral("[Agent.Controller] callAI error: Auth token yok — Norvel'ya giriş yapın")},
        {"own account", Road::ownAccount, messagesTool(QStringLiteral("From my account."), {}, false),
         QStringLiteral("From my account."), {}, {}},
        {"own account fails", Road::ownAccount, json(500, {{"error", "x"}}), {},
         QStringLiteral("Agent yanıt veremedi: Kendi AI hesabın yanıt vermedi: HTTP 500: {\"error\":\"x\"}"),
         QStringLiteral("[Agent.Controller] Kendi AI hesabı yanıt veremedi — buluta düşülmüyor: HTTP 500: "
                        "{\"error\":\"x\"}")},
        {"coach key", Road::coachKey, messagesTool(QStringLiteral("From the coach key."), {}, true),
         QStringLiteral("From the coach key."), {}, {}, true},
        {"coach key fails", Road::coachKey, Answer::json(200, R"({"content":[]})"), {},
         QStringLiteral("Agent yanıt veremedi: Kendi AI hesabın yanıt vermedi: No usable content in API response"),
         QStringLiteral("[Agent.Controller] Kendi AI hesabı yanıt veremedi — buluta düşülmüyor: No usable content")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        auto &prefs = platform::Preferences::standard();
        prefs.remove(QStringLiteral("norvel.byo.provider"));
        platform::SecretStore::instance().remove({{QStringLiteral("service"), QString::fromLatin1(AgentAuthManager::keyService)},
                                                  {QStringLiteral("account"), QString::fromLatin1(AgentAuthManager::keyAccount)}});
        if (row.road == Road::ownAccount)
            useOwnProvider();
        if (row.road == Road::coachKey)
            platform::SecretStore::instance().store(
                {{QStringLiteral("service"), QString::fromLatin1(AgentAuthManager::keyService)},
                 {QStringLiteral("account"), QString::fromLatin1(AgentAuthManager::keyAccount)}},
                "sk-ant-coach", QStringLiteral("coach key"));
        if (row.road == Road::signedOut)
            auth->signOut();
        const bool direct = row.road == Road::ownAccount || row.road == Road::coachKey;
        web.route("POST", chatPath, direct ? chatAnswer(QStringLiteral("from the service")) : row.answer);
        web.route("POST", messagesPath, direct ? row.answer : Answer::json(500, "{}"));
        web.clearRequests();
        logs.clear();
        makeUtteranceController();
        if (row.road == Road::coachKey) {
            test::await(controller->setup());
            ASSERT_TRUE(controller->localClient());
        }

        utter(QStringLiteral("rahatsız etme"));

        EXPECT_EQ(requestsTo(chatPath).isEmpty(), direct || row.road == Road::signedOut);
        EXPECT_EQ(requestsTo(messagesPath).isEmpty(), !direct);
        if (row.road == Road::coachKey) {
            EXPECT_EQ(requestsTo(messagesPath).first().header("x-api-key"), QByteArray("sk-ant-coach"));
        }
        EXPECT_FALSE(state().isProcessing());
        EXPECT_TRUE(resting());
        if (!row.reply.isEmpty()) {
            EXPECT_EQ(state().lastReply(), row.reply);
            ASSERT_EQ(state().history().size(), 2);
            EXPECT_EQ(state().liveTranscript(), QString());
            EXPECT_EQ(state().errorMessage(), std::nullopt);
            EXPECT_EQ(state().isDndMode(), row.dnd);
        } else {
            ASSERT_TRUE(state().errorMessage());
            EXPECT_TRUE(state().errorMessage()->startsWith(row.error)) << state().errorMessage()->toStdString();
            EXPECT_TRUE(logged(row.log)) << logs.join(u'\n').toStdString();
            ASSERT_EQ(state().history().size(), 1);
            EXPECT_EQ(state().history().first().value(QStringLiteral("role")).toString(), QStringLiteral("user"));
            EXPECT_EQ(state().liveTranscript(), QStringLiteral("rahatsız etme"));
            EXPECT_EQ(state().lastReply(), QString());
        }
    }
}

// The proposed words go to the library one request each, in order, each with
// its own idempotency key and the whole reply as its sentence; a failed word
// (refused by the service, or reported as an error inside a 200) is logged and
// the next one is still saved.
TEST_F(UtteranceReplyTest, WordsAreSavedOneByOne)
{
    setFlag(AgentCapabilities::saveWordsKey, true);
    const QString reply = QStringLiteral("I would like to negotiate a deadline.");
    const QStringList words{QStringLiteral("negotiate"), QStringLiteral("deadline"), QStringLiteral("would like")};
    web.route("POST", chatPath, chatAnswer(reply, words));
    struct Row
    {
        const char *why;
        Answer second;
    };
    const Row rows[] = {
        {"refused", json(500, {{"detail", "db down"}})},
        {"error inside a 200", wordSaved(QStringLiteral("deadline"), QStringLiteral("error"))},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        web.route("POST", wordsPath, [&](const Request &r) {
            const std::string word = bodyOf(r)["items"][0]["original_text"];
            return word == "deadline" ? row.second : wordSaved(QString::fromStdString(word));
        });
        web.clearRequests();
        logs.clear();
        makeUtteranceController();
        utter(QStringLiteral("müzakere etmek istiyorum"));
        ASSERT_TRUE(waitFor([&] {
            settle();
            return wordLines().size() == 3;
        }));

        const auto sent = requestsTo(wordsPath);
        ASSERT_EQ(sent.size(), 3);
        QSet<QByteArray> keys;
        for (int i = 0; i < 3; ++i) {
            const Json body = bodyOf(sent[i]);
            EXPECT_EQ(body, Json({{"items", Json::array({{{"original_text", words[i].toStdString()}}})},
                                  {"source_sentence", reply.toStdString()},
                                  {"source_type", "agent"}}));
            keys.insert(sent[i].header("Idempotency-Key"));
        }
        EXPECT_EQ(keys.size(), 3);
        const QStringList lines = wordLines();
        EXPECT_EQ(lines[0], QStringLiteral("[Agent.Controller] kelime eklendi: negotiate"));
        EXPECT_TRUE(lines[1].startsWith(QStringLiteral("[Agent.Controller] kelime eklenemedi (deadline): ")))
            << lines[1].toStdString();
        EXPECT_EQ(lines[2], QStringLiteral("[Agent.Controller] kelime eklendi: would like"));
        EXPECT_TRUE(auth->auth().has_value()) << "a failed word signs nobody out";
    }
}

// When no word request is made: an empty list (and no log line), the
// save-words flag off, or no token (one log line).
TEST_F(UtteranceReplyTest, WordsNotSaved)
{
    web.route("POST", wordsPath, wordSaved(QStringLiteral("x")));
    makeUtteranceController();

    setFlag(AgentCapabilities::saveWordsKey, true);
    web.route("POST", chatPath, chatAnswer(QStringLiteral("Nothing new.")));
    utter(QStringLiteral("hiç yok"));
    setFlag(AgentCapabilities::saveWordsKey, false);
    web.route("POST", chatPath, chatAnswer(QStringLiteral("New words."), {QStringLiteral("word")}));
    utter(QStringLiteral("kapalı"));
    settle();
    EXPECT_TRUE(requestsTo(wordsPath).isEmpty());
    EXPECT_TRUE(wordLines().isEmpty());

    auth->signOut();
    controller->saveWords({QStringLiteral("word")}, QStringLiteral("New words."));
    ASSERT_TRUE(waitFor([&] {
        settle();
        return !wordLines().isEmpty();
    }));
    EXPECT_EQ(wordLines(), QStringList{QStringLiteral("[Agent.Controller] kelime kaydı atlandı — backend token yok")});
    EXPECT_TRUE(requestsTo(wordsPath).isEmpty());
}

// Two utterances whose turns overlap: each turn answers its own text, even
// when the later one appends to the history while the earlier waits for its
// token (here a refresh, as the session is about to expire).
TEST_F(UtteranceReplyTest, InterleavedTurnsAnswerTheirOwnText)
{
    ScopedEnv key("NORVEL_FIREBASE_API_KEY", QByteArray(39, 'k'));
    Answer refreshed = json(200, {{"id_token", "id-token-2"}, {"refresh_token", "refresh-2"}, {"expires_in", "3600"},
                                  {"user_id", "u1"}});
    refreshed.delayMs = 200;
    web.route("POST", "/v1/token", refreshed);
    clock.advanceMs(24 * 3600 * 1000 - 30 * 1000); // the session now expires within the minute
    web.route("POST", chatPath, [](const Request &r) {
        const Json body = Json::parse(r.body.toStdString());
        Answer a = chatAnswer(QStringLiteral("re: ") + QString::fromStdString(body["message"]));
        a.delayMs = body["message"] == "bir" ? 300 : 0;
        return a;
    });
    makeUtteranceController();
    int done = 0;
    for (const QString &text : {QStringLiteral("bir"), QStringLiteral("iki")}) {
        platform::spawn(controller.get(), [this, text, &done]() -> QCoro::Task<void> {
            co_await controller->onUtterance(text);
            ++done;
        });
    }
    ASSERT_TRUE(waitFor([&] { return done == 2; }));
    QStringList messages;
    for (const Request &r : requestsTo(chatPath))
        messages << QString::fromStdString(bodyOf(r)["message"]);
    messages.sort();
    EXPECT_EQ(messages, (QStringList{QStringLiteral("bir"), QStringLiteral("iki")}));
    EXPECT_FALSE(requestsTo("/v1/token").isEmpty());
    EXPECT_FALSE(state().isProcessing());
}
