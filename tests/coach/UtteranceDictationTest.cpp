#include "UtteranceFixture.h"

#include "backend/Constants.h"
#include "backend/NorvelAPI.h"

#include <QScopeGuard>
#include <QUrlQuery>

using namespace norvel;
using namespace norvel::test;

namespace {

class UtteranceDictationTest : public UtteranceFixture
{
};

bool resting(const AgentState &state)
{
    const auto kind = state.hudPhase().kind;
    return kind == AgentState::HUDPhase::Kind::idle || kind == AgentState::HUDPhase::Kind::hidden;
}

} // namespace

// What one utterance does under the paste and reply flags and the coach-only
// mark: which of clean-up + paste and coach turn run, and the paste first.
TEST_F(UtteranceDictationTest, DecisionTable)
{
    struct Row
    {
        bool pasteAtCursor, skip, generateReply;
        bool pastes, coach;
    };
    const Row rows[] = {
        {true, false, true, true, true},  {true, false, false, true, false}, {true, true, true, false, true},
        {true, true, false, true, false}, {false, false, true, false, true}, {false, true, true, false, true},
        {false, false, false, false, false}, {false, true, false, false, false},
    };
    web.route("POST", cleanPath, json(200, {{"text", "<clean>Hello there, coach.</clean>"}}));
    web.route("POST", chatPath, chatAnswer(QStringLiteral("Hello there, coach.")));
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "paste " << row.pasteAtCursor << " skip " << row.skip << " reply "
                                        << row.generateReply);
        web.clearRequests();
        paste.events.clear();
        paste.pasted.clear();
        chatsAtPaste = -1;
        makeUtteranceController();
        setFlag(AgentCapabilities::pasteAtCursorKey, row.pasteAtCursor);
        setFlag(AgentCapabilities::generateReplyKey, row.generateReply);
        if (row.skip) {
            markCoachOnly();
            ASSERT_TRUE(controller->skipPasteForNextUtterance());
        }

        utter(QStringLiteral("hello there coach"));

        EXPECT_FALSE(controller->skipPasteForNextUtterance());
        EXPECT_EQ(requestsTo(cleanPath).size(), row.pastes ? 1 : 0);
        EXPECT_EQ(paste.pasted, row.pastes ? QStringList{QStringLiteral("Hello there, coach.")} : QStringList{});
        EXPECT_EQ(requestsTo(chatPath).size(), row.coach ? 1 : 0);
        if (row.pastes && row.coach) {
            EXPECT_EQ(chatsAtPaste, 0) << "the coach was asked before the paste";
        }
        if (row.coach) {
            EXPECT_EQ(state().lastReply(), QStringLiteral("Hello there, coach."));
            ASSERT_EQ(state().history().size(), 2);
            // The coach hears the transcript as spoken, not the clean-up.
            EXPECT_EQ(state().history().first().value(QStringLiteral("content")).toString(),
                      QStringLiteral("hello there coach"));
        } else {
            EXPECT_TRUE(state().history().isEmpty());
        }
        EXPECT_EQ(state().liveTranscript(), QString());
        EXPECT_FALSE(state().isProcessing());
        EXPECT_TRUE(resting(state()));
        EXPECT_TRUE(controller->isIdle());
    }
}

