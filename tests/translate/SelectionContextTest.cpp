/*
 * Tests SelectionContext::containingSentence, which returns the sentence holding a selection
 * range, with white space collapsed to single spaces and a cut at 1024 characters, or returns the
 * fallback when the range is invalid or the text is blank.
 */
#include "translate/SelectionContext.h"

#include <gtest/gtest.h>

#include <limits>

using namespace norvel;

namespace {

// One case: the text, the selection's start and length in UTF-16 units, and the sentence expected
// back.
struct SentenceCase
{
    const char *name;
    QString text;
    qsizetype location;
    qsizetype length;
    QString expected;
};

// Middle sentence: "Hello world. " is 13 units and "This is a " 10 more, so location 23 with
// length 4 selects "test" inside "This is a test!". The emoji case has 1023 b's followed by a
// two-unit emoji. The cut counts characters, so the emoji is kept whole and the result is 1025
// UTF-16 units long. An overflowing location+length yields the fallback and does not wrap.
TEST(SelectionContextTest, CutsTheSentenceAroundTheSelection)
{
    const QString sample = QStringLiteral("Hello world. This is a test! Next one");
    const QString fallback = QStringLiteral("FALLBACK");
    const QString longSentence = QString(1500, QLatin1Char('a')) + QStringLiteral(".");
    // An emoji (two UTF-16 units, one character) right at the 1024th character.
    const QString emojiSentence = QString(1023, QLatin1Char('b')) + QStringLiteral("😀tail.");
    const SentenceCase cases[] = {
        {"middle sentence", sample, 23, 4, QStringLiteral("This is a test!")},
        {"first word starts at zero", sample, 0, 5, QStringLiteral("Hello world.")},
        {"last sentence has no terminator", sample, 29, 4, QStringLiteral("Next one")},
        {"terminator inside the selection does not end it", QStringLiteral("The end. More text."), 4, 4,
         QStringLiteral("The end. More text.")},
        {"decimal point is no sentence break", QStringLiteral("Pi is 3.14 today. Next"), 6, 4,
         QStringLiteral("Pi is 3.14 today.")},
        {"lines and tabs become single spaces", QStringLiteral("Before. One\tlong\n\n  sentence here! After"), 12, 4,
         QStringLiteral("One long sentence here!")},
        {"carriage return after a terminator starts no sentence", QStringLiteral("First.\r\nSecond part."), 8, 6,
         QStringLiteral("First. Second part.")},
        {"no-break space after a terminator starts no sentence", QStringLiteral("First.\u00A0Second part."), 7, 6,
         QStringLiteral("First. Second part.")},
        {"ellipsis ends a sentence", QStringLiteral("Wait\u2026 then go\u2026 now"), 11, 2,
         QStringLiteral("then go\u2026")},
        {"range past the end", sample, 30, 20, fallback},
        {"empty range", sample, 3, 0, fallback},
        {"negative location", sample, -1, 3, fallback},
        {"overflowing sum", sample, 5, std::numeric_limits<qsizetype>::max(), fallback},
        {"white space only", QStringLiteral("   "), 1, 1, fallback},
        {"only white space around", QStringLiteral(". \n\t."), 2, 1, QStringLiteral(".")},
        {"long sentence cut to 1024 characters", longSentence, 10, 3, QString(1024, QLatin1Char('a'))},
        {"cut never splits a character", emojiSentence, 0, 1, QString(1023, QLatin1Char('b')) + QStringLiteral("😀")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SelectionContext::containingSentence(c.text, c.location, c.length, fallback), c.expected)
            << c.name;
    }
}

} // namespace
