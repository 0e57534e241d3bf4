/*
 * Runs the share program as its own process against a local fake web service and checks from
 * outside what it sends. The checks cover the translate request's body and bearer token, and that
 * nothing is sent when signed out or when input is refused. A session is written to the keyring
 * before each start, the service address travels in NORVEL_API_BASE, and the window is found with
 * xwininfo or, under a window manager, through XKeyboard. Further tests launch the desktop entry
 * through gio, stop the keyring mid-read, and validate the packaged entries.
 */
#include "backend/Keychain.h"
#include "backend/StoredAuth.h"

#include "app/Program.h"
#include "shell/XKeyboard.h"
#include "support/FakeWebService.h"
#include "support/TestUtil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <csignal>
#include <vector>

using namespace norvel;
using namespace norvel::test;
using Answer = FakeWebService::Answer;

namespace {

// norvel-share as a desktop starts it: its own process with its own X
// window, the session read from the keyring, the loopback service as the web
// service.
class ShareProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both routes answer at once with fixed JSON, so the program gets a translation and one
        // chunk with no real server.
        ASSERT_TRUE(web.listen());
        web.route("POST", "/api/v1/translate",
                  Answer::json(200, R"({"text":"Hava güzel.","source_lang":"en","target_lang":"tr"})"));
        web.route("POST", "/api/v1/sentence/chunk",
                  Answer::json(200, R"({"sentence":"s","chunks":[{"text":"weather","type":"word","start":4,)"
                                    R"("end":11,"source":"llm"}],"cache_hit":false,"llm_used":true})"));
        // The keychain is reset and emptied before every test, so no session from an earlier test
        // can be read.
        Keychain::resetForTesting();
        Keychain::remove();
    }

    void TearDown() override
    {
        // A process left running by a failed assertion is killed here, so it does not outlive the
        // test.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
        // The stored session is removed so the next test starts signed out.
        Keychain::remove();
    }

    void signIn()
    {
        StoredAuth auth;
        auth.idToken = QStringLiteral("share-token");
        auth.userId = QStringLiteral("user-1");
        // The expiry is an hour ahead, well past every timeout in these tests.
        auth.expiresAt = QDateTime::currentDateTimeUtc().addSecs(3600);
        auth.refreshToken = QStringLiteral("refresh");
        ASSERT_TRUE(Keychain::save(auth.encode()));
    }

    void start(const QStringList &arguments, const QByteArray &standardInput = {})
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NORVEL_API_BASE"), web.origin());
        process.setProcessEnvironment(env);
        // The program's error output is forwarded to the test log while its standard output stays
        // with the QProcess.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(NORVEL_SHARE_BINARY), arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
        // Rows with arguments leave the pipe untouched; without arguments the bytes are written
        // and the channel is closed, so the program sees end of input.
        if (arguments.isEmpty()) {
            process.write(standardInput);
            process.closeWriteChannel();
        }
    }

    // The share window is on the screen (its title is "Norvel").
    static bool windowShown()
    {
        QProcess tree;
        tree.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
        tree.waitForFinished(5000);
        // xwininfo prints every window under the root with its name in quotes, so the search
        // includes the quotes to match the whole title.
        return tree.readAllStandardOutput().contains("\"Norvel\"");
    }

    QList<FakeWebService::Request> requestsTo(const QString &path) const
    {
        QList<FakeWebService::Request> out;
        // Keeps only the recorded requests to one path, in arrival order.
        for (const auto &r : web.requests())
            if (r.path == path)
                out << r;
        return out;
    }

    FakeWebService web;
    QProcess process;
};

