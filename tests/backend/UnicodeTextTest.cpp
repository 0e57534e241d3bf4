#include "backend/UnicodeText.h"

#include <QList>

#include <gtest/gtest.h>

#include <unicode/brkiter.h>

#include <memory>
#include <random>

using namespace norvel;

namespace {
// Character boundaries straight from ICU's break iterator, for comparison.
QList<qsizetype> icuBoundaries(const QString &text)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> bi(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    const icu::UnicodeString s(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    bi->setText(s);
    QList<qsizetype> out;
    for (int32_t p = bi->next(); p != icu::BreakIterator::DONE; p = bi->next())
        out.append(p);
    return out;
}

QList<qsizetype> ourBoundaries(const QString &text)
{
    QList<qsizetype> out;
    UnicodeText::forEachGrapheme(text, [&](qsizetype pos, qsizetype len) { out.append(pos + len); });
    return out;
}
} // namespace

TEST(UnicodeTextTest, CharacterCountTable)
{
    struct Row
    {
        QString text;
        int count;
    };
    const Row rows[] = {
        {QString(), 0},
        {QStringLiteral("Günaydın, şöyle ‘çok’ iyi… İĞÜ"), 30},
        {QStringLiteral("e\u0301"), 1},
        {QStringLiteral("a\r\nb"), 3},
        {QStringLiteral("\U0001F469\u200D\U0001F4BB"), 1},
        {QStringLiteral("\U0001F1F9\U0001F1F7\U0001F1EC\U0001F1E7"), 2}, // two flags
        {QStringLiteral("\u1100\u1161\u11A8"), 1},                        // Hangul jamo
        {QStringLiteral("x\U0001F600y"), 3},
        {QString(QChar(0xD800)) + QStringLiteral("a"), 2}, // a lone surrogate
    };
    for (const Row &r : rows) {
        EXPECT_EQ(UnicodeText::graphemeCount(r.text), r.count) << r.text.toStdString();
        EXPECT_EQ(ourBoundaries(r.text), icuBoundaries(r.text)) << r.text.toStdString();
    }
    EXPECT_EQ(UnicodeText::graphemePrefix(QStringLiteral("ab\U0001F600c"), 3), QStringLiteral("ab\U0001F600"));
    EXPECT_EQ(UnicodeText::graphemePrefix(QStringLiteral("ab"), 5), QStringLiteral("ab"));
}

// The shortcut for texts whose characters cannot join must agree with ICU on
// any mix of joining and non-joining characters.
TEST(UnicodeTextTest, BoundariesAgreeWithICUOnMixedText)
{
    const QList<char32_t> pool = {U'a', U'Z', U' ', U'.', U'\n', U'\r', 0x0131, 0x015F, 0x00E7, 0x2019, 0x2026,
                                  0x0301, 0x0307, 0x200D, 0x1F469, 0x1F4BB, 0x1F1F9, 0x1F1F7, 0x0915, 0x094D,
                                  0x093F, 0x1100, 0x1161, 0x11A8, 0xAC00, 0x0600, 0x00AD, 0xFE0F};
    std::mt19937 rng(12345);
    for (int round = 0; round < 2000; ++round) {
        QString text;
        const int len = int(rng() % 8);
        for (int i = 0; i < len; ++i) {
            const char32_t c = pool[qsizetype(rng() % pool.size())];
            text += QString::fromUcs4(&c, 1);
        }
        ASSERT_EQ(ourBoundaries(text), icuBoundaries(text)) << text.toStdString();
    }
}

TEST(UnicodeTextTest, LowerCasingIgnoresTheLocaleAndDecodingIsStrict)
{
    EXPECT_EQ(UnicodeText::lowercased(QStringLiteral("İIŞ")), QStringLiteral("i\u0307iş"));
    EXPECT_EQ(UnicodeText::composed(QStringLiteral("u\u0308")), QStringLiteral("ü"));
    EXPECT_EQ(UnicodeText::decodeUtf8OrEmpty(QByteArray("ok \xc5\x9f")), QStringLiteral("ok ş"));
    EXPECT_EQ(UnicodeText::decodeUtf8OrEmpty(QByteArray("ok \xc5")), QString()) << "cut off at the end";
    EXPECT_EQ(UnicodeText::decodeUtf8(QByteArray()), QString());
    EXPECT_EQ(UnicodeText::decodeUtf8(QByteArray("\xed\xa0\x80")), std::nullopt) << "an encoded surrogate";
}