// Every way a clean-up can end, on both roads: only an accepted answer (its
// markers removed wherever they stand, merged with the raw sentences) is
// pasted; anything else pastes the raw transcript. The own account never
// falls back to the service.
TEST_F(UtteranceDictationTest, CleanupOutcomes)
{
    const QString raw = QStringLiteral("bu bir test. ikinci cümle burada");
    struct Row
    {
        const char *why;
        bool own;
        std::optional<Answer> answer; // of the Messages API (own) or the service
        QString pasted;
        QStringList logs; // lines that must be there
        int cleanLogLines; // "[Agent.Controller] " lines about the clean-up
    };
    const QString acceptLog = QStringLiteral("[Agent.Controller] dikte temizleme kabul: ham 32 → temiz 33 → birleşik 33 "
                                             "(geri konan cümle: 0)");
    const Row rows[] = {
        {"own account, accepted", true, messagesText(QStringLiteral(" Bu bir test. İkinci cümle burada. ")),
         QStringLiteral("Bu bir test. İkinci cümle burada."),
         {acceptLog, QStringLiteral("[Agent.Controller] sonuç: Bu bir test. İkinci cümle burada.")}, 2},
        {"own account, markers inside the answer", true,
         messagesText(QStringLiteral("<clean>Bu bir test.</clean> İkinci <clean>cümle burada.</clean>")),
         QStringLiteral("Bu bir test. İkinci cümle burada."), {acceptLog}, 2},
        {"own account, a dropped sentence comes back raw", true, messagesText(QStringLiteral("Bu bir test.")),
         QStringLiteral("Bu bir test. ikinci cümle burada"),
         {QStringLiteral("[Agent.Controller] dikte temizleme kabul: ham 32 → temiz 12 → birleşik 32 (geri konan "
                         "cümle: 0)")},
         2},
        {"own account, an answer instead of a clean-up", true,
         messagesText(QStringLiteral("Please provide the transcript you'd like me to clean.")), raw,
         {QStringLiteral("[Agent.Controller] dikte temizleme REDDEDİLDİ (ham 32/1 → 53/1) — ham metin yapıştırılıyor"),
          QStringLiteral("[Agent.Controller] reddedilen yanıt: Please provide the transcript you'd like me to "
                         "clean.")},
         2},
        {"own account fails", true, json(529, {{"error", "overloaded"}}), raw,
         {QStringLiteral("[Agent.Controller] Kendi AI hesabıyla dikte temizleme başarısız — ham metin (buluta "
                         "düşülmüyor): HTTP 529: {\"error\":\"overloaded\"}")},
         1},
        {"own account drops the connection", true, Answer::drop(), raw,
         {QStringLiteral("[Agent.Controller] Kendi AI hesabıyla dikte temizleme başarısız")}, 1},
        {"service, accepted", false, json(200, {{"text", "<clean>Bu bir test. İkinci cümle burada.</clean>"}}),
         QStringLiteral("Bu bir test. İkinci cümle burada."), {}, 0},
        {"service, rejected", false, json(200, {{"text", "Please provide the text."}}), raw, {}, 0},
        {"service, empty answer", false, json(200, {{"text", ""}}), raw, {}, 0},
        {"service, server error", false, json(500, {{"detail", "boom"}}), raw,
         {QStringLiteral("[Agent.Controller] dikte temizleme başarısız, ham metin: ")}, 1},
        {"service, unreadable answer", false, Answer::json(200, "not json"), raw,
         {QStringLiteral("[Agent.Controller] dikte temizleme başarısız, ham metin: ")}, 1},
        {"service, not UTF-8", false, Answer::json(200, "{\"text\":\"Bu \xff\xfe test.\"}"), raw,
         {QStringLiteral("[Agent.Controller] dikte temizleme başarısız, ham metin: ")}, 1},
        {"own account, not UTF-8", true,
         Answer::json(200, "{\"content\":[{\"type\":\"text\",\"text\":\"Bu \xff test.\"}]}"), raw,
         {QStringLiteral("[Agent.Controller] Kendi AI hesabıyla dikte temizleme başarısız")}, 1},
        {"service drops the connection", false, Answer::drop(), raw,
         {QStringLiteral("[Agent.Controller] dikte temizleme başarısız, ham metin: ")}, 1},
    };
    setFlag(AgentCapabilities::generateReplyKey, false);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        platform::Preferences::standard().remove(QStringLiteral("norvel.byo.provider"));
        if (row.own)
            useOwnProvider();
        web.clearRequests();
        web.route("POST", messagesPath, row.own ? *row.answer : Answer::json(500, "{}"));
        web.route("POST", cleanPath, row.own ? Answer::json(500, "{}") : *row.answer);
        paste.pasted.clear();
        logs.clear();
        makeUtteranceController();

        utter(raw);

        EXPECT_EQ(paste.pasted, QStringList{row.pasted});
        // (Qt sends a request once more when the first connection drops.)
        EXPECT_EQ(requestsTo(messagesPath).isEmpty(), !row.own);
        EXPECT_EQ(requestsTo(cleanPath).isEmpty(), row.own);
        for (const QString &line : row.logs)
            EXPECT_TRUE(logged(line)) << line.toStdString() << "\n" << logs.join(u'\n').toStdString();
        int lines = 0;
        for (const QString &line : std::as_const(logs))
            if (line.contains(QStringLiteral("dikte temizleme")) || line.contains(QStringLiteral("sonuç: ")) ||
                line.contains(QStringLiteral("reddedilen yanıt")))
                ++lines;
        EXPECT_EQ(lines, row.cleanLogLines);
    }
}

