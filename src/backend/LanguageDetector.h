#pragma once

#include <QSet>
#include <QString>

namespace norvel {

// Tells Turkish from English for selection translation; the answer is always
// "tr" or "en".
namespace LanguageDetector {

// The twelve letters that only Turkish uses of the two: ğüşıöçĞÜŞİÖÇ.
const QSet<char32_t> &turkishChars();

QString detect(const QString &text);

} // namespace LanguageDetector
} // namespace norvel
