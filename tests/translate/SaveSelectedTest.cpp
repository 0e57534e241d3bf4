/*
 * Tests AppState::saveSelected, which posts the chosen words to the words batch endpoint. The
 * checks cover the JSON body and its source sentence, the bearer token, an uppercase UUID
 * idempotency key for each save, and the exact order of state writes. Other checks cover how
 * generation_mode is read from the model's own preference domain and how each kind of failure ends
 * as a message. A final test shows that a slow save finishing after a new selection only clears
 * its own busy flag. The fixture provides the fake web server, the writes log, signIn, make, body
 * and domain.
 */
#include "AppStateFixture.h"

#include <QRegularExpression>

using namespace norvel;
using norvel::test::Answer;

namespace {

// The canned server answer for every successful save: two items, the second marked duplicate.
const QByteArray savedAnswer = R"({"items":[{"original_text":"weather","status":"created","word_id":"w1"},
    {"original_text":"nice","status":"duplicate","word_id":"w2","existing_created_at":"2026-01-01T00:00:00Z"}],
    "idempotency_key":"K","cached":false})";

// Lets a test start a save without awaiting it and learn when it finished through done.
QCoro::Task<void> saveThenMark(AppState *s, QStringList words, bool *done)
{
    co_await s->saveSelected(std::move(words));
    *done = true;
}

class SaveSelectedTest : public test::AppStateFixture
{
protected:
    // Runs one save to completion before returning.
    void save(const QStringList &words) { test::await(state->saveSelected(words)); }
};

// How the source sentence is chosen. English uses its context sentence. Turkish uses its
// translation, trimmed, unless that is missing or blank, and then falls back to its own context.
// An empty context falls back to the selection. The sentence is cut to 1024 characters. The words
// themselves go out untouched, so " nice " keeps its spaces.
TEST_F(SaveSelectedTest, SendsTheWordsWithTheirSentence)
{
    struct Row
    {
        const char *why;
        QString lang, selected, context;
        std::optional<QString> translation;
        QString sentence;
    };
    const QString longContext = QString(1100, u'c');
    const Row rows[] = {
        {"English with its sentence", "en", "fox", "The quick fox jumps.", QStringLiteral("tilki"),
         "The quick fox jumps."},
        {"English without a sentence", "en", "fox", "fox", std::nullopt, "fox"},
        {"Turkish: the trimmed English translation", "tr", "hava", "Hava güzel.", QStringLiteral("  Nice weather.\n"),
         "Nice weather."},
        {"Turkish whose translation failed: its own sentence", "tr", "hava", "Hava güzel.", std::nullopt,
         "Hava güzel."},
        {"Turkish with a blank translation", "tr", "hava", "Hava güzel.", QStringLiteral(" \n"), "Hava güzel."},
        {"no sentence: the selection", "en", "fox", "", std::nullopt, "fox"},
        {"cut to 1024 characters", "en", "c", longContext, std::nullopt, QString(1024, u'c')},
    };
    signIn();
    web.route("POST", "/api/v1/words/batch", Answer::json(200, savedAnswer));
    AppState &s = make();
    const QRegularExpression upperUuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    // Gathers every idempotency key seen. Seven distinct keys for seven saves show that no key is
    // reused.
    QSet<QByteArray> keys;
    for (const Row &row : rows) {
        s.setDetectedLang(row.lang);
        s.setSelectedText(row.selected);
        s.setContextSentence(row.context);
        s.setTranslation(row.translation);
        // Cleared before each save, so the order check covers only this save's writes.
        writes.clear();
        save({QStringLiteral("weather"), QStringLiteral(" nice ")});

        const auto sent = web.lastRequest();
        EXPECT_EQ(body(sent), (nlohmann::json{{"items", {{{"original_text", "weather"}}, {{"original_text", " nice "}}}},
                               {"source_sentence", row.sentence.toStdString()},
                               {"source_type", "share_sheet"}}))
            << row.why;
        EXPECT_EQ(sent.header("Authorization"), QByteArray("Bearer id-token"));
        const QByteArray key = sent.header("Idempotency-Key");
        EXPECT_TRUE(upperUuid.match(QString::fromLatin1(key)).hasMatch()) << key.toStdString();
        keys.insert(key);
        // The busy flag goes up and the old error is cleared before the request is sent. The
        // result is stored before the flag comes down.
        EXPECT_EQ(writes, (QStringList{QStringLiteral("saving=true"), QStringLiteral("saveError=∅"),
                                       QStringLiteral("lastResult=success"), QStringLiteral("saving=false")}))
            << row.why;
        ASSERT_TRUE(s.lastResult() && s.lastResult()->isSuccess());
        ASSERT_EQ(s.lastResult()->response().items.size(), 2u);
        EXPECT_EQ(s.lastResult()->response().items[1].status, QStringLiteral("duplicate"));
    }
    EXPECT_EQ(keys.size(), qsizetype(std::size(rows))); // a fresh key for every save
}