// What the two roads send: the own account a Messages request with the
// repair prompt, the "<clean>" prefill, the "</clean>" stop and 2048 tokens;
// the service the transcript and the grammar switch, with a 6 s time-out.
TEST_F(UtteranceDictationTest, CleanupRequests)
{
    setFlag(AgentCapabilities::generateReplyKey, false);
    QList<std::chrono::milliseconds> timeouts;
    NorvelAPI::testing::setRequestObserver([&](const platform::HttpRequest &r) {
        if (r.url.path() == QLatin1String(cleanPath))
            timeouts << r.timeout;
    });
    web.route("POST", cleanPath, json(200, {{"text", "Şu ğüşıöç metni."}}));
    for (const bool fixGrammar : {false, true}) {
        SCOPED_TRACE(fixGrammar);
        platform::Preferences::standard().setBool(QStringLiteral("norvel.dictation.fixGrammar"), fixGrammar);
        makeUtteranceController();
        utter(QStringLiteral("şu ğüşıöç metni"));
        const Json body = bodyOf(requestsTo(cleanPath).last());
        EXPECT_EQ(body, Json({{"text", "şu ğüşıöç metni"}, {"fix_grammar", fixGrammar}}));
        EXPECT_EQ(requestsTo(cleanPath).last().header("Authorization"), QByteArray("Bearer id-token-1"));
    }
    NorvelAPI::testing::setRequestObserver(nullptr);
    EXPECT_EQ(timeouts, (QList<std::chrono::milliseconds>{std::chrono::seconds(6), std::chrono::seconds(6)}));
    EXPECT_EQ(paste.pasted.last(), QStringLiteral("Şu ğüşıöç metni."));

    useOwnProvider();
    web.route("POST", messagesPath, messagesText(QStringLiteral("Şu metin.")));
    platform::Preferences::standard().setBool(QStringLiteral("norvel.dictation.fixGrammar"), true);
    makeUtteranceController();
    utter(QStringLiteral("şu metin"));
    const auto sent = requestsTo(messagesPath);
    ASSERT_EQ(sent.size(), 1);
    const Json body = bodyOf(sent.first());
    EXPECT_EQ(body["system"], LocalAI::dictationCleanSystem(true).toStdString());
    EXPECT_EQ(body["messages"], Json::parse(R"([{"role":"user","content":"şu metin"},
                                                {"role":"assistant","content":"<clean>"}])"));
    EXPECT_EQ(body["stop_sequences"], Json::parse(R"(["</clean>"])"));
    EXPECT_EQ(body["max_tokens"], 2048);
    EXPECT_EQ(body["model"], "claude-sonnet-4-6");
    EXPECT_EQ(sent.first().header("x-api-key"), QByteArray("sk-ant-own"));
}

// When the clean-up is not asked for at all: switched off by a stored false
// (a stored text "false" does not count), or no sign-in for the service.
TEST_F(UtteranceDictationTest, CleanupSkippedWithoutARequest)
{
    setFlag(AgentCapabilities::generateReplyKey, false);
    web.route("POST", cleanPath, json(200, {{"text", "Cleaned."}}));
    auto &prefs = platform::Preferences::standard();
    const QString key = QStringLiteral("norvel.dictation.clean");

    prefs.setBool(key, false);
    makeUtteranceController();
    utter(QStringLiteral("cleaned"));
    EXPECT_EQ(paste.pasted, QStringList{QStringLiteral("cleaned")});
    EXPECT_EQ(web.requestCount(), 0);

    prefs.setString(key, QStringLiteral("false"));
    utter(QStringLiteral("cleaned"));
    EXPECT_EQ(paste.pasted.last(), QStringLiteral("Cleaned."));
    EXPECT_EQ(requestsTo(cleanPath).size(), 1);

    prefs.remove(key);
    web.clearRequests();
    logs.clear();
    auth->signOut();
    controller->setAuthManager(nullptr); // no AuthManager: the stored session is read, and there is none
    utter(QStringLiteral("cleaned"));
    EXPECT_EQ(paste.pasted.last(), QStringLiteral("cleaned"));
    EXPECT_EQ(web.requestCount(), 0);
    EXPECT_FALSE(logged(QStringLiteral("dikte temizleme")));
}