TEST_F(ShareProcessTest, TranslatesTheSharedTextWithTheStoredSession)
{
    struct Row
    {
        const char *why;
        QStringList arguments;
        QByteArray standardInput;
        const char *text;
    };
    const Row rows[] = {
        {"arguments", {QStringLiteral("The"), QStringLiteral("weather is nice.")}, {}, "The weather is nice."},
        {"standard input", {}, "  The weather is nice.\n", "The weather is nice."},
        // One argument each, as a program passes a sentence: words, not links.
        {"a sentence that starts with a scheme's name", {QStringLiteral("About: our company builds tools")}, {},
         "About: our company builds tools"},
        {"a sentence that starts with a link", {QStringLiteral("https://example.com is down again")}, {},
         "https://example.com is down again"},
    };
    // One sign-in serves every row, since no row removes the session.
    signIn();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        web.clearRequests();
        start(row.arguments, row.standardInput);
        // Each start must send exactly one chunk request and one translate request; clearRequests
        // before the start keeps the counts per row.
        ASSERT_TRUE(waitUntil([this] { return requestsTo(QStringLiteral("/api/v1/sentence/chunk")).size() == 1; },
                              20000));
        ASSERT_TRUE(waitUntil([this] { return requestsTo(QStringLiteral("/api/v1/translate")).size() == 1; }, 20000));
        const auto translate = requestsTo(QStringLiteral("/api/v1/translate")).first();
        EXPECT_EQ(translate.header("Authorization"), QByteArray("Bearer share-token"));
        // The standard input row sends "  The weather is nice.\n", yet the body must carry just
        // "The weather is nice.", so the text arrives trimmed.
        const QByteArray expected = QByteArray(R"("text":")") + row.text + '"';
        EXPECT_TRUE(translate.body.contains(expected)) << translate.body.constData();
        EXPECT_TRUE(waitUntil(&ShareProcessTest::windowShown, 10000));
        // The process is killed before the next row, so only one runs at a time.
        process.kill();
        process.waitForFinished(5000);
    }
}

