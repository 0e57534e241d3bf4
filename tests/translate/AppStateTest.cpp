/*
 * Tests the translation model AppState against a scripted web service. Each case routes canned
 * answers for the translate, chunk and batch-save endpoints, builds the model through the fixture
 * and drives it with selections. It then checks the ordered list of property writes, the bodies
 * and headers of the requests sent, and the final state. Cases wait for the model to go idle or
 * spin the event loop, so delayed answers land before the checks run. The last case checks the
 * static chunk filter on its own, without any model or requests.
 */
#include "AppStateFixture.h"

using namespace norvel;
using norvel::test::Answer;

namespace {

// Empty subclass, so these cases get a suite name of their own over the shared fixture.
class AppStateTest : public test::AppStateFixture
{
};

// Joins unit to itself times times; for zero or fewer the loop never runs and the result is empty,
// e.g. repeated("ab", 3) gives "ababab".
QString repeated(const QString &unit, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += unit;
    return out;
}

// A selection is trimmed on both ends, its writes come in a fixed order, both requests start, and
// a save already in flight keeps its flag.
TEST_F(AppStateTest, IntakeWritesInOrderAndStartsBothRequestsForEnglish)
{
    signIn();
    web.route("POST", "/api/v1/translate", Answer::json(200, translated(QStringLiteral("hızlı tilki"))));
    web.route("POST", "/api/v1/sentence/chunk",
              Answer::json(200, chunks({QStringLiteral("the"), QStringLiteral("Quick"), QStringLiteral("fox")})));
    AppState &s = make();
    s.setSaving(true); // a save of an earlier selection still in flight
    // Drops the writes made by setSaving, so the check below sees only the writes of the new
    // selection.
    writes.clear();

    // Leading and trailing spaces, newlines and tabs are expected gone from both the selection and
    // the context sentence.
    s.handleSelectedText(QStringLiteral(" \n The quick fox \t"), QStringLiteral("  The quick fox jumps.\n"));

    // The order is checked as a whole: detectedLang is written last, after every other field, and
    // saving is absent, so a new selection does not touch a save in flight.
    EXPECT_EQ(writes, (QStringList{
                          QStringLiteral("selectedText=The quick fox"),
                          QStringLiteral("contextSentence=The quick fox jumps."),
                          QStringLiteral("sourceURL="),
                          QStringLiteral("candidateChips="),
                          QStringLiteral("chipsLoading=true"),
                          QStringLiteral("chipsError=∅"),
                          QStringLiteral("translation=∅"),
                          QStringLiteral("translationError=∅"),
                          QStringLiteral("translationLoading=true"),
                          QStringLiteral("lastResult=∅"),
                          QStringLiteral("saveError=∅"),
                          QStringLiteral("selectionError=∅"),
                          QStringLiteral("detectedLang=en"),
                      }));
    EXPECT_TRUE(s.saving());
    // The selection is its own English text before the translation arrives.
    EXPECT_EQ(s.englishText(), QStringLiteral("The quick fox"));
    EXPECT_EQ(s.turkishText(), QString());

    ASSERT_TRUE(test::waitUntil([&] { return idle(); }));
    EXPECT_EQ(s.translation(), QStringLiteral("hızlı tilki"));
    EXPECT_EQ(s.turkishText(), QStringLiteral("hızlı tilki"));
    // The chunk answer held three items and only two remain: "the" is dropped as a stop word,
    // while "Quick" keeps its capital.
    EXPECT_EQ(s.candidateChips(), (QStringList{QStringLiteral("Quick"), QStringLiteral("fox")}));
    EXPECT_EQ(s.chipsError(), std::nullopt);

    const auto tr = requestsTo(QStringLiteral("/api/v1/translate"));
    const auto ch = requestsTo(QStringLiteral("/api/v1/sentence/chunk"));
    ASSERT_EQ(tr.size(), 1);
    ASSERT_EQ(ch.size(), 1);
    // The translate body carries the trimmed text with the detected source and the fixed target;
    // the chunk body sends the same trimmed text as its sentence.
    EXPECT_EQ(body(tr[0]), (nlohmann::json{{"text", "The quick fox"}, {"source_lang", "en"}, {"target_lang", "tr"}}));
    EXPECT_EQ(body(ch[0]), (nlohmann::json{{"sentence", "The quick fox"}}));
    // Both requests carry the signed-in token as a bearer header.
    EXPECT_EQ(tr[0].header("Authorization"), QByteArray("Bearer id-token"));
    EXPECT_EQ(ch[0].header("Authorization"), QByteArray("Bearer id-token"));
}

TEST_F(AppStateTest, BlankSelectionChangesNothingAndLetsTheWorkRun)
{
    signIn();
    Answer slow = Answer::json(200, translated(QStringLiteral("merhaba")));
    // The delay keeps the translation of "hello" in flight while the blanks arrive, so the check
    // at the end shows they did not cancel it.
    slow.delayMs = 200;
    web.route("POST", "/api/v1/translate", slow);
    web.route("POST", "/api/v1/sentence/chunk", Answer::json(200, chunks({QStringLiteral("hello")})));
    AppState &s = make();
    s.handleSelectedText(QStringLiteral("hello"), std::nullopt);
    writes.clear();

    // Empty text, ASCII whitespace and Unicode spaces (no-break space, line separator, ideographic
    // space) all count as blank.
    for (const QString &blank : {QString(), QStringLiteral(" \n\t "), QStringLiteral("\u00a0\u2028\u3000")})
        s.handleSelectedText(blank, QStringLiteral("context"));
    // On failure the message lists the unexpected writes, one per line.
    EXPECT_TRUE(writes.isEmpty()) << writes.join(u'\n').toStdString();
    EXPECT_EQ(s.selectedText(), QStringLiteral("hello"));

    ASSERT_TRUE(test::waitUntil([&] { return idle(); }));
    EXPECT_EQ(s.translation(), QStringLiteral("merhaba"));
}

TEST_F(AppStateTest, LongSelectionsAreCutForShowingButDetectedAndChunkedWhole)
{
    signIn();
    web.route("POST", "/api/v1/translate", Answer::json(200, translated(QStringLiteral("ok"))));
    web.route("POST", "/api/v1/sentence/chunk", Answer::json(200, chunks({QStringLiteral("word")})));
    AppState &s = make();

    // 1023 letters and an emoji family (one character of several code points)
    // at the cut, then more text.
    const QString family = QStringLiteral("👨‍👩‍👧");
    // 1023 'a's plus the family make 1024 graphemes, so the cut lands right after the family; the
    // 95 " word" units add 475 more characters after it.
    const QString english = repeated(QStringLiteral("a"), 1023) + family + repeated(QStringLiteral(" word"), 95);
    s.handleSelectedText(english, QStringLiteral("   "));
    // The shown selection is capped at 1024 graphemes, and the cut keeps the multi-code-point
    // family whole.
    EXPECT_EQ(UnicodeText::graphemeCount(s.selectedText()), 1024);
    EXPECT_TRUE(s.selectedText().endsWith(family));
    // A context of only spaces trims to nothing, so the context falls back to the cut selection.
    EXPECT_EQ(s.contextSentence(), s.selectedText());
    ASSERT_TRUE(test::waitUntil([&] { return idle(); }));
    // The chunk request gets the whole text, while the translate request gets only the shown, cut
    // text.
    EXPECT_EQ(text(body(requestsTo(QStringLiteral("/api/v1/sentence/chunk")).value(0))["sentence"]), english);
    EXPECT_EQ(text(body(requestsTo(QStringLiteral("/api/v1/translate")).value(0))["text"]), s.selectedText());

    // A Turkish letter only after the cut still makes the selection Turkish.
    web.clearRequests();
    // 1100 'b's, then a space and a Turkish letter: the letter lies past the 1024 cut, yet
    // detection sees the whole text.
    const QString mixed = repeated(QStringLiteral("b"), 1100) + QStringLiteral(" ğ");
    s.handleSelectedText(mixed, std::nullopt);
    EXPECT_EQ(s.detectedLang(), QStringLiteral("tr"));
    // Everything after the first 1024 'b's is past the cut, so the shown text is only 'b's.
    EXPECT_EQ(s.selectedText(), repeated(QStringLiteral("b"), 1024));
    ASSERT_TRUE(test::waitUntil([&] { return idle(); }));
    const auto tr = requestsTo(QStringLiteral("/api/v1/translate"));
    ASSERT_EQ(tr.size(), 1);
    EXPECT_EQ(body(tr[0])["source_lang"], "tr");
    EXPECT_EQ(text(body(tr[0])["text"]), repeated(QStringLiteral("b"), 1024));
}

TEST_F(AppStateTest, ResetCancelsWorkAndKeepsTheLanguage)
{
    signIn();
    Answer slow = Answer::json(200, translated(QStringLiteral("Nice weather")));
    slow.delayMs = 300;
    web.route("POST", "/api/v1/translate", slow);
    AppState &s = make();
    s.handleSelectedText(QStringLiteral("Güzel hava"), QStringLiteral("Bugün güzel hava var."));
    // Waits until the slow translate request has reached the server, so the reset below cancels
    // work that is truly in flight.
    ASSERT_TRUE(test::waitUntil([&] { return web.requestCount() == 1; }));
    writes.clear();

    s.clearPending();
    // Every pending field is written back to empty or false, saving included, while detectedLang
    // is not written at all.
    EXPECT_EQ(writes, (QStringList{
                          QStringLiteral("selectedText="),
                          QStringLiteral("contextSentence="),
                          QStringLiteral("sourceURL="),
                          QStringLiteral("candidateChips="),
                          QStringLiteral("chipsLoading=false"),
                          QStringLiteral("chipsError=∅"),
                          QStringLiteral("translation=∅"),
                          QStringLiteral("translationError=∅"),
                          QStringLiteral("translationLoading=false"),
                          QStringLiteral("lastResult=∅"),
                          QStringLiteral("saveError=∅"),
                          QStringLiteral("saving=false"),
                          QStringLiteral("selectionError=∅"),
                      }));
    EXPECT_EQ(s.detectedLang(), QStringLiteral("tr"));
    EXPECT_EQ(s.englishText(), QString());
    EXPECT_EQ(s.turkishText(), QString());
    // The task handle stays valid after the reset, but its token is marked cancelled.
    EXPECT_TRUE(s.translateTask().isValid());
    EXPECT_TRUE(s.translateTask().token().isCancelled());

    // The answer of the reset selection writes nothing, and starts no candidates.
    writes.clear();
    // 500 ms covers the 300 ms delay, so the late answer arrives inside this window.
    test::spin(500);
    EXPECT_TRUE(writes.isEmpty()) << writes.join(u'\n').toStdString();
    EXPECT_EQ(requestsTo(QStringLiteral("/api/v1/sentence/chunk")).size(), 0);
}

TEST_F(AppStateTest, ModelGoneWhileItsWorkRunsIsLeftAlone)
{
    signIn();
    Answer slow = Answer::json(200, translated(QStringLiteral("geç")));
    slow.delayMs = 200;
    web.route("POST", "/api/v1/translate", slow);
    web.route("POST", "/api/v1/sentence/chunk", slow);
    web.route("POST", "/api/v1/words/batch", slow);

    // Gone while its requests and a save are in flight.
    AppState &s = make();
    s.handleSelectedText(QStringLiteral("Late answers"), std::nullopt);
    s.setSelectedText(QStringLiteral("Late answers"));
    // Runs the save as a task on the web object; the lambda refers to the model that state.reset()
    // drops below.
    platform::spawn(&web, [&s] { return s.saveSelected({QStringLiteral("late")}); });
    // Three requests: translate, chunk and the batch save, all held back by the 200 ms delay.
    ASSERT_TRUE(test::waitUntil([&] { return web.requestCount() == 3; }));
    state.reset();
    // Spinning past the delay lets the late answers arrive with no model left to take them.
    test::spin(400);

    // Gone before its tasks started.
    make().handleSelectedText(QStringLiteral("Never asked"), std::nullopt);
    state.reset();
    test::spin(100);
    EXPECT_EQ(web.requestCount(), 3);
}

TEST_F(AppStateTest, FilterKeepsDistinctWordsInOrder)
{
    // Wraps each text in a chunk item with the same other fields, so only the text varies between
    // rows.
    const auto items = [](const QStringList &texts) {
        std::vector<SentenceChunkItem> out;
        for (const QString &t : texts)
            out.push_back(SentenceChunkItem{t, QStringLiteral("word"), 0, 0, std::nullopt, QStringLiteral("llm")});
        return out;
    };
    QStringList thirty;
    for (int i = 0; i < 30; ++i)
        thirty << QStringLiteral("word%1").arg(i);
    const QString hundred = repeated(QStringLiteral("x"), 100);
    // 64 'x's then "yz": after the 64-character cut it equals the cut of hundred, so only one copy
    // survives.
    const QString sameStart = repeated(QStringLiteral("x"), 64) + QStringLiteral("yz");

    struct Row
    {
        const char *why;
        QStringList in;
        QStringList out;
    };
    const Row rows[] = {
        {"stop words, case repeats, blanks, no letters",
         {QStringLiteral("the"), QStringLiteral("Run"), QStringLiteral("run"), QStringLiteral("   "),
          QStringLiteral("42"), QStringLiteral("A"), QStringLiteral("out-of-date")},
         {QStringLiteral("Run"), QStringLiteral("out-of-date")}},
        {"trimmed, first form kept, THE and An are stop words",
         {QStringLiteral("  Apple\n"), QStringLiteral("apple"), QStringLiteral("THE"), QStringLiteral("An"),
          QStringLiteral("an apple")},
         {QStringLiteral("Apple"), QStringLiteral("an apple")}},
        {"letters of any script count, digits and signs alone do not",
         {QStringLiteral("3.14"), QStringLiteral("—"), QStringLiteral("çiçek"), QStringLiteral("日本"),
          QStringLiteral("2nd")},
         {QStringLiteral("çiçek"), QStringLiteral("日本"), QStringLiteral("2nd")}},
        {"cut to 64 characters; the same shown text only once", {hundred, sameStart},
         {repeated(QStringLiteral("x"), 64)}},
        {"at most 20", thirty, thirty.mid(0, 20)},
        {"nothing left", {QStringLiteral("a"), QStringLiteral("the"), QStringLiteral("7")}, {}},
    };
    // The why text names the failing row in the message.
    for (const Row &row : rows)
        EXPECT_EQ(AppState::filterChunks(items(row.in)), row.out) << row.why;
}

} // namespace
