#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdio>
#include <functional>
#include <optional>

namespace norvel {

// What another program handed to norvel-share, in the shape of a share
// request: items in order, each with an optional content text and its
// attachments (plain text as bytes, or a web link).
struct SharedAttachment
{
    enum class Kind { plainText, url };
    Kind kind = Kind::plainText;
    // plainText: the bytes as they came (decoded as UTF-8 when read).
    QByteArray data;
    // url: the link.
    QUrl url;

    static SharedAttachment text(QByteArray bytes) { return {Kind::plainText, std::move(bytes), {}}; }
    static SharedAttachment link(QUrl link) { return {Kind::url, {}, std::move(link)}; }
};

struct SharedItem
{
    std::optional<QString> contentText;
    QList<SharedAttachment> attachments;
};

// The share request as the command line and standard input gave it, and why
// some of it could not be taken (a Turkish sentence for the window).
struct ShareInput
{
    QList<SharedItem> items;
    std::optional<QString> problem;
};

namespace ShareInputReader {

// Most bytes taken from standard input or a shared file. A selection is cut
// to 1024 characters anyway; anything this large is not a selection.
inline constexpr qsizetype maxBytes = 64 * 1024;

// The text to translate: the first non-blank content text as it is; else the
// first plain-text attachment of any item (invalid UTF-8 gives none); else the
// first link attachment's address; else none. A plain-text attachment anywhere
// wins over a link anywhere, and only one attachment is ever read.
std::optional<QString> extractSharedText(const QList<SharedItem> &items);

// Reads up to limit + 1 bytes; the caller tells "too large" by the length.
using ReadAll = std::function<std::optional<QByteArray>(qsizetype limit)>;

// The request from the program's arguments (without the program's name):
//   norvel-share TEXT...           the words as one content text
//   norvel-share URL...            http(s) links; file: links of text files
//                                  (what a file manager passes) are read as
//                                  plain text
//   norvel-share                   standard input as plain text
// Another kind of link, a file that is not a regular readable text file, or
// input larger than maxBytes is refused with a reason and taken as nothing:
// nothing reaches the service that the user did not see as text.
ShareInput fromCommandLine(const QStringList &arguments, const ReadAll &readStandardInput);

// Reads standard input when it is not a terminal (none when it is).
std::optional<QByteArray> readStandardInput(qsizetype limit);

} // namespace ShareInputReader
} // namespace norvel
