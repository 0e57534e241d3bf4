#include "share/ShareInput.h"

#include "backend/UnicodeText.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>

#include <unistd.h>

namespace norvel::ShareInputReader {

namespace {

const QString tooLarge = QStringLiteral("Paylaşılan metin çok uzun (en fazla 64 KB).");
const QString notText = QStringLiteral("Paylaşılan içerik metin değil.");
const QString unsupportedLink = QStringLiteral("Yalnızca http ve https bağlantıları paylaşılabilir.");
const QString unreadableFile = QStringLiteral("Paylaşılan dosya okunamadı.");

// Text that is valid UTF-8 and free of NUL bytes (binary data decodes as
// UTF-8 surprisingly often).
bool looksLikeText(const QByteArray &bytes)
{
    return !bytes.contains('\0') && UnicodeText::decodeUtf8(bytes).has_value();
}

// A link as programs hand one over: "scheme://…", or one of the schemes
// that have no "//" ("mailto:", "javascript:", …). Words with a colon
// ("TODO:fix", "Note: x", "12:30") stay words.
bool looksLikeLink(const QString &argument)
{
    static const QRegularExpression hierarchical(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    static const QRegularExpression opaque(
        QStringLiteral("^(file|mailto|javascript|data|tel|sms|news|urn|about|blob):"),
        QRegularExpression::CaseInsensitiveOption);
    return hierarchical.match(argument).hasMatch() || opaque.match(argument).hasMatch();
}

// The file behind a file: link, read as plain text; none with a reason.
std::optional<QByteArray> readSharedFile(const QUrl &url, QString &problem)
{
    const QFileInfo info(url.toLocalFile());
    if (!info.isFile() || info.isSymLink()) {
        problem = unreadableFile;
        return std::nullopt;
    }
    if (info.size() > maxBytes) {
        problem = tooLarge;
        return std::nullopt;
    }
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly)) {
        problem = unreadableFile;
        return std::nullopt;
    }
    QByteArray bytes = file.read(maxBytes + 1);
    if (bytes.size() > maxBytes) {
        problem = tooLarge;
        return std::nullopt;
    }
    if (!looksLikeText(bytes)) {
        problem = notText;
        return std::nullopt;
    }
    return bytes;
}

} // namespace

std::optional<QString> extractSharedText(const QList<SharedItem> &items)
{
    for (const SharedItem &item : items)
        if (item.contentText && !item.contentText->trimmed().isEmpty())
            return item.contentText;

    QList<SharedAttachment> attachments;
    for (const SharedItem &item : items)
        attachments += item.attachments;

    for (const SharedAttachment &attachment : attachments)
        if (attachment.kind == SharedAttachment::Kind::plainText)
            return UnicodeText::decodeUtf8(attachment.data);
    for (const SharedAttachment &attachment : attachments)
        if (attachment.kind == SharedAttachment::Kind::url)
            return attachment.url.isValid() ? std::optional(attachment.url.toString(QUrl::FullyEncoded))
                                            : std::nullopt;
    return std::nullopt;
}

ShareInput fromCommandLine(const QStringList &arguments, const ReadAll &readStandardInput)
{
    ShareInput input;
    if (arguments.isEmpty()) {
        const std::optional<QByteArray> bytes = readStandardInput ? readStandardInput(maxBytes) : std::nullopt;
        if (!bytes || bytes->isEmpty())
            return input;
        if (bytes->size() > maxBytes)
            input.problem = tooLarge;
        else if (!looksLikeText(*bytes))
            input.problem = notText;
        else
            input.items.append({std::nullopt, {SharedAttachment::text(*bytes)}});
        return input;
    }

    QStringList words;
    QList<SharedAttachment> attachments;
    for (const QString &argument : arguments) {
        if (!looksLikeLink(argument)) {
            words << argument;
            continue;
        }
        const QUrl url(argument, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            && !url.host().isEmpty()) {
            attachments << SharedAttachment::link(url);
        } else if (url.isValid() && url.isLocalFile()) {
            QString problem;
            if (auto bytes = readSharedFile(url, problem))
                attachments << SharedAttachment::text(std::move(*bytes));
            else
                input.problem = problem;
        } else {
            input.problem = unsupportedLink;
        }
    }
    if (input.problem)
        return input;

    const QString text = words.join(QLatin1Char(' '));
    if (text.toUtf8().size() > maxBytes) {
        input.problem = tooLarge;
        return input;
    }
    input.items.append({words.isEmpty() ? std::nullopt : std::optional(text), attachments});
    return input;
}

std::optional<QByteArray> readStandardInput(qsizetype limit)
{
    if (::isatty(STDIN_FILENO))
        return std::nullopt;
    // A pipe hands over what it holds at the moment, so one read can stop
    // short of the limit while more is still coming: read to the end.
    QByteArray bytes;
    char chunk[16384];
    while (bytes.size() <= limit) {
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        bytes.append(chunk, qsizetype(got));
    }
    return bytes.left(limit + 1);
}

} // namespace norvel::ShareInputReader
