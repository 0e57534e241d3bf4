#include "backend/LocalAI.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <unicode/uloc.h>

#include <clocale>
#include <cwctype>

using namespace norvel;
namespace detail = norvel::LocalAI::detail;

namespace {

// Every table runs under the C locale and under Turkish, where the C library
// lower-cases "I" to a dotless "ı"; the answers must be the same.
class CleanupTest : public ::testing::TestWithParam<const char *>
{
protected:
    void SetUp() override
    {
        m_oldLocale = std::setlocale(LC_ALL, nullptr);
        ASSERT_NE(std::setlocale(LC_ALL, GetParam()), nullptr)
            << GetParam() << " is not installed (scripts/setup generates it)";
        const QString name = QString::fromLatin1(GetParam()).section(QLatin1Char('.'), 0, 0);
        QLocale::setDefault(QLocale(name));
        UErrorCode status = U_ZERO_ERROR;
        uloc_setDefault(name.toLatin1().constData(), &status);
        if (name == QLatin1String("tr_TR")) {
            // The locale really is in force: naive lower-casing would now go wrong.
            ASSERT_EQ(std::towlower(L'I'), L'\u0131');
        }
    }
    void TearDown() override
    {
        std::setlocale(LC_ALL, m_oldLocale.c_str());
        QLocale::setDefault(QLocale::c());
        UErrorCode status = U_ZERO_ERROR;
        uloc_setDefault("en_US_POSIX", &status);
    }

private:
    std::string m_oldLocale;
};

QString repeat(const QString &s, int n)
{
    QString out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

const QString womanTechnologist = QStringLiteral("\U0001F469\u200D\U0001F4BB"); // one character, five code units
} // namespace

TEST_P(CleanupTest, PlausibilityTable)
{
    struct Row
    {
        QString answer, raw;
        bool accepted;
        const char *why;
    };
    const QString ten = QStringLiteral("abcdefghij");
    const Row rows[] = {
        {QStringLiteral(" \n\t\u2029 "), QStringLiteral("merhaba"), false, "only whitespace"},
        {QString(), QStringLiteral("merhaba"), false, "nothing left once the tags are gone"},
        {repeat(QStringLiteral("x"), 60), ten, true, "exactly twice the raw plus 40"},
        {repeat(QStringLiteral("x"), 61), ten, false, "one past the length limit"},
        {QStringLiteral("   ") + repeat(QStringLiteral("x"), 60) + QStringLiteral("\n"), ten, true,
         "the answer is measured trimmed"},
        {repeat(QStringLiteral("x"), 60), repeat(womanTechnologist, 10), true, "raw measured in characters"},
        {repeat(QStringLiteral("e\u0301"), 60), ten, true, "answer measured in characters, not code units"},
        {QStringLiteral("Please provide the text you want cleaned."), QStringLiteral("bunu temizle lütfen"), false,
         "asks for more text"},
        {QStringLiteral("Please provide the text."), QStringLiteral("please provide the text"), true,
         "the speaker said it"},
        {QStringLiteral("TRANSCRIPT: bu bir test"), QStringLiteral("bu bir test"), false,
         "upper case is caught (dotted i whatever the locale)"},
        {QStringLiteral("I'M READY when you are."), QStringLiteral("hazır olduğunda söyle"), false, "I'M lower-cases to i'm"},
        {QStringLiteral("I am ready."), QStringLiteral("hazırım"), false, "i am ready"},
        {QStringLiteral("I\u2019m ready to help."), QStringLiteral("yardım ederim"), true,
         "a typographic apostrophe is not the phrase"},
        {QStringLiteral("Here is the cleaned transcript"), QStringLiteral("here is the text"), false, "cleaned transcript"},
        {QStringLiteral("Changes made: none"), QStringLiteral("no changes"), false, "changes made"},
        {QStringLiteral("What you'd like me to do?"), QStringLiteral("what would you like"), false, "you'd like me to"},
        {QStringLiteral("- madde bir"), QStringLiteral("madde bir"), false, "a bullet line the raw lacks"},
        {QStringLiteral("- madde bir"), QStringLiteral("- madde bir"), true, "the raw has a bullet line too"},
        {QStringLiteral("\u2022 madde"), QStringLiteral("madde"), false, "a round bullet"},
        {QStringLiteral("## Başlık"), QStringLiteral("başlık"), false, "a heading"},
        {QStringLiteral("**kalın** yazı"), QStringLiteral("kalın yazı"), false, "bold at a line start"},
        {QStringLiteral("Birinci.\n  2. ikinci"), QStringLiteral("birinci ikinci"), false, "numbering on a later line"},
        {QStringLiteral("Birinci.\u2028- ikinci"), QStringLiteral("birinci ikinci"), false,
         "a Unicode line separator starts a line"},
        {QStringLiteral("Birinci.\n2. ikinci"), QStringLiteral("birinci\n 7. ikinci"), true,
         "the raw has a numbered line start too"},
        {QStringLiteral("1. Bu bir dikte testidir"), QStringLiteral("1Bu birlikte testidir"), false,
         "the prompt's own example"},
        {QStringLiteral("1.5 litre su aldım."), QStringLiteral("1.5 litre su aldım"), true, "a decimal is no list"},
        {QStringLiteral("Satır - ara"), QStringLiteral("satır ara"), true, "a dash inside a line"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(LocalAI::looksLikeCleanup(r.answer, r.raw), r.accepted) << r.why << ": " << r.answer.toStdString();
}

TEST_P(CleanupTest, SentenceSplitTable)
{
    struct Row
    {
        QString text;
        QStringList sentences;
    };
    const Row rows[] = {
        {QStringLiteral("Bu bir test. Bu ikinci!"), {QStringLiteral("Bu bir test."), QStringLiteral("Bu ikinci!")}},
        {QStringLiteral("Ne? Evet!Tamam."), {QStringLiteral("Ne?"), QStringLiteral("Evet!Tamam.")}},
        {QStringLiteral("Fiyat 3.5 lira. Tamam"), {QStringLiteral("Fiyat 3.5 lira."), QStringLiteral("Tamam")}},
        {QStringLiteral("1. Bu bir test. 2. Bu ikinci."), {QStringLiteral("1. Bu bir test."), QStringLiteral("2. Bu ikinci.")}},
        {QStringLiteral("Dosya rapor.pdf hazır."), {QStringLiteral("Dosya rapor.pdf hazır.")}},
        {QStringLiteral("Bitti.5 dakika sonra"), {QStringLiteral("Bitti."), QStringLiteral("5 dakika sonra")}},
        {QStringLiteral("birinci satır\nikinci"), {QStringLiteral("birinci satır\nikinci")}},
        {QStringLiteral("birinci satır\n ikinci"), {QStringLiteral("birinci satır"), QStringLiteral("ikinci")}},
        {QStringLiteral("bir\r\n\r\niki"), {QStringLiteral("bir"), QStringLiteral("iki")}},
        {QStringLiteral("Madde \u0663. Sonra"), {QStringLiteral("Madde \u0663. Sonra")}}, // Arabic-Indic three
        {QStringLiteral("Yarım \u00BD. Sonra"), {QStringLiteral("Yarım \u00BD. Sonra")}}, // a fraction is numeric
        {QStringLiteral("Son.\u0301 Devam"), {QStringLiteral("Son.\u0301 Devam")}}, // a mark with an accent is no mark
        {QStringLiteral("  \n "), {}},
        {QStringLiteral("..."), {QStringLiteral("...")}},
    };
    for (const Row &r : rows)
        EXPECT_EQ(detail::splitSentences(r.text), r.sentences) << r.text.toStdString();
}

TEST_P(CleanupTest, WordSetLowerCasesWithoutLocaleAndComposes)
{
    const QSet<QString> words = detail::wordSet(QStringLiteral("İstanbul'da IRMAK BÜYÜK, Gu\u0308n gün 2024!"));
    // "İ" is "i", as a Turkish speaker's transcript writes it.
    const QSet<QString> expected{QStringLiteral("istanbul"), QStringLiteral("da"), QStringLiteral("irmak"),
                                 QStringLiteral("büyük"), QStringLiteral("gün"), QStringLiteral("2024")};
    EXPECT_EQ(words, expected);
    EXPECT_TRUE(detail::wordSet(QStringLiteral(" ... , ")).isEmpty());
}

TEST_P(CleanupTest, NumberingAlignmentTable)
{
    struct Row
    {
        QString cleaned, raw, result;
    };
    const Row rows[] = {
        {QStringLiteral("Bu bir test."), QStringLiteral("1. bu bir test"), QStringLiteral("1. Bu bir test.")},
        {QStringLiteral("1) Bu bir test."), QStringLiteral("1. bu bir test"), QStringLiteral("1. Bu bir test.")},
        {QStringLiteral("1. Bu bir test."), QStringLiteral("bu bir test"), QStringLiteral("Bu bir test.")},
        {QStringLiteral("Bu bir test."), QStringLiteral("bu bir test"), QStringLiteral("Bu bir test.")},
        {QStringLiteral("4) iki"), QStringLiteral("2 . 3) iki"), QStringLiteral("2 . 3) iki")},
    };
    for (const Row &r : rows)
        EXPECT_EQ(detail::alignNumbering(r.cleaned, r.raw), r.result) << r.raw.toStdString();
}

TEST_P(CleanupTest, MergeTable)
{
    struct Row
    {
        QString cleaned, raw, merged;
        const char *why;
    };
    const Row rows[] = {
        {QStringLiteral("Bugün hava çok güzel. Kediler süt içer."),
         QStringLiteral("bugün hava çok güzel. yarın toplantı var."),
         QStringLiteral("Bugün hava çok güzel. yarın toplantı var."), "an unrecognisable sentence comes back raw"},
        {QStringLiteral("Birinci cümle burada. Üçüncü cümle şurada."),
         QStringLiteral("birinci cümle burada. ikinci cümle orada. üçüncü cümle şurada."),
         QStringLiteral("Birinci cümle burada. ikinci cümle orada. Üçüncü cümle şurada."),
         "a dropped sentence is put back in its place"},
        {QStringLiteral("Ben eve gittim ve sonra yemek yedim."), QStringLiteral("ben eve gittim. sonra yemek yedim."),
         QStringLiteral("Ben eve gittim ve sonra yemek yedim. sonra yemek yedim."),
         "merged sentences: the second raw sentence finds the cursor at the end"},
        {QStringLiteral("1) Birinci madde burada. 2) İkinci madde orada."),
         QStringLiteral("1. birinci madde burada. 2. ikinci madde orada."),
         QStringLiteral("1. Birinci madde burada. 2. İkinci madde orada."), "the raw numbering is kept"},
        {QStringLiteral("Elma aldım. 7 . Armut aldım."), QStringLiteral("elma aldım. armut aldım."),
         QStringLiteral("Elma aldım. Armut aldım."), "a number-only sentence adds nothing"},
        {QStringLiteral("Kahve içtim. Merhaba dünya. Kitap okudum."), QStringLiteral("kahve içtim. kitap okudum."),
         QStringLiteral("Kahve içtim. Kitap okudum."), "a window after the cursor drops the sentence it skips"},
        {QStringLiteral("Kahve içtim.\nKitap okudum."), QStringLiteral("kahve içtim kitap okudum"),
         QStringLiteral("Kahve içtim. Kitap okudum."), "one raw sentence takes a window of two, joined by a space"},
        {QStringLiteral("Temiz metin."), QString(), QStringLiteral("Temiz metin."), "no raw sentences"},
        {QStringLiteral(" "), QStringLiteral("ham metin"), QStringLiteral(" "), "no cleaned sentences"},
        {QStringLiteral("IRMAK taştı."), QStringLiteral("ırmak taştı"), QStringLiteral("ırmak taştı"),
         "I is not ı: only one word in common"},
        {QStringLiteral("İkinci cümle."), QStringLiteral("ikinci cümle"), QStringLiteral("İkinci cümle."),
         "İ is i: a Turkish capital does not make another word"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(LocalAI::mergePreservingSentences(r.cleaned, r.raw), r.merged) << r.why;
}

TEST_P(CleanupTest, SentenceCountCountsEveryMark)
{
    EXPECT_EQ(LocalAI::sentenceCount(QStringLiteral("Bir. İki? Üç!")), 3);
    EXPECT_EQ(LocalAI::sentenceCount(QStringLiteral("Fiyat 3.5 lira.")), 2);
    EXPECT_EQ(LocalAI::sentenceCount(QStringLiteral("a\r\nb\nc\u2028d")), 3);
    EXPECT_EQ(LocalAI::sentenceCount(QString()), 0);
}

INSTANTIATE_TEST_SUITE_P(Locales, CleanupTest, ::testing::Values("C.UTF-8", "tr_TR.UTF-8"),
                         [](const auto &info) { return std::string(info.param).substr(0, info.param[0] == 'C' ? 1 : 5); });

TEST(CleanupPromptTest, HoldsItsFixedSentences)
{
    for (bool fixGrammar : {false, true}) {
        const QString prompt = LocalAI::dictationCleanSystem(fixGrammar);
        const QStringList paragraphs = prompt.split(QStringLiteral("\n\n"));
        ASSERT_EQ(paragraphs.size(), 5);
        EXPECT_TRUE(paragraphs[1].contains(QStringLiteral("\"1Bu birlikte testidir\"")));
        EXPECT_TRUE(paragraphs[2].startsWith(QStringLiteral("KEEP EVERY SENTENCE.")));
        const QString fix = QStringLiteral("Also fix grammar and make each sentence fluent and natural.");
        const QString keep = QStringLiteral("Beyond repairing misheard words, do NOT rephrase or change style.");
        EXPECT_EQ(paragraphs[3].contains(fix), fixGrammar);
        EXPECT_EQ(paragraphs[3].contains(keep), !fixGrammar);
        EXPECT_TRUE(paragraphs[4].endsWith(
            QStringLiteral("Write the repaired transcript between <clean> and </clean> and nothing else.")));
    }
}
