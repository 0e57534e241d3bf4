#include "platform/LanguageRecognizer.h"

#include <gtest/gtest.h>

using norvel::platform::LanguageRecognizer;

TEST(LanguageRecognizerTest, AnswersOnlyAllowedLanguages)
{
    const QString germanText = QStringLiteral("Die Sitzung beginnt morgen um neun Uhr im großen Saal.");
    // Allowed, German is what this sentence is recognised as...
    LanguageRecognizer withGerman({QStringLiteral("tr"), QStringLiteral("en"), QStringLiteral("de")});
    withGerman.processString(germanText);
    EXPECT_EQ(withGerman.dominantLanguage(), QStringLiteral("de"));

    // ...so where only Turkish and English are allowed, the answer is the
    // nearer of those two, not German and not none.
    LanguageRecognizer recognizer({QStringLiteral("tr"), QStringLiteral("en")});
    EXPECT_EQ(recognizer.dominantLanguage(), std::nullopt) << "nothing processed yet";
    recognizer.processString(germanText);
    EXPECT_EQ(recognizer.dominantLanguage(), QStringLiteral("en"));

    recognizer.reset();
    recognizer.processString(QStringLiteral("Toplantı yarın sabah dokuzda büyük salonda başlayacak."));
    EXPECT_EQ(recognizer.dominantLanguage(), QStringLiteral("tr"));

    LanguageRecognizer english({QStringLiteral("en")});
    english.processString(QStringLiteral("Toplantı yarın sabah dokuzda başlayacak."));
    EXPECT_EQ(english.dominantLanguage(), QStringLiteral("en")) << "the only allowed language";
}

TEST(LanguageRecognizerTest, UnknownOrOddCodesGiveNone)
{
    for (const QString &code : {QStringLiteral("xx"), QStringLiteral("../en"), QString()}) {
        LanguageRecognizer recognizer({code});
        recognizer.processString(QStringLiteral("The meeting starts tomorrow at nine."));
        EXPECT_EQ(recognizer.dominantLanguage(), std::nullopt) << code.toStdString();
    }
}