TEST_F(ShareProcessTest, SignedOutOrRefusedInputSendsNothing)
{
    struct Row
    {
        const char *why;
        bool signedIn;
        QStringList arguments;
        QByteArray standardInput;
    };
    // In each row the window must still appear, yet the service gets nothing. The long row is 21
    // bytes repeated 4000 times, 84000 bytes, above the 64 KB cap the refusal reason names.
    const Row rows[] = {
        {"signed out", false, {QStringLiteral("The weather is nice.")}, {}},
        {"a link that is not http(s)", true, {QStringLiteral("javascript:alert(1)")}, {}},
        // More than a pipe holds at once: a short read must not pass for the whole.
        {"standard input over the size limit", true, {}, QByteArray("The weather is nice. ").repeated(4000)},
        {"standard input that is not text", true, {}, QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        if (row.signedIn)
            signIn();
        else
            Keychain::remove();
        web.clearRequests();
        start(row.arguments, row.standardInput);
        ASSERT_TRUE(waitUntil(&ShareProcessTest::windowShown, 20000));
        // Half a second more after the window shows leaves room for any request; an empty list
        // afterwards means none was sent.
        spin(500);
        EXPECT_TRUE(web.requests().isEmpty());
        process.kill();
        process.waitForFinished(5000);
    }
}

// "Open with": GIO launches the share entry with a local
// file as its plain path, and the file's text is what gets translated.
TEST_F(ShareProcessTest, GioLaunchOfTheEntrySharesTheFile)
{
    signIn();
    // The file name holds a space, so the path has to reach the program as a single argument
    // through the entry's %U.
    const QString home = QDir::homePath();
    const QString notes = home + QStringLiteral("/my notes.txt");
    QFile file(notes);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("The weather is nice.\n");
    file.close();

    // The entry names a wrapper that tells the program's process id, so the
    // test can end the program GIO started.
    const QString pidFile = home + QStringLiteral("/share.pid");
    const QString wrapper = home + QStringLiteral("/norvel-share");
    QFile script(wrapper);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The wrapper writes its own process id and then exec replaces the shell with the program, so
    // that id is the program's.
    script.write("#!/bin/sh\necho $$ >" + pidFile.toUtf8() + "\nexec " NORVEL_SHARE_BINARY " \"$@\"\n");
    script.close();
    ASSERT_TRUE(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
    QFile templateEntry(QStringLiteral(NORVEL_SOURCE_DIR "/packaging/norvel-share.desktop"));
    ASSERT_TRUE(templateEntry.open(QIODevice::ReadOnly));
    QString entryText = QString::fromUtf8(templateEntry.readAll());
    // Only the Exec line is swapped, pointing at the wrapper with %U; the rest of the packaged
    // entry is kept as it is.
    entryText.replace(QRegularExpression(QStringLiteral("\nExec=[^\n]*")),
                      QStringLiteral("\nExec=") + wrapper + QStringLiteral(" %U"));
    const QString entry = home + QStringLiteral("/norvel-share.desktop");
    QFile entryFile(entry);
    ASSERT_TRUE(entryFile.open(QIODevice::WriteOnly));
    entryFile.write(entryText.toUtf8());
    entryFile.close();

    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NORVEL_API_BASE"), web.origin());
    QProcess gio;
    gio.setProcessEnvironment(env);
    gio.setProcessChannelMode(QProcess::MergedChannels);
    // gio is waited on to finish; the program it started is then found through the id file the
    // wrapper writes.
    gio.start(QStringLiteral("gio"), {QStringLiteral("launch"), entry, notes});
    ASSERT_TRUE(gio.waitForFinished(20000));
    EXPECT_EQ(gio.exitCode(), 0) << gio.readAll().toStdString();
    // A size above zero means the wrapper has written the id; until then the file is absent or
    // empty.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(pidFile).size() > 0; }, 20000));
    QFile pid(pidFile);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    const pid_t sharePid = pid_t(pid.readAll().trimmed().toInt());
    ASSERT_GT(sharePid, 0);
    // The guard kills the program on every way out of the test, a failed assertion included.
    auto end = qScopeGuard([sharePid] { ::kill(sharePid, SIGKILL); });

    ASSERT_TRUE(waitUntil([this] { return requestsTo(QStringLiteral("/api/v1/translate")).size() == 1; }, 20000));
    const auto translate = requestsTo(QStringLiteral("/api/v1/translate")).first();
    EXPECT_TRUE(translate.body.contains(R"("text":"The weather is nice.")")) << translate.body.constData();
}

// norvel-share started by a program that holds its standard input open, on a
// desktop with a window manager: the window is there before any text is, and
// the user can close it at any time.
class ShareWindowProcessTest : public ShareProcessTest
{
protected:
    void SetUp() override
    {
        // Without openbox there is no window manager to close the window, so the test is skipped
        // rather than failed.
        if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
            GTEST_SKIP() << "openbox is not installed (scripts/setup installs it)";
        ShareProcessTest::SetUp();
        ASSERT_TRUE(keyboard.isOpen());
        env = norvelEnvironment(web.origin());
    }

    // The window is on screen and has the keyboard.
    Window waitForWindow(const Program &share)
    {
        // Polls until the program's window is shown and active, so the keys reach it; on timeout
        // it returns what the last poll found, None if nothing.
        Window window = None;
        waitUntil([&] {
            window = keyboard.shownWindowOf(share.pid());
            return window != None && keyboard.activeWindow() == window;
        }, 20000);
        return window;
    }

    // Alt+F4, the window manager's close.
    void closeWithKeys()
    {
        // Both keys are held together for 150 ms and released in reverse order, so the window
        // manager sees the chord.
        const unsigned alt = keyboard.keycode("Alt_L"), f4 = keyboard.keycode("F4");
        keyboard.press(alt);
        keyboard.press(f4);
        spin(150);
        keyboard.release(f4);
        keyboard.release(alt);
    }

    XKeyboard keyboard;
    QProcessEnvironment env;
};

TEST_F(ShareWindowProcessTest, TheWindowShowsBeforeStandardInputEndsAndClosesAtAnyTime)
{
    signIn();
    // openbox runs for the whole test with session management off, and the programs start only
    // after it reports running.
    Program wm(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, env);
    ASSERT_TRUE(waitUntil([&] { return keyboard.windowManagerRuns(); }, 10000));

    {
        SCOPED_TRACE("closed while the writer holds the pipe open and has sent nothing");
        // No arguments and no writes: the pipe stays open and empty, yet the window must show,
        // close with exit code 0, and send nothing.
        Program share(QStringLiteral(NORVEL_SHARE_BINARY), {}, env);
        ASSERT_NE(waitForWindow(share), Window(None)) << share.output().toStdString();
        closeWithKeys();
        ASSERT_TRUE(share.waitForExit()) << share.output().toStdString();
        EXPECT_EQ(share.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(share.exitCode(), 0);
        EXPECT_TRUE(web.requests().isEmpty());
    }
    {
        SCOPED_TRACE("the text comes after the window, then the user closes it while its words load");
        // The chunk route stalls, so the window is still waiting for its words when it is closed.
        web.route("POST", "/api/v1/sentence/chunk", FakeWebService::Answer::stall());
        Program share(QStringLiteral(NORVEL_SHARE_BINARY), {}, env);
        ASSERT_NE(waitForWindow(share), Window(None)) << share.output().toStdString();
        EXPECT_TRUE(web.requests().isEmpty());
        // The spaces and newline around the sentence are gone in the translate body checked below.
        share.write("  The weather is nice.\n");
        share.closeInput();
        ASSERT_TRUE(waitUntil([this] { return requestsTo(QStringLiteral("/api/v1/translate")).size() == 1; }, 20000))
            << share.output().toStdString();
        EXPECT_TRUE(requestsTo(QStringLiteral("/api/v1/translate")).first().body.contains(
            R"("text":"The weather is nice.")"));
        ASSERT_TRUE(waitUntil([this] { return requestsTo(QStringLiteral("/api/v1/sentence/chunk")).size() == 1; },
                              20000));
        // The window is looked up again so the keys reach it while it is active.
        ASSERT_NE(waitForWindow(share), Window(None));
        closeWithKeys();
        ASSERT_TRUE(share.waitForExit()) << share.output().toStdString();
        EXPECT_EQ(share.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(share.exitCode(), 0) << share.output().toStdString();
    }
}

// The window does not wait for the keyring: with the Secret Service stopped
// in the middle of the stored session's read, it is on screen all the same,
// and the request goes ahead once the keyring answers.
TEST_F(ShareWindowProcessTest, TheWindowShowsWhileTheKeyringDoesNotAnswer)
{
    signIn();
    Program wm(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, env);
    ASSERT_TRUE(waitUntil([&] { return keyboard.windowManagerRuns(); }, 10000));
    // The keyring's process is the session bus owner of the Secret Service name; SIGSTOP freezes
    // it, so the stored session read cannot complete.
    const QDBusReply<uint> keyring =
        QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.freedesktop.secrets"));
    ASSERT_TRUE(keyring.isValid()) << keyring.error().message().toStdString();
    const pid_t keyringPid = pid_t(keyring.value());
    ASSERT_EQ(::kill(keyringPid, SIGSTOP), 0);
    // The guard resumes the keyring even when an assertion ends the test early; a second SIGCONT
    // to a running process does nothing.
    auto resume = qScopeGuard([keyringPid] { ::kill(keyringPid, SIGCONT); });

    Program share(QStringLiteral(NORVEL_SHARE_BINARY), {QStringLiteral("The weather is nice.")}, env);
    EXPECT_TRUE(waitUntil([&] { return keyboard.shownWindowOf(share.pid()) != Window(None); }, 10000))
        << share.output().toStdString();
    // While the keyring is frozen the window is up, but no request has been sent.
    EXPECT_TRUE(web.requests().isEmpty());

    ::kill(keyringPid, SIGCONT);
    EXPECT_TRUE(waitUntil([this] { return requestsTo(QStringLiteral("/api/v1/translate")).size() == 1; }, 20000))
        << share.output().toStdString();
}

TEST(ShareDesktopEntryTest, EntriesValidate)
{
    for (const char *name : {"com.quillmar.norvel.mac.desktop", "norvel-share.desktop"}) {
        SCOPED_TRACE(name);
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        // Each packaged entry must validate with exit code 0 and no output at all, so a warning
        // fails the test as surely as an error does.
        validate.start(QStringLiteral("desktop-file-validate"),
                       {QStringLiteral(NORVEL_SOURCE_DIR "/packaging/") + QLatin1String(name)});
        ASSERT_TRUE(validate.waitForFinished(10000));
        EXPECT_EQ(validate.exitCode(), 0);
        EXPECT_EQ(validate.readAll(), QByteArray());
    }
}

} // namespace