// Setting the key in the process's standard domain has no effect. Only a string in the model's
// domain is sent, verbatim and with non-ASCII intact. A bool under the same key is left out. All
// three saves run on one AppState, so the value is read again at each save.
TEST_F(SaveSelectedTest, GenerationModeIsReadFromTheModelsOwnDomainAtEachSave)
{
    signIn();
    web.route("POST", "/api/v1/words/batch", Answer::json(200, savedAnswer));
    AppState &s = make();
    s.setSelectedText(QStringLiteral("word"));
    // The process's standard domain is not the model's.
    platform::Preferences::standard().setString(QStringLiteral("norvel.words.generationMode"), QStringLiteral("other"));

    save({QStringLiteral("word")});
    EXPECT_FALSE(body(web.lastRequest()).contains("generation_mode"));

    domain.setString(QStringLiteral("norvel.words.generationMode"), QStringLiteral("Deep Mode ü"));
    save({QStringLiteral("word")});
    EXPECT_EQ(body(web.lastRequest())["generation_mode"], "Deep Mode ü");

    domain.setBool(QStringLiteral("norvel.words.generationMode"), true); // not a string: left out
    save({QStringLiteral("word")});
    EXPECT_FALSE(body(web.lastRequest()).contains("generation_mode"));
}

// Signed out: one error write, no request, and the busy flag is never raised, even with no words.
// Signed in with nothing chosen: no writes at all. A 401 lowers the flag, sets the expired-session
// error and signs out, with no result. A 500 or an unreadable answer sets both the error and a
// failed result with the same text.
TEST_F(SaveSelectedTest, FailuresEndAsMessages)
{
    struct Row
    {
        const char *why;
        bool signedIn;
        QStringList words;
        std::optional<Answer> answer;
        QStringList writes;
        bool signedOutAfter;
    };
    const QStringList word = {QStringLiteral("fox")};
    const Row rows[] = {
        {"signed out", false, word, std::nullopt, {QStringLiteral("saveError=Önce giriş yapman gerekiyor")}, true},
        {"signed out, nothing chosen", false, {}, std::nullopt,
         {QStringLiteral("saveError=Önce giriş yapman gerekiyor")}, true},
        {"nothing chosen", true, {}, std::nullopt, {}, false},
        {"401", true, word, Answer::json(401, "{}"),
         {QStringLiteral("saving=true"), QStringLiteral("saveError=∅"), QStringLiteral("saving=false"),
          QStringLiteral("saveError=Oturum süresi dolmuş"), QStringLiteral("signOut")},
         true},
        {"500", true, word, Answer::json(500, "kaput"),
         {QStringLiteral("saving=true"), QStringLiteral("saveError=∅"), QStringLiteral("saving=false"),
          QStringLiteral("saveError=HTTP 500: kaput"), QStringLiteral("lastResult=failure:HTTP 500: kaput")},
         false},
        {"unreadable answer", true, word, Answer::json(200, "{\"items\":"),
         {QStringLiteral("saving=true"), QStringLiteral("saveError=∅"), QStringLiteral("saving=false"),
          QStringLiteral("saveError=Yanıt çözümlenemedi: "), QStringLiteral("lastResult=failure:Yanıt çözümlenemedi: ")},
         false},
    };
    for (const Row &row : rows) {
        // Clears any stored session, so every row starts signed out unless it signs in.
        Keychain::remove();
        if (row.signedIn)
            signIn();
        web.clearRequests();
        if (row.answer)
            web.route("POST", "/api/v1/words/batch", *row.answer);
        AppState &s = make();
        s.setSelectedText(QStringLiteral("fox"));
        writes.clear();
        save(row.words);
        QStringList seen = writes;
        // Decoding messages carry the parser's detail after the fixed start.
        for (QString &w : seen)
            if (w.contains(QStringLiteral("Yanıt çözümlenemedi: ")))
                w = w.left(w.indexOf(QStringLiteral("Yanıt çözümlenemedi: ")) + 21);
        EXPECT_EQ(seen, row.writes) << row.why;
        // A request is counted only for rows that routed an answer. The other rows must stop
        // before the network.
        EXPECT_EQ(web.requestCount(), row.answer ? 1 : 0) << row.why;
        EXPECT_EQ(s.authManager()->auth().has_value(), !row.signedOutAfter) << row.why;
        EXPECT_FALSE(s.saving()) << row.why;
    }
}