// A clean-up is waited for up to its time-out (6 s at the service, 8 s at the
// own account) and no longer: one that comes later is not waited for, the
// raw transcript is pasted, and the coach then still answers. The late
// answers are ones that would be taken, 1.5 s past the time-out, so a longer
// time-out would paste them; the own account's answer at 7 s, past the
// service's time-out but inside its own, is pasted.
TEST_F(UtteranceDictationTest, ACleanupIsWaitedForUpToItsTimeOut)
{
    struct Row
    {
        const char *name;
        bool own;
        int delayMs;
        QString pasted;
    };
    const Row rows[] = {
        {"the service, late", false, 7500, QStringLiteral("ham metin")},
        {"the own account, late", true, 9500, QStringLiteral("ham metin")},
        {"the own account, inside its time-out", true, 7000, QStringLiteral("Ham metin.")},
    };
    web.route("POST", chatPath, chatAnswer(QStringLiteral("Still here.")));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.own)
            useOwnProvider();
        Answer answer =
            row.own ? messagesText(QStringLiteral("Ham metin.")) : json(200, {{"text", "<clean>Ham metin.</clean>"}});
        answer.delayMs = row.delayMs;
        if (row.own) // the coach goes to the own account as well
            web.route("POST", messagesPath, [answer](const Request &r) {
                return r.body.contains("emit_agent_response") ? messagesTool(QStringLiteral("Still here."), {}, false)
                                                              : answer;
            });
        else
            web.route("POST", cleanPath, answer);
        paste.pasted.clear();
        makeUtteranceController();
        utter(QStringLiteral("ham metin"));
        EXPECT_EQ(paste.pasted, QStringList{row.pasted});
        EXPECT_EQ(state().lastReply(), QStringLiteral("Still here."));
        EXPECT_FALSE(state().isProcessing());
    }
}

// The paste itself: nothing without the Accessibility trust (the coach still
// answers), nothing for an empty text, the paste's Return asked for only
// when enabled (the paste layer posts it after the paste's own stroke).
TEST_F(UtteranceDictationTest, PasteAndReturn)
{
    web.route("POST", cleanPath, json(200, {{"text", ""}}));
    web.route("POST", chatPath, chatAnswer(QStringLiteral("Fine.")));
    auto &prefs = platform::Preferences::standard();
    prefs.setBool(QStringLiteral("norvel.dictation.clean"), false);

    trusted = false;
    makeUtteranceController();
    utter(QStringLiteral("gizli değil"));
    EXPECT_TRUE(paste.events.isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("[Agent.Controller] dikte: Erişilebilirlik izni yok — yapıştırılamadı")));
    EXPECT_EQ(state().lastReply(), QStringLiteral("Fine."));
    trusted = true;

    setFlag(AgentCapabilities::generateReplyKey, false);
    struct Row
    {
        bool pressReturn, available;
        QStringList events;
    };
    const Row rows[] = {
        {false, true, {QStringLiteral("paste:satır")}},
        {true, true, {QStringLiteral("paste:satır"), QStringLiteral("return")}},
        {true, false, {QStringLiteral("paste:satır")}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.pressReturn << row.available);
        paste.events.clear();
        paste.available = row.available;
        setFlag(AgentCapabilities::pressReturnAfterPasteKey, row.pressReturn);
        utter(QStringLiteral("satır"));
        EXPECT_EQ(paste.events, row.events);
    }

    paste.events.clear();
    controller->pasteAtCursor(QString());
    EXPECT_TRUE(paste.events.isEmpty());
}

// The close test sees the coach busy while a clean-up is under way, and idle
// once the text is pasted.
TEST_F(UtteranceDictationTest, BusyWhileCleaningUp)
{
    setFlag(AgentCapabilities::generateReplyKey, false);
    Answer slow = json(200, {{"text", "Slow."}});
    slow.delayMs = 300;
    web.route("POST", cleanPath, slow);
    makeUtteranceController();
    bool done = false;
    platform::spawn(controller.get(), [this, &done]() -> QCoro::Task<void> {
        co_await controller->onUtterance(QStringLiteral("slow"));
        done = true;
    });
    ASSERT_TRUE(waitFor([this] { return web.requestCount() == 1; }));
    EXPECT_FALSE(controller->isIdle());
    EXPECT_EQ(state().hudPhase(), AgentState::HUDPhase::processing());
    EXPECT_EQ(state().liveTranscript(), QStringLiteral("slow"));
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_TRUE(controller->isIdle());
    EXPECT_EQ(paste.pasted, QStringList{QStringLiteral("Slow.")});
}

