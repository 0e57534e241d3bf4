#include "translate/SelectionContext.h"

#include "backend/UnicodeText.h"

#include <QStringList>

#include <utility>

namespace norvel::SelectionContext {
namespace {

constexpr int maxContextCharacters = 1024;

bool isTerminator(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'.' || u == u'!' || u == u'?' || u == u'\u2026';
}

// Only these three end a sentence after a terminator: a carriage return or a
// no-break space after "." is not taken as a sentence break.
bool isBreakingSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n';
}

QString normalisedWhitespace(const QString &text)
{
    QStringList pieces;
    QString current;
    qsizetype i = 0;
    while (i < text.size()) {
        const char32_t c = UnicodeText::firstScalar(text, i);
        const qsizetype width = c > 0xFFFF ? 2 : 1;
        if (UnicodeText::isWhitespace(c)) {
            if (!current.isEmpty())
                pieces.append(std::exchange(current, QString()));
        } else {
            current += text.mid(i, width);
        }
        i += width;
    }
    if (!current.isEmpty())
        pieces.append(current);
    return pieces.join(QLatin1Char(' '));
}

} // namespace

QString containingSentence(const QString &text, qsizetype selectionLocation, qsizetype selectionLength,
                           const QString &fallback)
{
    const qsizetype length = text.size();
    // Compared without forming the sum, which could overflow.
    if (selectionLocation < 0 || selectionLength <= 0 || selectionLocation > length ||
        selectionLength > length - selectionLocation)
        return fallback;

    qsizetype start = 0;
    for (qsizetype i = selectionLocation - 1; i >= 0; --i) {
        if (isTerminator(text.at(i)) && i + 1 < length && isBreakingSpace(text.at(i + 1))) {
            start = i + 2;
            break;
        }
    }
    qsizetype end = length;
    for (qsizetype j = selectionLocation + selectionLength; j < length; ++j) {
        if (isTerminator(text.at(j))) {
            end = j + 1;
            break;
        }
    }
    const QString sentence = normalisedWhitespace(text.mid(start, end - start));
    const QString cut = UnicodeText::graphemePrefix(sentence, maxContextCharacters);
    return cut.isEmpty() ? fallback : cut;
}

} // namespace norvel::SelectionContext