// For each status, the save's answer is held back 300 ms. A new selection is handled meanwhile,
// with its own translation and chunk answers. When the old save ends it may only write
// saving=false. It must leave the new state's result, error, selection and translation alone, yet
// a 401 still signs out.
TEST_F(SaveSelectedTest, SlowSaveEndingAfterANewSelectionLeavesItUntouched)
{
    for (const int status : {200, 500, 401}) {
        Keychain::remove();
        signIn();
        web.clearRequests();
        Answer slow = Answer::json(status, status == 200 ? savedAnswer : QByteArray("{}"));
        slow.delayMs = 300;
        web.route("POST", "/api/v1/words/batch", slow);
        web.route("POST", "/api/v1/translate", Answer::json(200, translated(QStringLiteral("yeni"))));
        web.route("POST", "/api/v1/sentence/chunk", Answer::json(200, chunks({QStringLiteral("New")})));
        AppState &s = make();
        s.setSelectedText(QStringLiteral("old"));
        bool done = false;
        // Starts the save on s without awaiting it. The next line waits until its request is on
        // the wire.
        platform::spawn(&s, [&s, &done] { return saveThenMark(&s, {QStringLiteral("old")}, &done); });
        ASSERT_TRUE(test::waitUntil([&] { return web.requestCount() == 1; }));
        EXPECT_TRUE(s.saving());

        s.handleSelectedText(QStringLiteral("New words"), std::nullopt);
        ASSERT_TRUE(test::waitUntil([&] { return idle(); }));
        // Cleared only after the new selection has settled, so the writes left to check come from
        // the old save's ending.
        writes.clear();
        ASSERT_TRUE(test::waitUntil([&] { return done; }));
        // Only the busy flag the old save set is released.
        EXPECT_EQ(writesOf({QStringLiteral("saving"), QStringLiteral("saveError"), QStringLiteral("lastResult")}),
                  QStringList{QStringLiteral("saving=false")})
            << status;
        EXPECT_EQ(s.lastResult().has_value(), false) << status;
        EXPECT_EQ(s.saveError(), std::nullopt) << status;
        EXPECT_EQ(s.selectedText(), QStringLiteral("New words"));
        EXPECT_EQ(s.translation(), QStringLiteral("yeni"));
        // A 401 still signs the user out.
        EXPECT_EQ(s.authManager()->auth().has_value(), status != 401) << status;
    }
}

} // namespace