// An empty transcript never turns into pasted text, whatever a model would
// make of it: no clean-up is asked for and nothing is pasted.
TEST_F(UtteranceDictationTest, AnEmptyTranscriptPastesNothing)
{
    setFlag(AgentCapabilities::generateReplyKey, false);
    web.route("POST", cleanPath, json(200, {{"text", "<clean>Hello there.</clean>"}}));
    makeUtteranceController();
    utter(QString());
    EXPECT_TRUE(paste.events.isEmpty()) << paste.events.join(u'|').toStdString();
    EXPECT_EQ(web.requestCount(), 0);
    EXPECT_TRUE(resting(state()));
}

// A controller destroyed while its clean-up waits for the service ends that
// wait at once: the utterance stops without a paste (and leaves nothing behind).
TEST_F(UtteranceDictationTest, DestroyedWhileCleaningUpEndsTheUtterance)
{
    web.route("POST", cleanPath, Answer::stall());
    makeUtteranceController();
    bool done = false;
    AgentController *coach = controller.get();
    auto run = [](AgentController *c, bool *flag) -> QCoro::Task<void> {
        co_await c->onUtterance(QStringLiteral("yarım kalan"));
        *flag = true;
    };
    run(coach, &done);
    ASSERT_TRUE(waitFor([this] { return web.requestCount() == 1; }));
    controller.reset();
    EXPECT_TRUE(waitFor([&] { return done; }, 2000));
    EXPECT_TRUE(paste.events.isEmpty());
}

// The quit comes while the clean-up waits for its token's refresh at the
// identity provider: the quit's first step stops the refresh with the rest
// of the utterance, so the utterance has ended by the time the step returns
// (nothing left suspended once the loop stops) and no clean-up is sent.
TEST_F(UtteranceDictationTest, TheQuitEndsACleanupWaitingForItsTokenRefresh)
{
    const ScopedEnv firebaseKey("NORVEL_FIREBASE_API_KEY", QByteArrayLiteral("test-key"));
    Constants::resetFirebaseApiKeyForTesting();
    const auto resetKey = qScopeGuard([] { Constants::resetFirebaseApiKeyForTesting(); });
    setFlag(AgentCapabilities::generateReplyKey, false);
    web.route("POST", cleanPath, json(200, {{"text", "<clean>Hello there.</clean>"}}));
    // A token that runs out within the minute is refreshed before use.
    auth->startLogin();
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("token"), QStringLiteral("id-token-2"));
    query.addQueryItem(QStringLiteral("expires_at"),
                       QString::number(clock.nowUtc().addSecs(30).toMSecsSinceEpoch()));
    query.addQueryItem(QStringLiteral("user_id"), QStringLiteral("u1"));
    query.addQueryItem(QStringLiteral("refresh_token"), QStringLiteral("refresh-u1"));
    ASSERT_TRUE(auth->handleCallbackURL(QStringLiteral("norvel://auth?") + query.toString(QUrl::FullyEncoded)));
    web.hold("POST", QStringLiteral("/v1/token"));
    makeUtteranceController();

    bool done = false;
    platform::spawn(controller.get(), [this, &done]() -> QCoro::Task<void> {
        co_await controller->onUtterance(QStringLiteral("hello there"));
        done = true;
    });
    ASSERT_TRUE(waitFor([this] { return web.heldCount("POST", QStringLiteral("/v1/token")) == 1; }));

    controller->endUtterancesOnTerminate();
    EXPECT_TRUE(done);
    EXPECT_TRUE(controller->isIdle());
    EXPECT_TRUE(requestsTo(cleanPath).isEmpty());
    EXPECT_TRUE(paste.events.isEmpty()) << paste.events.join(u'|').toStdString();
    web.release("POST", QStringLiteral("/v1/token"));
}
