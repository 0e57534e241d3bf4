#include "share/ShareInput.h"

#include "backend/UnicodeText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>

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

// A link as programs hand one over: one token, "scheme://…" or one of the
// schemes that have no "//" ("mailto:", "javascript:", …) with something
// after the colon, that parses as a URL. Anything else is words: a colon or a
// scheme's name in words ("TODO:fix", "Note: x", "About: our company",
// "https://example.com is down") does not make a link.
std::optional<QUrl> asLink(const QString &argument)
{
    static const QRegularExpression space(QStringLiteral("\\s"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression hierarchical(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    static const QRegularExpression opaque(
        QStringLiteral("^(file|mailto|javascript|data|tel|sms|news|urn|about|blob):."),
        QRegularExpression::CaseInsensitiveOption);
    if (argument.contains(space))
        return std::nullopt;
    if (!hierarchical.match(argument).hasMatch() && !opaque.match(argument).hasMatch())
        return std::nullopt;
    QUrl url(argument, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// Adds a reason once; several reasons stand one a line.
void addProblem(ShareInput &input, const QString &reason)
{
    if (!input.problem)
        input.problem = reason;
    else if (!input.problem->split(QLatin1Char('\n')).contains(reason))
        *input.problem += QLatin1Char('\n') + reason;
}

// A local file (the path of a file: link, or a path as launchers pass one),
// read as plain text; none with a reason. A symbolic link is followed: a
// user's "Open with" on a link means the file it names, and the checks
// apply to that file (QFileInfo answers for the target).
std::optional<QByteArray> readSharedFile(const QString &path, QString &problem)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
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

ShareInput fromStandardInput(const std::optional<QByteArray> &bytes)
{
    ShareInput input;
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

ShareInput fromArguments(const QStringList &arguments)
{
    ShareInput input;
    QStringList words;
    QList<SharedAttachment> attachments;
    auto addFile = [&](const QString &path) {
        QString problem;
        if (auto bytes = readSharedFile(path, problem))
            attachments << SharedAttachment::text(std::move(*bytes));
        else
            addProblem(input, problem);
    };
    for (const QString &argument : arguments) {
        const std::optional<QUrl> url = asLink(argument);
        if (!url) {
            // Launchers hand a local file to the share entry as its absolute
            // path (%F, or %U where GIO prefers paths), never as a bare name:
            // a word that happens to name a file in the working folder is
            // still words, and that file's contents are not sent anywhere.
            if (QDir::isAbsolutePath(argument) && QFileInfo(argument).isFile())
                addFile(argument);
            else
                words << argument;
            continue;
        }
        // A link that cannot be taken is dropped with its reason; the rest
        // of the share still counts.
        const QString scheme = url->scheme().toLower();
        if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url->host().isEmpty()) {
            attachments << SharedAttachment::link(*url);
        } else if (url->isLocalFile()) {
            addFile(url->toLocalFile());
        } else {
            addProblem(input, unsupportedLink);
        }
    }

    const QString text = words.join(QLatin1Char(' '));
    if (text.toUtf8().size() > maxBytes) {
        addProblem(input, tooLarge);
        return input;
    }
    if (!words.isEmpty() || !attachments.isEmpty())
        input.items.append({words.isEmpty() ? std::nullopt : std::optional(text), attachments});
    return input;
}

} // namespace norvel::ShareInputReader

namespace norvel {

bool StandardInputReader::hasInput(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1 && !::isatty(fd);
}

StandardInputReader::StandardInputReader(int fd, Done done, QObject *parent)
    : QObject(parent)
    , m_fd(fd)
    , m_done(std::move(done))
{
    if (!hasInput(fd)) {
        // Reported from the event loop, as a read would be.
        QMetaObject::invokeMethod(this, [this] { finish(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    // One read() per notification never blocks: the descriptor is left as
    // the parent made it (its flags are shared with the writer's side).
    m_notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StandardInputReader::readSome);
}

StandardInputReader::~StandardInputReader() = default;

void StandardInputReader::readSome()
{
    char chunk[16384];
    const qsizetype room = ShareInputReader::maxBytes + 1 - m_bytes.size();
    const ssize_t got = ::read(m_fd, chunk, size_t(std::min<qsizetype>(room, qsizetype(sizeof chunk))));
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (got < 0) {
        finish(std::nullopt);
        return;
    }
    m_bytes.append(chunk, qsizetype(got));
    // A pipe hands over what it holds at the moment: only its end (or more
    // than the cap) ends the reading.
    if (got == 0 || m_bytes.size() > ShareInputReader::maxBytes)
        finish(m_bytes);
}

void StandardInputReader::finish(std::optional<QByteArray> bytes)
{
    if (m_notifier)
        m_notifier->setEnabled(false);
    if (auto done = std::exchange(m_done, nullptr))
        done(std::move(bytes));
}

} // namespace norvel
