#include "platform/LanguageRecognizer.h"

#include <gtest/gtest.h>

using norvel::platform::LanguageRecognizer;

TEST(LanguageRecognizerTest, AnswersOnlyAllowedLanguages)
{
    LanguageRecognizer recognizer({QStringLiteral("tr"), QStringLiteral("en")});
    EXPECT_EQ(recognizer.dominantLanguage(), std::nullopt) << "nothing processed yet";

    recognizer.processString(QStringLiteral("Die Sitzung beginnt morgen um neun Uhr im großen Saal."));
    const auto german = recognizer.dominantLanguage();
    ASSERT_TRUE(german.has_value());
    EXPECT_TRUE(*german == QStringLiteral("tr") || *german == QStringLiteral("en")) << german->toStdString();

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
