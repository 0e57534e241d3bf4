#include "backend/LanguageDetector.h"

#include "backend/UnicodeText.h"
#include "platform/LanguageRecognizer.h"

namespace norvel::LanguageDetector {

const QSet<char32_t> &turkishChars()
{
    static const QSet<char32_t> set = [] {
        QSet<char32_t> s;
        for (char32_t c : QStringLiteral("ğüşıöçĞÜŞİÖÇ").toUcs4())
            s.insert(c);
        return s;
    }();
    return set;
}

QString detect(const QString &text)
{
    const QSet<char32_t> &turkish = turkishChars();
    for (char32_t c : text.toUcs4())
        if (turkish.contains(c))
            return QStringLiteral("tr");
    if (UnicodeText::graphemeCount(text) < 20)
        return QStringLiteral("en");

    platform::LanguageRecognizer recognizer({QStringLiteral("tr"), QStringLiteral("en")});
    recognizer.processString(text);
    if (recognizer.dominantLanguage() == QStringLiteral("tr"))
        return QStringLiteral("tr");
    return QStringLiteral("en");
}

} // namespace norvel::LanguageDetector
