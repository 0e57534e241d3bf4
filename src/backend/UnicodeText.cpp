#include "backend/UnicodeText.h"

#include <QStringDecoder>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <stdexcept>

namespace norvel::UnicodeText {
namespace {

const UChar *uchars(const QString &text) { return reinterpret_cast<const UChar *>(text.utf16()); }

// A read-only ICU view of the text's UTF-16 (no copy); valid while text lives.
icu::UnicodeString view(const QString &text) { return icu::UnicodeString(false, uchars(text), int32_t(text.size())); }

// Building a break iterator loads rule data; each thread keeps its own clone
// because an iterator holds per-text state.
icu::BreakIterator *graphemeIterator()
{
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> bi(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !bi)
            throw std::runtime_error("ICU character break iterator unavailable");
        return bi;
    }();
    return it.get();
}
} // namespace

void forEachGrapheme(const QString &text, const std::function<void(qsizetype, qsizetype)> &visit)
{
    if (text.isEmpty())
        return;
    // When no code point of the text can join its neighbour (every one has the
    // grapheme-break class Other, or is a control other than CR), each code
    // point is a character of its own: none of the joining rules (CR LF,
    // Hangul, Extend, ZWJ, SpacingMark, Prepend, regional-indicator pairs)
    // can apply. Most transcripts, Turkish ones included, are such texts, and
    // this saves the break iterator's far slower walk.
    bool simple = true;
    for (qsizetype i = 0; i < text.size() && simple;) {
        const char32_t c = firstScalar(text, i);
        i += c > 0xFFFF ? 2 : 1;
        if (c < 0x80) {
            simple = c != u'\r';
            continue;
        }
        const auto gcb = u_getIntPropertyValue(UChar32(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
        simple = gcb == U_GCB_OTHER || gcb == U_GCB_CONTROL;
    }
    if (simple) {
        for (qsizetype i = 0; i < text.size();) {
            const qsizetype len = firstScalar(text, i) > 0xFFFF ? 2 : 1;
            visit(i, len);
            i += len;
        }
        return;
    }
    icu::BreakIterator *bi = graphemeIterator();
    UErrorCode status = U_ZERO_ERROR;
    UText *ut = utext_openUChars(nullptr, uchars(text), text.size(), &status);
    bi->setText(ut, status);
    int32_t start = bi->first();
    for (int32_t end = bi->next(); end != icu::BreakIterator::DONE; start = end, end = bi->next())
        visit(start, end - start);
    // Detach the iterator from the text before the UText goes away.
    static const icu::UnicodeString empty;
    bi->setText(empty);
    utext_close(ut);
}

int graphemeCount(const QString &text)
{
    int n = 0;
    forEachGrapheme(text, [&n](qsizetype, qsizetype) { ++n; });
    return n;
}

QString graphemePrefix(const QString &text, int n)
{
    qsizetype end = 0;
    int count = 0;
    forEachGrapheme(text, [&](qsizetype pos, qsizetype len) {
        if (count < n) {
            end = pos + len;
            ++count;
        }
    });
    return text.left(end);
}

char32_t firstScalar(const QString &text, qsizetype position)
{
    const QChar c = text.at(position);
    if (c.isHighSurrogate() && position + 1 < text.size() && text.at(position + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(c, text.at(position + 1));
    return c.unicode();
}

bool isNumeric(char32_t c) { return u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE; }
bool isLetter(char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC); }
bool isWhitespace(char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE); }

bool isNewline(char32_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    // Stateless: a sequence cut off at the end is an error, not kept for later.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString decodeUtf8OrEmpty(const QByteArray &bytes) { return decodeUtf8(bytes).value_or(QString()); }

QString lowercased(const QString &text)
{
    if (text.isEmpty())
        return text;
    QString out(text.size(), Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale (nullptr would be the process's default locale).
    int32_t len = u_strToLower(reinterpret_cast<UChar *>(out.data()), int32_t(out.size()), uchars(text),
                               int32_t(text.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(len);
        status = U_ZERO_ERROR;
        len = u_strToLower(reinterpret_cast<UChar *>(out.data()), int32_t(out.size()), uchars(text),
                           int32_t(text.size()), "", &status);
    }
    if (U_FAILURE(status))
        return text.toLower(); // Qt's mapping is locale-independent too
    out.resize(len);
    return out;
}

QString composed(const QString &text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return text;
    const icu::UnicodeString src = view(text);
    if (nfc->isNormalized(src, status) && U_SUCCESS(status))
        return text;
    status = U_ZERO_ERROR;
    const icu::UnicodeString out = nfc->normalize(src, status);
    if (U_FAILURE(status))
        return text;
    return QString(reinterpret_cast<const QChar *>(out.getBuffer()), out.length());
}

struct Regex::Impl
{
    std::unique_ptr<icu::RegexPattern> pattern;
};

Regex::Regex(const QString &pattern) : m_impl(std::make_unique<Impl>())
{
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString src(uchars(pattern), int32_t(pattern.size()));
    m_impl->pattern.reset(icu::RegexPattern::compile(src, 0, parseError, status));
    if (U_FAILURE(status) || !m_impl->pattern)
        throw std::logic_error("invalid regular expression: " + pattern.toStdString());
}

Regex::~Regex() = default;

namespace {
template<typename Fn>
auto withMatcher(const icu::RegexPattern &pattern, const QString &text, Fn fn)
{
    const icu::UnicodeString input = view(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(input, status));
    return fn(*m, status);
}
} // namespace

bool Regex::search(const QString &text) const
{
    return withMatcher(*m_impl->pattern, text, [](icu::RegexMatcher &m, UErrorCode &status) {
        return m.find(status) && U_SUCCESS(status);
    });
}

qsizetype Regex::matchAtStart(const QString &text) const
{
    return withMatcher(*m_impl->pattern, text, [](icu::RegexMatcher &m, UErrorCode &status) -> qsizetype {
        if (!m.lookingAt(status) || U_FAILURE(status))
            return -1;
        return m.end(status);
    });
}

bool Regex::matchesWhole(const QString &text) const
{
    return withMatcher(*m_impl->pattern, text, [](icu::RegexMatcher &m, UErrorCode &status) {
        return m.matches(status) && U_SUCCESS(status);
    });
}

} // namespace norvel::UnicodeText
