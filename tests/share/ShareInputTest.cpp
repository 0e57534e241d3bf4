/*
 * Table tests for reading shared text. They cover how extractSharedText picks among items and
 * attachments, and how fromArguments and fromStandardInput turn a command line or piped bytes into
 * items plus a refusal reason. Each row holds the case in words, the input, the expected text and
 * the expected problem, and SCOPED_TRACE puts those words on any failure. Problems are compared as
 * exact strings, so the reasons below must match the reader's word for word, including the newline
 * between several.
 */
#include "share/ShareInput.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace norvel;
using namespace norvel::ShareInputReader;

namespace {

// Builds an item with content text and, optionally, attachments.
SharedItem content(const QString &text, QList<SharedAttachment> attachments = {})
{
    return {text, std::move(attachments)};
}

// Builds an item whose content text is absent, so only its attachments can supply words.
SharedItem attachments(QList<SharedAttachment> list)
{
    return {std::nullopt, std::move(list)};
}

// The query part checks that the address comes back whole, with ?b=c kept.
const QUrl link(QStringLiteral("https://example.com/a?b=c"));

TEST(ShareInputTest, ExtractionFollowsTheRequestsPriorities)
{
    // expected is nullopt where no text may come out at all, a different outcome from an empty
    // string.
    struct Row
    {
        const char *why;
        QList<SharedItem> items;
        std::optional<QString> expected;
    };
    // Taken together the rows fix the order. Content text wins over a link in the same item, and
    // when it is whitespace only the link's address is used. Of several items, the first non-blank
    // content text is taken. A plain-text attachment wins over a link in an earlier item, and the
    // chosen text is never trimmed. Only the first plain-text attachment is read: when its bytes
    // are not text, the result is nothing rather than the next attachment. An empty list, or items
    // without attachments, give nothing.
    const Row rows[] = {
        {"content text with its spaces kept; the link is not read",
         {content(QStringLiteral("  the quick  fox "), {SharedAttachment::link(link)})},
         QStringLiteral("  the quick  fox ")},
        {"blank content text: the link's address",
         {content(QStringLiteral(" \n\t "), {SharedAttachment::link(link)})},
         QStringLiteral("https://example.com/a?b=c")},
        {"the first non-blank content text of several items",
         {content(QStringLiteral(" ")), content(QStringLiteral("second")), content(QStringLiteral("third"))},
         QStringLiteral("second")},
        {"a link first, plain text second: the plain text",
         {attachments({SharedAttachment::link(link)}), attachments({SharedAttachment::text("plain words")})},
         QStringLiteral("plain words")},
        {"plain text is not trimmed", {attachments({SharedAttachment::text(" a b \n")})}, QStringLiteral(" a b \n")},
        {"only the first plain text is read, even when it is not text",
         {attachments({SharedAttachment::text("\xff\xfe bad"), SharedAttachment::text("good")})},
         std::nullopt},
        {"Turkish letters survive", {attachments({SharedAttachment::text("çığ düşü")})}, QStringLiteral("çığ düşü")},
        {"nothing at all", {}, std::nullopt},
        {"items without attachments", {SharedItem{}, SharedItem{}}, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        // optional compares presence as well as value, so an empty string would not pass for
        // nullopt.
        EXPECT_EQ(extractSharedText(row.items), row.expected);
    }
}

// Holds a temporary folder for the files the rows name, and the refusal reasons exactly as the
// window shows them.
class CommandLineTest : public ::testing::Test
{
protected:
    // The reasons the window shows for input it does not take.
    const QString tooLarge = QStringLiteral("Paylaşılan metin çok uzun (en fazla 64 KB).");
    const QString notText = QStringLiteral("Paylaşılan içerik metin değil.");
    const QString badLink = QStringLiteral("Yalnızca http ve https bağlantıları paylaşılabilir.");
    const QString unreadable = QStringLiteral("Paylaşılan dosya okunamadı.");

    // Returns the written file as a file: URL string; f closes when it leaves scope, so the bytes
    // are on disk before the caller reads the file.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return QUrl::fromLocalFile(f.fileName()).toString();
    }

    // QTemporaryDir deletes the folder and its contents with the fixture, so each test starts from
    // an empty one.
    QTemporaryDir dir;
};

// GIO and xdg-open hand a local file to the share entry ("Open with") as its
// absolute path or its file: link: that file is shared, under the checks of
// a file: link, a symbolic link as the file it names. Every other argument
// is words: a path that names no file, and a bare word, even one that names
// a file in the working folder.
TEST_F(CommandLineTest, AnAbsolutePathOrFileLinkSharesTheFile)
{
    // Turns writeFile's file: URL back into a plain absolute path, the other form a file manager
    // hands over.
    const auto path = [this](const QString &name, const QByteArray &bytes) {
        return QUrl(writeFile(name, bytes)).toLocalFile();
    };
    const QString textFile = path(QStringLiteral("notes.txt"), "Bugün hava çok güzel.\n");
    const QString blankName = path(QStringLiteral("my notes.txt"), "The weather is nice.");
    const QString binaryFile = path(QStringLiteral("image.png"), QByteArray("PNG\0\x01\x02", 6));
    // maxBytes + 1 is the smallest size that has to be refused.
    const QString bigFile = path(QStringLiteral("big.txt"), QByteArray(maxBytes + 1, 'a'));
    // A file named like a bare word, so later rows can show that a word stays words even when a
    // file of that name sits in the working folder.
    path(QStringLiteral("meeting"), "Confidential minutes.");
    // Makes a symbolic link at name that points to target, and returns the link's path.
    const auto link = [this](const QString &name, const QString &target) {
        const QString at = dir.filePath(name);
        EXPECT_TRUE(QFile::link(target, at));
        return at;
    };
    const QString textLink = link(QStringLiteral("link.txt"), textFile);
    // A link of a relative target, as `ln -s notes.txt` makes one.
    const QString relativeLink = link(QStringLiteral("relative.txt"), QStringLiteral("notes.txt"));
    // A chain of two links, which must still resolve to the text file.
    const QString linkOfLink = link(QStringLiteral("link-of-link.txt"), textLink);
    const QString binaryLink = link(QStringLiteral("image-link"), binaryFile);
    const QString bigLink = link(QStringLiteral("big-link"), bigFile);
    // A link to a folder, and below it a link whose target was never written.
    const QString folderLink = link(QStringLiteral("folder-link"), dir.path());
    const QString danglingLink = link(QStringLiteral("dangling"), dir.filePath(QStringLiteral("gone.txt")));
    const QString text = QStringLiteral("Bugün hava çok güzel.\n");

    struct Row
    {
        const char *why;
        QStringList arguments;
        std::optional<QString> text;
        std::optional<QString> problem;
    };
    // Rows split three ways: a file's own text with no problem, no text with a reason, or the
    // argument read back as words. A binary file beside a text file gives the text and notText
    // together, so one refused file does not sink the others. A folder or a dangling link is
    // refused as unreadable only when given as a file: link; a plain path naming a folder or
    // nothing is words.
    const Row rows[] = {
        {"an absolute path", {textFile}, text, std::nullopt},
        {"a file: link", {QUrl::fromLocalFile(textFile).toString()}, text, std::nullopt},
        {"a file name with a blank", {blankName}, QStringLiteral("The weather is nice."), std::nullopt},
        {"a binary file", {binaryFile}, std::nullopt, notText},
        {"a file over the cap", {bigFile}, std::nullopt, tooLarge},
        {"a symbolic link to a text file", {textLink}, text, std::nullopt},
        {"a symbolic link as a file: link", {QUrl::fromLocalFile(textLink).toString()}, text, std::nullopt},
        {"a symbolic link of a relative target", {relativeLink}, text, std::nullopt},
        {"a link to a link", {linkOfLink}, text, std::nullopt},
        {"a symbolic link to a binary file", {binaryLink}, std::nullopt, notText},
        {"a symbolic link to a file over the cap", {bigLink}, std::nullopt, tooLarge},
        {"a symbolic link to a folder as a file: link",
         {QUrl::fromLocalFile(folderLink).toString()},
         std::nullopt,
         unreadable},
        {"a dangling link as a file: link", {QUrl::fromLocalFile(danglingLink).toString()}, std::nullopt, unreadable},
        {"a binary file beside a text file", {binaryFile, textFile}, text, notText},
        {"a folder's path is words", {dir.path()}, dir.path(), std::nullopt},
        {"a path that names nothing is words",
         {dir.filePath(QStringLiteral("gone.txt"))},
         dir.filePath(QStringLiteral("gone.txt")),
         std::nullopt},
        {"a bare word that names a file in the working folder",
         {QStringLiteral("meeting")},
         QStringLiteral("meeting"),
         std::nullopt},
        {"a relative path that names a file", {QStringLiteral("notes.txt")}, QStringLiteral("notes.txt"), std::nullopt},
        {"words around a file's name",
         {QStringLiteral("the"), QStringLiteral("meeting"), QStringLiteral("ended")},
         QStringLiteral("the meeting ended"),
         std::nullopt},
        {"a word that names no file in the working folder",
         {QStringLiteral("notes")},
         QStringLiteral("notes"),
         std::nullopt},
    };
    // The working folder is switched to dir so the relative and bare-name rows meet real files,
    // then restored so later tests see the old one.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        // The items and the problem come back together and are checked independently for every
        // row.
        const ShareInput in = fromArguments(row.arguments);
        EXPECT_EQ(extractSharedText(in.items), row.text);
        EXPECT_EQ(in.problem, row.problem);
    }
    QDir::setCurrent(before);
}

