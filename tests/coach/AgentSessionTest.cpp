#include "SessionFixture.h"

#include "backend/AgentCapabilities.h"

#include <QSignalSpy>

using namespace norvel;
using namespace norvel::test;

namespace {

class AgentSessionTest : public SessionFixture
{
protected:
    void startSession(bool record = false)
    {
        platform::Preferences::standard().setBool(QString::fromLatin1(AgentCapabilities::recordConversationsKey), record);
        signInAs(QStringLiteral("u1"), QStringLiteral("token-u1"));
        makeController();
        controller->beginSessionIfNeeded(false);
        settle();
    }
};

} // namespace

// The record the service gets: id, times, slug, all usable entries in the
// history and the last 20 of them in the summary, cut by characters.
TEST_F(AgentSessionTest, SummaryAndHistoryFormat)
{
    clock.setWallEpoch(QDateTime(QDate(2025, 3, 1), QTime(14, 7, 9, 450), Qt::UTC));
    startSession();
    ASSERT_TRUE(state().isSessionActive());
    EXPECT_EQ(controller->sessionStartedAt(), QDateTime(QDate(2025, 3, 1), QTime(14, 7, 9, 450), Qt::UTC));

    struct Row
    {
        const char *name;
        QStringList contents; // alternating user / assistant; "" is an empty entry
        std::optional<QString> slug;
        int historySize;
        QString summary;
    };
    QStringList twentyFive;
    for (int i = 1; i <= 25; ++i)
        twentyFive << QStringLiteral("m%1").arg(i);
    QStringList lastTwenty;
    for (int i = 6; i <= 25; ++i)
        lastTwenty << QStringLiteral("%1: m%2").arg(i % 2 ? QStringLiteral("user") : QStringLiteral("assistant")).arg(i);
    // "user: " (6) + 1795 letters of two UTF-16 units or more each = 1801 characters.
    const QString longText = QString(1795, QChar(0x015F)); // ş
    const QString combined = QStringLiteral("e\u0301");    // one character, two code points

    const std::vector<Row> rows{
        {"25 messages", twentyFive, QStringLiteral("nurse"), 25, lastTwenty.join(QLatin1Char('\n'))},
        {"cut to 1800 characters", {longText}, std::nullopt, 1,
         QString(QStringLiteral("user: ") + longText).left(1800)},
        {"combined letters count once", {QString(1793, QLatin1Char('a')) + combined + combined}, std::nullopt, 1,
         QStringLiteral("user: ") + QString(1793, QLatin1Char('a')) + combined},
        {"empty entries skipped", {QStringLiteral("hello"), QString(), QStringLiteral("again")}, std::nullopt, 2,
         QStringLiteral("user: hello\nuser: again")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        web.clearRequests();
        state().setProfessionSlug(row.slug);
        for (int i = 0; i < row.contents.size(); ++i)
            (i % 2 == 0) ? state().appendUser(row.contents[i]) : state().appendAssistant(row.contents[i]);
        // The summary survives the reset that ends the session: it was taken before.
        const QUuid id = controller->currentSessionId();
        controller->endSession();
        EXPECT_FALSE(state().isSessionActive());
        EXPECT_TRUE(state().history().isEmpty());
        ASSERT_TRUE(eventually([&] { return saves().size() == 1; }));

        const FakeWebService::Request save = saves().first();
        EXPECT_EQ(save.header("Authorization"), "Bearer token-u1");
        const QJsonObject body = jsonOf(save);
        EXPECT_EQ(body.value(QStringLiteral("id")).toString(), id.toString(QUuid::WithoutBraces).toUpper());
        EXPECT_EQ(body.value(QStringLiteral("summary")).toString(), row.summary);
        EXPECT_EQ(body.value(QStringLiteral("started_at")).toString(), QStringLiteral("2025-03-01T14:07:09Z"));
        EXPECT_EQ(body.value(QStringLiteral("ended_at")).toString(), QStringLiteral("2025-03-01T14:07:09Z"));
        EXPECT_EQ(body.contains(QStringLiteral("profession_slug")), row.slug.has_value());
        if (row.slug) {
            EXPECT_EQ(body.value(QStringLiteral("profession_slug")).toString(), *row.slug);
        }
        const QJsonArray history = body.value(QStringLiteral("history")).toArray();
        ASSERT_EQ(history.size(), row.historySize);
        const QJsonObject first = history.first().toObject();
        EXPECT_EQ(first.value(QStringLiteral("role")).toString(), QStringLiteral("user"));
        EXPECT_EQ(first.value(QStringLiteral("ts")).toString(), QStringLiteral("2025-03-01T14:07:09Z"));
        for (const auto &entry : history)
            EXPECT_FALSE(entry.toObject().value(QStringLiteral("content")).toString().isEmpty());

        controller->beginSessionIfNeeded(false);
        settle();
        EXPECT_NE(controller->currentSessionId(), id);
    }
}

// Saves during a session and at its end go under one id; a history without
// usable entries, a signed-out user or the saving flag off sends nothing.
TEST_F(AgentSessionTest, SavesUseOneIdAndNeedHistoryTokenAndFlag)
{
    startSession();
    QSignalSpy saved(controller.get(), &AgentController::sessionSaveFinished);
    const QString id = controller->currentSessionId().toString(QUuid::WithoutBraces).toUpper();

    state().appendUser(QString());
    controller->persistSession();
    settle();
    EXPECT_FALSE(controller->isSavingSession());
    EXPECT_EQ(saved.count(), 0);

    state().appendUser(QStringLiteral("hi"));
    controller->persistSession();
    state().appendAssistant(QStringLiteral("hello"));
    controller->endSession();
    ASSERT_TRUE(eventually([&] { return saves().size() == 2 && saved.count() >= 1; }));
    EXPECT_EQ(jsonOf(saves()[0]).value(QStringLiteral("id")).toString(), id);
    EXPECT_EQ(jsonOf(saves()[1]).value(QStringLiteral("id")).toString(), id);
    EXPECT_EQ(jsonOf(saves()[1]).value(QStringLiteral("history")).toArray().size(), 2);
    EXPECT_FALSE(controller->isSavingSession());

    // Saving switched off: the end starts no save. A save started anyway
    // would have sent its record before it counts as ended.
    web.clearRequests();
    platform::Preferences::standard().setBool(QString::fromLatin1(AgentCapabilities::saveConversationKey), false);
    controller->beginSessionIfNeeded(false);
    state().appendUser(QStringLiteral("private"));
    controller->endSession();
    ASSERT_TRUE(eventually([&] { return !controller->isSavingSession(); }));
    EXPECT_TRUE(saves().isEmpty());
    platform::Preferences::standard().setBool(QString::fromLatin1(AgentCapabilities::saveConversationKey), true);

    // Signed out: the save runs and ends without a token, sending nothing
    // and showing nothing.
    auth->signOut();
    settle();
    controller->beginSessionIfNeeded(false);
    state().appendUser(QStringLiteral("nobody"));
    const int ended = int(saved.count());
    controller->endSession();
    ASSERT_TRUE(eventually([&] { return saved.count() > ended; }));
    EXPECT_TRUE(saves().isEmpty());
    EXPECT_FALSE(state().errorMessage());
}

// A close asked for while the coach is busy waits until it rests; it is
// logged once; a session's end or a new session drops a pending close.
TEST_F(AgentSessionTest, ClosingWaitsUntilTheCoachRests)
{
    startSession();
    state().appendUser(QStringLiteral("one"));
    state().setMicState(MicState::listening);
    controller->setCloseSessionWhenIdle(true);

    controller->restHUD();
    EXPECT_TRUE(state().isSessionActive());
    state().setMicState(MicState::processing);
    controller->restHUD();
    EXPECT_TRUE(state().isSessionActive());
    state().setMicState(MicState::idle);
    state().setIsProcessing(true);
    controller->restHUD();
    EXPECT_TRUE(state().isSessionActive());

    state().setIsProcessing(false);
    controller->restHUD();
    EXPECT_FALSE(state().isSessionActive());
    EXPECT_FALSE(controller->closeSessionWhenIdle());
    controller->restHUD();
    EXPECT_EQ(loggedCount(QStringLiteral("[Agent.Controller] ertelenmiş oturum kapanışı — kayıt yükleniyor")), 1);
    ASSERT_TRUE(eventually([&] { return saves().size() == 1; }));

    // Set, then the session ends another way: the next session is not closed at rest.
    controller->beginSessionIfNeeded(false);
    controller->setCloseSessionWhenIdle(true);
    controller->endSession();
    EXPECT_FALSE(controller->closeSessionWhenIdle());
    controller->beginSessionIfNeeded(false);
    controller->restHUD();
    EXPECT_TRUE(state().isSessionActive());
    EXPECT_EQ(loggedCount(QStringLiteral("ertelenmiş oturum kapanışı")), 1);

    // endSession() without a session does nothing.
    controller->endSession();
    web.clearRequests();
    controller->endSession();
    settle();
    EXPECT_TRUE(saves().isEmpty());
}

// The learner profile: fetched at a session's opening only; absent values
// replace earlier ones; a failure keeps them; a sign-out clears them.
TEST_F(AgentSessionTest, LearnerProfileFollowsTheService)
{
    web.route("GET", QString::fromLatin1(memoryPath),
              FakeWebService::Answer::json(200, R"({"profession_slug":"nurse","cefr_level":"B1","known_word_count":42})"));
    startSession();
    ASSERT_TRUE(eventually([&] { return state().knownWordCount() == 42; }));
    EXPECT_EQ(state().professionSlug(), QStringLiteral("nurse"));
    EXPECT_EQ(state().cefrLevel(), QStringLiteral("B1"));
    EXPECT_EQ(requestsTo("GET", QString::fromLatin1(memoryPath)).first().header("Authorization"), "Bearer token-u1");

    // Opening again while active fetches nothing.
    controller->beginSessionIfNeeded(true);
    settle();
    EXPECT_EQ(requestsTo("GET", QString::fromLatin1(memoryPath)).size(), 1);

    struct Row
    {
        const char *name;
        FakeWebService::Answer answer;
        std::optional<QString> slug;
        int known;
    };
    for (const Row &row : {Row{"failure keeps the profile", FakeWebService::Answer::json(500, "{}"),
                               QStringLiteral("nurse"), 42},
                           Row{"unreadable keeps the profile", FakeWebService::Answer::json(200, "not json"),
                               QStringLiteral("nurse"), 42},
                           Row{"absent values replace", FakeWebService::Answer::json(200, R"({"known_word_count":7})"),
                               std::nullopt, 7}}) {
        SCOPED_TRACE(row.name);
        controller->endSession();
        web.route("GET", QString::fromLatin1(memoryPath), row.answer);
        const int before = int(requestsTo("GET", QString::fromLatin1(memoryPath)).size());
        controller->beginSessionIfNeeded(false);
        ASSERT_TRUE(eventually([&] { return requestsTo("GET", QString::fromLatin1(memoryPath)).size() == before + 1; }));
        settle();
        // The answer may still be on its way on a loaded machine.
        eventually([&] { return state().professionSlug() == row.slug && state().knownWordCount() == row.known; });
        EXPECT_EQ(state().professionSlug(), row.slug);
        EXPECT_EQ(state().knownWordCount(), row.known);
    }
}

// The hotkey opening greets unless the reply flag is off; the greeting
// speaks only with the microphone idle.
TEST_F(AgentSessionTest, GreetingOnlyWhenTheCoachMaySpeak)
{
    startSession();
    controller->endSession();

    controller->beginSessionIfNeeded(true);
    EXPECT_TRUE(state().isGreeting());
    settle();
    EXPECT_FALSE(state().isGreeting());
    ASSERT_EQ(state().history().size(), 1);
    EXPECT_EQ(state().history().first().value(QStringLiteral("content")).toString(),
              QStringLiteral("Ready when you are."));
    EXPECT_EQ(state().history().first().value(QStringLiteral("role")).toString(), QStringLiteral("assistant"));
    controller->endSession();

    // The microphone started before the greeting's task ran: nothing spoken.
    controller->beginSessionIfNeeded(true);
    state().setMicState(MicState::listening);
    settle();
    EXPECT_FALSE(state().isGreeting());
    EXPECT_TRUE(state().history().isEmpty());
    state().setMicState(MicState::idle);
    controller->endSession();

    platform::Preferences::standard().setBool(QString::fromLatin1(AgentCapabilities::generateReplyKey), false);
    controller->beginSessionIfNeeded(true);
    EXPECT_FALSE(state().isGreeting());
    controller->endSession();
    platform::Preferences::standard().setBool(QString::fromLatin1(AgentCapabilities::generateReplyKey), true);

    // Opening by hotkey while a session is active greets no second time.
    controller->beginSessionIfNeeded(false);
    controller->beginSessionIfNeeded(true);
    EXPECT_FALSE(state().isGreeting());
    settle();
    EXPECT_TRUE(state().history().isEmpty());
}
