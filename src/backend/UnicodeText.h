#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace norvel {

// Text rules the clean-up checks and the language detector share. They follow
// Unicode (ICU) and never the process locale: lengths are user-perceived
// characters (extended grapheme clusters), a character's class is that of its
// first code point, and lower-casing uses the root locale, so a Turkish locale
// does not turn "I" into a dotless "ı".
namespace UnicodeText {

int graphemeCount(const QString &text);
// The first n user-perceived characters.
QString graphemePrefix(const QString &text, int n);

// Calls visit(position, length) for each user-perceived character, in order
// (UTF-16 offsets into text).
void forEachGrapheme(const QString &text, const std::function<void(qsizetype, qsizetype)> &visit);

// Properties of the character that starts at position (its first code point).
char32_t firstScalar(const QString &text, qsizetype position);
bool isNumeric(char32_t c);    // has a Unicode numeric type (any digit, fraction, numeral)
bool isLetter(char32_t c);     // Alphabetic
bool isWhitespace(char32_t c); // White_Space (line breaks included)
bool isNewline(char32_t c);    // LF, VT, FF, CR, NEL, LS, PS

// The bytes as UTF-8 text; none (or an empty text) when they are not valid UTF-8.
std::optional<QString> decodeUtf8(const QByteArray &bytes);
QString decodeUtf8OrEmpty(const QByteArray &bytes);

// Full lower-case mapping of the root locale.
QString lowercased(const QString &text);
// Canonical composition, so equal texts compare equal whatever their form.
QString composed(const QString &text);

// An ICU regular expression compiled once; safe to use from several threads.
class Regex
{
public:
    explicit Regex(const QString &pattern);
    ~Regex();
    Regex(const Regex &) = delete;
    Regex &operator=(const Regex &) = delete;

    // Whether the pattern matches somewhere in text.
    bool search(const QString &text) const;
    // Length (UTF-16) of the match anchored at the start of text; -1 when none.
    qsizetype matchAtStart(const QString &text) const;
    // Whether the pattern matches the whole of text.
    bool matchesWhole(const QString &text) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace UnicodeText
} // namespace norvel
