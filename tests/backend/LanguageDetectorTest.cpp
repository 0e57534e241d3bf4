#include "backend/LanguageDetector.h"

#include <gtest/gtest.h>

using namespace norvel;

TEST(LanguageDetectorTest, DetectionTable)
{
    struct Row
    {
        QString text;
        const char *expected;
        const char *why;
    };
    const Row rows[] = {
        {QString(), "en", "empty"},
        {QStringLiteral("Günaydın"), "tr", "one Turkish letter decides"},
        {QStringLiteral("ı"), "tr", "dotless i"},
        {QStringLiteral("İ"), "tr", "dotted capital I"},
        {QStringLiteral("The quarterly report was reviewed by the whole team yesterday, and Ayşe approved "
                        "the final numbers before the meeting."),
         "tr", "a long English text quoting one name with ş"},
        {QStringLiteral("Merhaba nasilsin"), "en", "Turkish without its letters, under 20 characters"},
        {QStringLiteral("Bu aksam eve gelece"), "en", "19 characters: too short to ask"},
        {QStringLiteral("Bu aksam eve gelecek"), "tr", "20 characters: the recogniser decides"},
        {QStringLiteral("Bu bir dikte testidir ve cok onemli"), "tr", "clear Turkish without its letters"},
        {QStringLiteral("Yarin sabah erkenden kalkip isten once spor salonuna gidecegim"), "tr", "clear Turkish"},
        {QStringLiteral("I think this is a good idea for the team"), "en", "English with a plain capital I"},
        {QStringLiteral("Please send me the final version of the report before noon."), "en", "clear English"},
        {QStringLiteral("Could you review my pull request when you have a minute?"), "en", "clear English"},
        {QStringLiteral("I"), "en", "a plain capital I is no Turkish letter"},
        {QStringLiteral("1234567890 1234567890 !!!"), "en", "nothing to go on"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(LanguageDetector::detect(r.text), QString::fromLatin1(r.expected)) << r.why;
}

TEST(LanguageDetectorTest, TurkishLettersAreExactlyTwelve)
{
    const QSet<char32_t> &set = LanguageDetector::turkishChars();
    EXPECT_EQ(set.size(), 12);
    for (char32_t c : {0x11Fu, 0x11Eu, 0xFCu, 0xDCu, 0x15Fu, 0x15Eu, 0x131u, 0x130u, 0xF6u, 0xD6u, 0xE7u, 0xC7u})
        EXPECT_TRUE(set.contains(c)) << uint32_t(c);
    EXPECT_FALSE(set.contains(U'I'));
    EXPECT_FALSE(set.contains(U'i'));
}