TEST_F(CommandLineTest, ArgumentsAndStandardInputBecomeTheSharedText)
{
    // These stay file: URL strings, unlike the plain paths of the test above.
    const QString textFile = writeFile(QStringLiteral("note.txt"), "Bugün hava çok güzel.\n");
    const QString binaryFile = writeFile(QStringLiteral("image.bin"), QByteArray("PNG\0\x01\x02", 6));
    const QString bigFile = writeFile(QStringLiteral("big.txt"), QByteArray(maxBytes + 1, 'a'));

    struct Row
    {
        const char *why;
        QStringList arguments;
        std::optional<QByteArray> standardInput;
        std::optional<QString> text;
        std::optional<QString> problem;
    };
    const Row rows[] = {
        {"words are one text", {QStringLiteral("the"), QStringLiteral("quick fox")}, std::nullopt,
         QStringLiteral("the quick fox"), std::nullopt},
        {"a colon in words is not a link", {QStringLiteral("Note: 12:30 a:b")}, std::nullopt,
         QStringLiteral("Note: 12:30 a:b"), std::nullopt},
        {"a word with a colon is not a link", {QStringLiteral("TODO:fix"), QStringLiteral("re:think")}, std::nullopt,
         QStringLiteral("TODO:fix re:think"), std::nullopt},
        {"an https link", {QStringLiteral("https://example.com/x")}, std::nullopt,
         QStringLiteral("https://example.com/x"), std::nullopt},
        {"words win over a link", {QStringLiteral("https://example.com/x"), QStringLiteral("fox")}, std::nullopt,
         QStringLiteral("fox"), std::nullopt},
        {"a text file from a file manager", {textFile}, std::nullopt, QStringLiteral("Bugün hava çok güzel.\n"),
         std::nullopt},
        {"a binary file", {binaryFile}, std::nullopt, std::nullopt, notText},
        {"a file over the cap", {bigFile}, std::nullopt, std::nullopt, tooLarge},
        {"a missing file", {QStringLiteral("file:///no/such/file.txt")}, std::nullopt, std::nullopt, unreadable},
        {"a folder", {QUrl::fromLocalFile(dir.path()).toString()}, std::nullopt, std::nullopt, unreadable},
        {"another kind of link", {QStringLiteral("javascript:alert(1)")}, std::nullopt, std::nullopt, badLink},
        {"ftp", {QStringLiteral("ftp://example.com/f")}, std::nullopt, std::nullopt, badLink},
        {"a lone bad link is dropped, the words still count", {QStringLiteral("fox"), QStringLiteral("mailto:a@b.c")},
         std::nullopt, QStringLiteral("fox"), badLink},
        {"a bad link beside an http link", {QStringLiteral("ftp://example.com/f"), QStringLiteral("https://example.com/x")},
         std::nullopt, QStringLiteral("https://example.com/x"), badLink},
        {"a binary file among text files is dropped", {binaryFile, textFile}, std::nullopt,
         QStringLiteral("Bugün hava çok güzel.\n"), notText},
        {"two reasons, one a line", {binaryFile, QStringLiteral("about:blank")}, std::nullopt, std::nullopt,
         notText + QLatin1Char('\n') + badLink},
        // A sentence that starts with a scheme's name, or holds a link, is words.
        {"About: as a sentence", {QStringLiteral("About: our company builds tools")}, std::nullopt,
         QStringLiteral("About: our company builds tools"), std::nullopt},
        {"News: as a sentence", {QStringLiteral("News: the market fell today")}, std::nullopt,
         QStringLiteral("News: the market fell today"), std::nullopt},
        {"Data: as a sentence", {QStringLiteral("Data: 5 rows were lost")}, std::nullopt,
         QStringLiteral("Data: 5 rows were lost"), std::nullopt},
        {"Tel: as a sentence", {QStringLiteral("Tel: call me tomorrow")}, std::nullopt,
         QStringLiteral("Tel: call me tomorrow"), std::nullopt},
        {"a sentence that starts with a link", {QStringLiteral("https://example.com is down again")}, std::nullopt,
         QStringLiteral("https://example.com is down again"), std::nullopt},
        {"a link with a tab in it", {QStringLiteral("mailto:a@b.c\tnow")}, std::nullopt,
         QStringLiteral("mailto:a@b.c\tnow"), std::nullopt},
        {"the shell's words of a sentence", {QStringLiteral("About:"), QStringLiteral("our"), QStringLiteral("company")},
         std::nullopt, QStringLiteral("About: our company"), std::nullopt},
        {"a lone scheme's link is still a link", {QStringLiteral("about:blank")}, std::nullopt, std::nullopt, badLink},
        {"standard input as text", {}, QByteArray("  Hava güzel  "), QStringLiteral("  Hava güzel  "), std::nullopt},
        {"standard input with a NUL", {}, QByteArray("a\0b", 3), std::nullopt, notText},
        {"standard input not UTF-8", {}, QByteArray("\xc3\x28"), std::nullopt, notText},
        {"standard input over the cap", {}, QByteArray(maxBytes + 10, 'x'), std::nullopt, tooLarge},
        {"empty standard input", {}, QByteArray(), std::nullopt, std::nullopt},
        {"no standard input (a terminal)", {}, std::nullopt, std::nullopt, std::nullopt},
        {"arguments over the cap", {QString(maxBytes + 1, u'w')}, std::nullopt, std::nullopt, tooLarge},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        // Rows without arguments go to fromStandardInput, where nullopt stands for no pipe at all
        // (a terminal).
        const ShareInput in =
            row.arguments.isEmpty() ? fromStandardInput(row.standardInput) : fromArguments(row.arguments);
        EXPECT_EQ(extractSharedText(in.items), row.text);
        EXPECT_EQ(in.problem, row.problem);
    }
}

} // namespace
