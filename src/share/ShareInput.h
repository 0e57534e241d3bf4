#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class QSocketNotifier;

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
// some of it could not be taken (Turkish sentences for the window, one a line).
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

// The request from the program's arguments (without the program's name):
//   norvel-share TEXT...           the words as one content text
//   norvel-share URL...            http(s) links; file: links of text files
//                                  (what a file manager passes) are read as
//                                  plain text
//   norvel-share /PATH...          the absolute path of an existing file
//                                  (what GIO and xdg-open pass) is read like
//                                  its file: link; any other argument, a
//                                  file's bare name too, is words
// An argument is a link only when it is one token that parses as one;
// "About: our company", "https://example.com is down" are words. A link of
// another kind, or a file that is not a regular readable text file (a
// symbolic link counts as the file it names), is dropped
// with its reason and the rest still counts. Words larger than maxBytes are
// refused: nothing reaches the service that the user did not see as text.
ShareInput fromArguments(const QStringList &arguments);

// The request from what standard input held (none: nothing could be read).
// More than maxBytes, or bytes that are not text, are refused with a reason.
ShareInput fromStandardInput(const std::optional<QByteArray> &bytes);

} // namespace ShareInputReader

// Reads a descriptor (standard input) to its end without blocking the event
// loop, so the window can show, and be closed, while a slow writer still holds
// the pipe open. Stops after maxBytes + 1 bytes: the caller tells "too large"
// by the length. done is called once, with none when the descriptor could not
// be read, unless the reader is destroyed first.
class StandardInputReader : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(std::optional<QByteArray> bytes)>;

    StandardInputReader(int fd, Done done, QObject *parent = nullptr);
    ~StandardInputReader() override;

    // Whether fd is open and not a terminal: something a program handed over.
    static bool hasInput(int fd);

private:
    void readSome();
    void finish(std::optional<QByteArray> bytes);

    int m_fd;
    Done m_done;
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_bytes;
};

} // namespace norvel
