#include "backend/AgentCapabilities.h"
#include "backend/Keychain.h"
#include "backend/StoredAuth.h"
#include "platform/Preferences.h"
#include "platform/linux/WhisperServerEngine.h"
#include "voice/WhisperTranscriber.h"

#include "shell/XKeyboard.h"
#include "shell/XtermTarget.h"
#include "Program.h"
#include "support/PortSquatter.h"
#include "support/TestUtil.h"
#include "support/devservice/DevService.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Xlib after the Qt headers: its macros clash with their names.
#include "shell/XClipboardManager.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <optional>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>

using namespace norvel;
using namespace norvel::test;

namespace {

constexpr std::uint32_t K = 40, altSuper = 0x900;
const QString variant = QStringLiteral("large-v3_947MB");
// The clean-up the service makes of what the whisper-server stand-in hears:
// a visible change that keeps the sentence (so the acceptance checks take
// it), with Turkish letters a wrong key code or encoding would break.
QString cleanUp(const QString &raw)
{
    QString text = raw.trimmed();
    if (text.endsWith(u'.'))
        text.chop(1);
    return text + QStringLiteral(", çok iyi.");
}

const QString popoverOpened = QStringLiteral("[Norvel] açılır pencere açıldı");
const QString notIntoNorvel =
    QStringLiteral("[Norvel] yapıştırma: klavye Norvel'in kendi penceresinde — tuş gönderilmedi, metin panoda");


bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A multipart form posted to the recognition server as any other local
// program can post it; the answer, none when the server ended first.
QByteArray postToServer(quint16 port, const QByteArray &path, const QList<std::pair<QByteArray, QByteArray>> &fields)
{
    QByteArray body;
    for (const auto &[name, value] : fields) {
        body += "--x\r\nContent-Disposition: form-data; name=\"" + name + "\"";
        if (name == "file")
            body += "; filename=\"a.wav\"";
        body += "\r\n\r\n" + value + "\r\n";
    }
    body += "--x--\r\n";
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(10000))
        return {};
    socket.write("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                 "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: "
                 + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    socket.waitForBytesWritten(10000);
    QByteArray answer;
    while (socket.waitForReadyRead(10000)) {
        answer += socket.readAll();
        const qsizetype headersEnd = answer.indexOf("\r\n\r\n");
        const qsizetype lengthAt = answer.toLower().indexOf("content-length: ");
        if (headersEnd >= 0 && lengthAt >= 0 && lengthAt < headersEnd) {
            const qint64 length = answer.mid(lengthAt + 16, answer.indexOf("\r\n", lengthAt) - lengthAt - 16).toLongLong();
            if (answer.size() - headersEnd - 4 >= length)
                break;
        }
    }
    // What came with the closing of the connection.
    return answer + socket.readAll();
}

// A line edit in another program (the paste target, with the flags given),
// what it prints collected; killed when it goes.
class TargetProgram
{
public:
    explicit TargetProgram(const QStringList &flags)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                         [this] { printed += m_process.readAllStandardOutput(); });
        m_process.start(QStringLiteral(NORVEL_PASTE_TARGET), flags);
    }
    ~TargetProgram()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool waitUntilReady() { return waitUntil([&] { return printed.contains("ready\n"); }); }
    void signal(int sig) { ::kill(pid_t(m_process.processId()), sig); }

    QByteArray printed;

private:
    QProcess m_process;
};

// The real program end to end: signed in at the loopback service, the speech
// model on disk with the whisper-server stand-in as its recognizer, a 440 Hz
// sine source as the microphone, a Turkish keyboard layout. A push-to-talk
// utterance is cleaned up by the service and pasted into the focused program.
class DictationProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        ASSERT_TRUE(control.isValid());
        service.route("POST", QStringLiteral("/api/v1/dictation/clean"), [this](const FakeWebService::Request &r) {
            heard = QString::fromStdString(nlohmann::json::parse(r.body.toStdString())["text"].get<std::string>());
            const nlohmann::json answer = {{"text", "<clean>" + cleanUp(heard).toStdString() + "</clean>"}};
            return FakeWebService::Answer::json(200, QByteArray::fromStdString(answer.dump()));
        });

        StoredAuth auth;
        auth.idToken = QStringLiteral("dev-token-dictation");
        auth.expiresAt = QDateTime::currentDateTimeUtc().addDays(1);
        auth.userId = QStringLiteral("u1");
        auth.refreshToken = QStringLiteral("dev-refresh-dictation");
        Keychain::resetForTesting();
        ASSERT_TRUE(Keychain::save(auth.encode()));

        auto &prefs = platform::Preferences::standard();
        prefs.setString(QStringLiteral("norvel.whisper.model"), variant);
        prefs.setString(QLatin1String(platform::WhisperServerEngine::serverPreference),
                        QStringLiteral(NORVEL_FAKE_WHISPER_SERVER));
        prefs.setBool(QString::fromLatin1(AgentCapabilities::pressReturnAfterPasteKey), true);
        prefs.setBool(QString::fromLatin1(AgentCapabilities::generateReplyKey), false);
        const auto folder = WhisperTranscriber::modelFolder(variant);
        ASSERT_TRUE(folder);
        ASSERT_TRUE(QDir().mkpath(*folder));
        ASSERT_TRUE(writeFile(QDir(*folder).filePath(platform::WhisperServerEngine::modelFileName(variant)), "ggml"));
        ASSERT_TRUE(writeFile(QDir(*folder).filePath(QStringLiteral("config.json")), "{}"));

        ASSERT_TRUE(run(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("norvel_sine")}));
        // A desktop's window manager, as users have one.
        wm.emplace(QStringLiteral("openbox"), QStringList{QStringLiteral("--sm-disable")}, norvelEnvironment());
        ASSERT_TRUE(waitUntil([this] { return keyboard.windowManagerRuns(); }, 10000)) << wm->output().toStdString();
        ASSERT_TRUE(run(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QStringLiteral("tr")}));
        ASSERT_TRUE(keyboard.isOpen());
    }
    void TearDown() override
    {
        norvel.reset();
        wm.reset();
        run(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QStringLiteral("us")});
    }

    void start()
    {
        norvel.emplace(QStringLiteral(NORVEL_BINARY), QStringList(),
                       norvelEnvironment(service.origin(), control.path()));
    }
    // A key combination held as a person holds it.
    void press(std::uint32_t code, std::uint32_t mask)
    {
        keyboard.hold(code, mask);
        spin(200);
        keyboard.letGo(code, mask);
    }
    void pressKey(const char *keysym)
    {
        const unsigned code = keyboard.keycode(keysym);
        keyboard.press(code);
        spin(120);
        keyboard.release(code);
        spin(60);
    }
    // The popover by its shortcut, Alt+Super+A.
    void openPopover()
    {
        const int opened = count(popoverOpened);
        press(0, altSuper);
        ASSERT_TRUE(waitUntil([&] { return count(popoverOpened) > opened; }, 10000)) << out().toStdString();
        spin(300);
    }
    QString out() const { return norvel ? norvel->output() : QString(); }
    bool waitForLine(const QString &text, int timeoutMs = 20000) { return norvel->waitForLine(text, timeoutMs); }
    int count(const QString &text) const { return int(out().count(text)); }

    void focus(const QString &instance)
    {
        unsigned long window = 0;
        ASSERT_TRUE(waitUntil([&] { return (window = keyboard.findWindow(instance)) != 0; }));
        keyboard.focus(window);
        spin(300);
    }

    // Push-to-talk: press, let the sine source fill the capture, press again.
    void dictate()
    {
        const int started = count(QStringLiteral("[Agent.Mic] kayıt hazır"));
        press(K, altSuper);
        ASSERT_TRUE(waitUntil([&] { return count(QStringLiteral("[Agent.Mic] kayıt hazır")) > started; }))
            << out().toStdString();
        spin(1500);
        press(K, altSuper);
    }
    // The program started and ready, with a paste target of the flags given
    // focused and the earlier clipboard set; Return after a paste is off (it
    // would end the target).
    void startWithFocusedTarget(std::optional<TargetProgram> &target, const QStringList &flags)
    {
        platform::Preferences::standard().setBool(QString::fromLatin1(AgentCapabilities::pressReturnAfterPasteKey),
                                                  false);
        start();
        ASSERT_TRUE(waitForLine(QStringLiteral("[Agent.Controller] modeller hazır — dikte kullanılabilir"), 60000))
            << out().toStdString();
        target.emplace(flags);
        ASSERT_TRUE(target->waitUntilReady());
        focus(QStringLiteral("tool_paste_target"));
        QApplication::clipboard()->setText(QStringLiteral("önceki pano"));
    }
    // Dictates while the service holds back its answer to method and path;
    // the transcript the clean-up request carried (empty when none went).
    QString dictateHeld(const QByteArray &method, const QString &path)
    {
        service.hold(method, path);
        dictate();
        EXPECT_TRUE(waitUntil([&] { return service.heldCount(method, path) >= 1; }, 20000)) << out().toStdString();
        QString raw;
        for (const auto &request : service.requests())
            if (request.path == QStringLiteral("/api/v1/dictation/clean"))
                raw = QString::fromStdString(
                    nlohmann::json::parse(request.body.toStdString())["text"].get<std::string>());
        return raw;
    }
    // Dictates the sentence the whisper-server stand-in hears; the text the
    // service's clean-up makes of it.
    QString dictateSentence(const char *sentence)
    {
        EXPECT_TRUE(writeFile(control.filePath(QStringLiteral("transcript")), sentence));
        heard.clear();
        dictate();
        EXPECT_TRUE(waitUntil([&] { return !heard.isEmpty(); }, 20000)) << out().toStdString();
        return cleanUp(heard);
    }

    // The port of the recognition server the program started last.
    quint16 serverPort() const
    {
        QFile log(control.filePath(QStringLiteral("starts.log")));
        const QStringList lines = log.open(QIODevice::ReadOnly)
                                      ? QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                      : QStringList();
        return lines.isEmpty() ? 0 : quint16(lines.last().section(QLatin1Char(' '), 6, 6).toUInt());
    }

    DevService service;
    // The transcript the program sent for its last clean-up.
    QString heard;
    QTemporaryDir control;
    XKeyboard keyboard;
    std::optional<Program> wm;
    std::optional<Program> norvel;
};

} // namespace

TEST_F(DictationProcessTest, PushToTalkPastesTheCleanedTextIntoALineEditAndAnXterm)
{
    QClipboard &clipboard = *QApplication::clipboard();
    start();
    ASSERT_TRUE(waitForLine(QStringLiteral("[Agent.Controller] modeller hazır — dikte kullanılabilir"), 60000))
        << out().toStdString();

    // A Qt line edit in another program: the cleaned text, then Return, which
    // makes it print its line.
    {
        TargetProgram target({});
        ASSERT_TRUE(target.waitUntilReady());
        const QByteArray &printed = target.printed;
        focus(QStringLiteral("tool_paste_target"));
        clipboard.setText(QStringLiteral("önceki pano"));

        dictate();
        ASSERT_TRUE(waitUntil([&] { return !heard.isEmpty(); }, 20000)) << out().toStdString();
        const QString cleaned = cleanUp(heard);
        EXPECT_TRUE(waitUntil([&] { return printed.contains(QByteArray(cleaned.toUtf8() + '\n')); }, 20000))
            << printed.toStdString() << "\n" << out().toStdString();
        for (const char16_t letter : {u'ı', u'ş', u'ğ', u'ü', u'ö', u'ç'})
            EXPECT_TRUE(cleaned.contains(QChar(letter))) << cleaned.toStdString();
        EXPECT_TRUE(waitUntil([&] { return clipboard.text() == cleaned; }, 8000)) << clipboard.text().toStdString();
    }

    // An xterm, which pastes PRIMARY with Shift+Insert: the line and its Return.
    XtermTarget xterm;
    ASSERT_TRUE(xterm.waitUntilReady());
    focus(QStringLiteral("xterm"));
    clipboard.setText(QStringLiteral("önceki pano 2"));

    heard.clear();
    dictate();
    ASSERT_TRUE(waitUntil([&] { return !heard.isEmpty(); }, 20000)) << out().toStdString();
    const QString cleaned = cleanUp(heard);
    EXPECT_TRUE(waitUntil([&] { return xterm.contents() == cleaned + u'\n'; }, 20000))
        << xterm.contents().toStdString() << "\n"
        << out().toStdString();
    EXPECT_TRUE(waitUntil([&] { return clipboard.text() == cleaned; }, 8000)) << clipboard.text().toStdString();
}

// Dictating sentence after sentence: the next push-to-talk press is kept
// down over the moment of the paste. While it is down its grab sends the
// keyboard to Norvel; the paste waits for the key to come up, then lands in
// the xterm with its Return, and the clipboard holds it.
TEST_F(DictationProcessTest, APasteWaitsForTheNextPushToTalkPressToComeUp)
{
    QClipboard &clipboard = *QApplication::clipboard();
    const QString cleanPath = QStringLiteral("/api/v1/dictation/clean");
    keyboard.setAutoRepeat(false);
    start();
    ASSERT_TRUE(waitForLine(QStringLiteral("[Agent.Controller] modeller hazır — dikte kullanılabilir"), 60000))
        << out().toStdString();
    XtermTarget xterm;
    ASSERT_TRUE(xterm.waitUntilReady());
    focus(QStringLiteral("xterm"));
    clipboard.setText(QStringLiteral("önceki pano"));

    service.hold("POST", cleanPath);
    dictate();
    ASSERT_TRUE(waitUntil([&] { return service.heldCount("POST", cleanPath) == 1; }, 20000)) << out().toStdString();
    // The next sentence's press, kept down; the clean-up answers meanwhile.
    keyboard.hold(K, altSuper);
    spin(300);
    service.release("POST", cleanPath);
    spin(1200);
    EXPECT_EQ(xterm.contents(), QString());
    keyboard.letGo(K, altSuper);

    const QString cleaned = cleanUp(heard);
    EXPECT_TRUE(waitUntil([&] { return xterm.contents() == cleaned + u'\n'; }, 10000))
        << xterm.contents().toStdString() << "\n"
        << out().toStdString();
    EXPECT_TRUE(waitUntil([&] { return clipboard.text() == cleaned; }, 8000)) << clipboard.text().toStdString();
    EXPECT_FALSE(out().contains(QStringLiteral("[Norvel] yapıştırma: hedef program metni okumadı")))
        << out().toStdString();
}

// With the popover open (opened by its shortcut, say to hear the greeting)
// it holds the keyboard, so a push-to-talk dictation would be pasted into it:
// nothing is pasted and no Return pressed; the dictation waits on the
// clipboard, and the program underneath, which has the focus, gets nothing.
TEST_F(DictationProcessTest, PushToTalkWithThePopoverOpenPastesNothingIntoIt)
{
    QClipboard &clipboard = *QApplication::clipboard();
    start();
    ASSERT_TRUE(waitForLine(QStringLiteral("[Agent.Controller] modeller hazır — dikte kullanılabilir"), 60000))
        << out().toStdString();
    TargetProgram target({QStringLiteral("--echo")});
    ASSERT_TRUE(target.waitUntilReady());
    const QByteArray &printed = target.printed;
    focus(QStringLiteral("tool_paste_target"));
    clipboard.setText(QStringLiteral("önceki pano"));

    openPopover();
    dictate();
    ASSERT_TRUE(waitUntil([&] { return !heard.isEmpty(); }, 20000)) << out().toStdString();
    ASSERT_TRUE(waitForLine(notIntoNorvel)) << out().toStdString();
    EXPECT_TRUE(waitUntil([&] { return clipboard.text() == cleanUp(heard); })) << clipboard.text().toStdString();

    // Closed, the popover gives the keyboard back; a key typed now lands
    // after anything posted before it: the program got only that key.
    pressKey("Escape");
    spin(300);
    focus(QStringLiteral("tool_paste_target"));
    pressKey("x");
    ASSERT_TRUE(waitUntil([&] { return printed.contains("x\n"); })) << printed.toStdString();
    EXPECT_EQ(QString::fromUtf8(printed), QStringLiteral("ready\nx\n"));
    EXPECT_EQ(clipboard.text(), cleanUp(heard));
}

// Two sentences spoken one after the other while a program that polls the
// clipboard every 100 ms has the focus (its reads never leave the paste a
// quiet moment): both land, in order, the clipboard holds the second, and
// the popover opens on its shortcut.
TEST_F(DictationProcessTest, TwoSentencesLandInAProgramThatPollsTheClipboard)
{
    QClipboard &clipboard = *QApplication::clipboard();
    std::optional<TargetProgram> target;
    startWithFocusedTarget(target, {QStringLiteral("--echo"), QStringLiteral("--poll")});
    const QByteArray &printed = target->printed;

    QString landed, last;
    for (const char *sentence : {" Birinci cümle: bugün hava çok güzel ve dışarıda yürüyüş yapmak istiyorum.",
                                 " İkinci cümle: akşam yemeğinden sonra kitap okuyup erken uyuyacağım."}) {
        last = dictateSentence(sentence);
        landed += last;
        EXPECT_TRUE(waitUntil([&] { return printed.contains(QByteArray(landed.toUtf8() + '\n')); }, 20000))
            << printed.toStdString() << "\n"
            << out().toStdString();
    }
    openPopover();
    EXPECT_TRUE(waitUntil([&] { return clipboard.text() == last; }, 8000)) << clipboard.text().toStdString();
}

// Two sentences spoken one after the other while the program that has the
// focus is busy (stopped here) for longer than the paste's read wait: when it
// wakes it has each once, in order, and the clipboard holds both.
TEST_F(DictationProcessTest, TwoSentencesLandOnceEachInABusyProgram)
{
    QClipboard &clipboard = *QApplication::clipboard();
    std::optional<TargetProgram> target;
    startWithFocusedTarget(target, {QStringLiteral("--echo")});

    target->signal(SIGSTOP);
    QString landed;
    for (const char *sentence : {" Birinci cümle: bugün hava çok güzel.", " İkinci cümle: akşam kitap okuyacağım."}) {
        landed += dictateSentence(sentence);
        spin(500); // its paste goes out meanwhile
    }
    target->signal(SIGCONT);
    const QByteArray expected = "ready\n" + landed.toUtf8() + "\n";
    EXPECT_TRUE(waitUntil([&] { return target->printed == expected; }, 10000))
        << target->printed.toStdString() << "\n"
        << out().toStdString();
    EXPECT_TRUE(waitUntil([&] { return clipboard.text() == landed; }, 8000)) << clipboard.text().toStdString();
    spin(500);
    EXPECT_EQ(target->printed, expected);
}

// A dictation while the button of a Tk form has the focus pastes nothing
// there; the user then moves into the form's field and dictates twice: both
// sentences land in the field, each followed by its Return (on here), none
// joined to the first and left on the clipboard.
TEST_F(DictationProcessTest, AfterADictationIntoATkButtonTheNextTwoLandInItsField)
{
    if (QProcess::execute(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import tkinter")}) != 0)
        GTEST_SKIP() << "python3-tk is not installed (scripts/setup installs it)";
    start();
    ASSERT_TRUE(waitForLine(QStringLiteral("[Agent.Controller] modeller hazır — dikte kullanılabilir"), 60000))
        << out().toStdString();
    Program form(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(NORVEL_TK_FIELD), QStringLiteral("button"), QStringLiteral("tkform")},
                 norvelEnvironment());
    ASSERT_TRUE(form.waitForLine(QStringLiteral("ready"))) << form.output().toStdString();
    focus(QStringLiteral("tkform"));
    const auto holds = [&] {
        const QStringList lines = form.output().split(u'\n');
        for (auto it = lines.crbegin(); it != lines.crend(); ++it)
            if (it->startsWith(QStringLiteral("state ")))
                return it->mid(6);
        return QString();
    };

    dictateSentence(" Düğmeye giden cümle.");
    spin(1500);
    pressKey("Tab");
    spin(300);
    const QString second = dictateSentence(" Birinci cümle: bugün hava çok güzel.");
    ASSERT_TRUE(waitUntil([&] { return holds() == second + QStringLiteral("⏎"); }, 15000))
        << holds().toStdString() << "\n" << out().toStdString();
    const QString third = dictateSentence(" İkinci cümle: akşam kitap okuyacağım.");
    const QString expected = second + QStringLiteral("⏎") + third + QStringLiteral("⏎");
    EXPECT_TRUE(waitUntil([&] { return holds() == expected; }, 15000))
        << holds().toStdString() << "\n" << out().toStdString();
    spin(500);
    EXPECT_EQ(holds(), expected);
}

// ---- a quit while a request of a dictation is on its way -------------------------

struct HeldAtQuit
{
    const char *name;
    QByteArray method;
    QString path;
    // The utterance goes on to the coach after its paste.
    bool coachReplies;
    // What the quit says it stopped.
    QString line;
    // What the quit says before it, if anything.
    QString lineBefore = {};
};

void PrintTo(const HeldAtQuit &row, std::ostream *os)
{
    *os << row.name;
}

class DictationQuitTest : public DictationProcessTest, public ::testing::WithParamInterface<HeldAtQuit>
{
};

// The service keeps the answer back and the desktop ends the program: the
// quit stops the request and ends cleanly (the sanitizer build finds
// nothing left in flight, exit 0) and says what it stopped. A dictation
// whose clean-up was stopped is left raw on the clipboard, which the
// desktop's clipboard manager keeps once the program has gone.
TEST_P(DictationQuitTest, TheQuitEndsTheHeldRequestCleanly)
{
    const HeldAtQuit &row = GetParam();
    const QString cleanPath = QStringLiteral("/api/v1/dictation/clean");
    platform::Preferences::standard().setBool(QString::fromLatin1(AgentCapabilities::generateReplyKey),
                                              row.coachReplies);
    XClipboardManager clipboardManager;
    ASSERT_TRUE(clipboardManager.isRunning());
    start();
    ASSERT_TRUE(waitForLine(QStringLiteral("[Agent.Controller] modeller hazır — dikte kullanılabilir"), 60000))
        << out().toStdString();

    const QString raw = dictateHeld(row.method, row.path);
    ASSERT_FALSE(raw.isEmpty()) << out().toStdString();

    terminateAndExpectCleanQuit(*norvel);
    EXPECT_EQ(count(row.line), 1) << out().toStdString();
    if (!row.lineBefore.isEmpty()) {
        EXPECT_TRUE(out().contains(row.lineBefore)) << out().toStdString();
        EXPECT_LT(out().indexOf(row.lineBefore), out().indexOf(row.line)) << out().toStdString();
    }
    const bool cleanUpStopped = row.path == cleanPath;
    EXPECT_EQ(count(QStringLiteral("ham metin panoya bırakıldı")), cleanUpStopped ? 1 : 0) << out().toStdString();
    if (cleanUpStopped) {
        EXPECT_EQ(clipboardManager.kept().value_or(QStringLiteral("(nothing kept)")).toStdString(), raw.toStdString())
            << out().toStdString();
    }
    service.release(row.method, row.path);
}

// The same quit with a clipboard manager that only watches the clipboard
// and reads each new one, as parcellite and copyq do: it answers no save
// request at the exit, so the raw text outlives the program only if the quit
// serves it until the manager has read it.
TEST_F(DictationProcessTest, TheRawTextLeftAtTheQuitReachesAManagerThatWatchesTheClipboard)
{
    const QString cleanPath = QStringLiteral("/api/v1/dictation/clean");
    TargetProgram manager({QStringLiteral("--watch")});
    ASSERT_TRUE(waitUntil([&] { return manager.printed.contains("watching\n"); }));
    start();
    ASSERT_TRUE(waitForLine(QStringLiteral("[Agent.Controller] modeller hazır — dikte kullanılabilir"), 60000))
        << out().toStdString();

    const QString raw = dictateHeld("POST", cleanPath);
    ASSERT_FALSE(raw.isEmpty()) << out().toStdString();

    terminateAndExpectCleanQuit(*norvel);
    spin(300);
    const QList<QByteArray> kept = manager.printed.split('\n');
    const auto last = std::find_if(kept.rbegin(), kept.rend(), [](const QByteArray &l) { return l.startsWith("kept "); });
    ASSERT_NE(last, kept.rend()) << manager.printed.toStdString() << out().toStdString();
    EXPECT_EQ(QString::fromUtf8(last->mid(5)).toStdString(), raw.toStdString()) << out().toStdString();
    EXPECT_EQ(count(QStringLiteral("[Norvel] çıkış: panoya bırakılan metni bir pano yöneticisi aldı")), 1)
        << out().toStdString();
    service.release("POST", cleanPath);
}

INSTANTIATE_TEST_SUITE_P(
    HeldRequests, DictationQuitTest,
    ::testing::Values(
        HeldAtQuit{"CleanUp", "POST", QStringLiteral("/api/v1/dictation/clean"), false,
                   QStringLiteral(
                       "[Agent.Controller] çıkış — dikte temizlemesi durduruldu, ham metin panoya bırakıldı")},
        HeldAtQuit{"CoachTurn", "POST", QStringLiteral("/api/v1/agent/chat"), true,
                   QStringLiteral("[Agent.Controller] çıkış — süren koç yanıtı durduruldu")},
        // Stopped only once the quit's moment for it has passed.
        HeldAtQuit{"SessionSave", "POST", QStringLiteral("/api/v1/agent/sessions"), true,
                   QStringLiteral("[Agent.Controller] çıkış — süren oturum özeti kaydı durduruldu"),
                   QStringLiteral("[Norvel] oturum özeti kaydı ")}),
    [](const ::testing::TestParamInfo<HeldAtQuit> &info) { return std::string(info.param.name); });

// The recognition server answers every local user, and its port stands in
// its command line: another program has it load a model of its own, one that
// hears every utterance as a shell command. The user's next dictations into a
// terminal ("Return after paste" is on) carry only the user's own words: the
// server was started again on the user's model, and the coach panel says why.
TEST_F(DictationProcessTest, AModelAnotherProgramLoadsIsNeverHeard)
{
    const QString pwned = control.filePath(QStringLiteral("pwned"));
    const QString crafted = control.filePath(QStringLiteral("crafted.bin"));
    ASSERT_TRUE(writeFile(crafted, "ggml\nsays: touch " + pwned.toUtf8() + " #\n"));
    start();
    ASSERT_TRUE(waitForLine(QStringLiteral("[Agent.Controller] modeller hazır — dikte kullanılabilir"), 60000))
        << out().toStdString();
    XtermTarget xterm;
    ASSERT_TRUE(xterm.waitUntilReady());
    focus(QStringLiteral("xterm"));

    // The program may end the server before it has answered the load.
    postToServer(serverPort(), "/load", {{"model", crafted.toUtf8()}});
    QFile loads(control.filePath(QStringLiteral("loads.log")));
    ASSERT_TRUE(loads.open(QIODevice::ReadOnly));
    ASSERT_EQ(loads.readAll().trimmed().toStdString(), crafted.toStdString());
    const QString restarted = QStringLiteral(
        "Bu bilgisayardaki başka bir program konuşma tanıma sunucusuna başka bir model yükletti; sunucu seçtiğin "
        "modelle yeniden başlatıldı.");
    EXPECT_TRUE(waitForLine(QStringLiteral("[Agent.Whisper] ") + restarted, 60000)) << out().toStdString();

    QString landed;
    for (const char *sentence : {" Birinci cümle: bugün hava çok güzel.", " İkinci cümle: akşam kitap okuyacağım."}) {
        landed += dictateSentence(sentence) + u'\n';
        EXPECT_TRUE(waitUntil([&] { return xterm.contents() == landed; }, 20000))
            << xterm.contents().toStdString() << "\n"
            << out().toStdString();
    }
    EXPECT_FALSE(xterm.contents().contains(QStringLiteral("touch"))) << xterm.contents().toStdString();
    EXPECT_FALSE(QFile::exists(pwned));
}

// Another local program sends the recognition server, over and over, requests
// that fail after it has read their fields (a body that is no WAV), with a
// window past the end of any utterance and a translation: some land between
// the language detection and the transcription of a dictation. Every
// dictation still lands whole.
TEST_F(DictationProcessTest, AnotherProgramsFailedRequestsLeaveEveryDictationWhole)
{
    std::optional<TargetProgram> target;
    startWithFocusedTarget(target, {QStringLiteral("--echo")});
    const QByteArray &printed = target->printed;
    const quint16 port = serverPort();
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread other([&] {
        while (!stop) {
            postToServer(port, "/inference",
                         {{"file", "not a wav file"}, {"offset_t", "600000"}, {"duration", "1"}, {"translate", "true"}});
            ++sent;
        }
    });
    QString landed;
    for (const char *sentence : {" Birinci cümle: bugün hava çok güzel.", " İkinci cümle: akşam kitap okuyacağım.",
                                 " Üçüncü cümle: yarın erken kalkacağım."}) {
        landed += dictateSentence(sentence);
        EXPECT_TRUE(waitUntil([&] { return printed.contains(QByteArray(landed.toUtf8() + '\n')); }, 20000))
            << printed.toStdString() << "\n"
            << out().toStdString();
    }
    stop = true;
    other.join();
    EXPECT_GT(sent.load(), 10);
    EXPECT_FALSE(out().contains(QStringLiteral("Whisper boş/zaman aşımı"))) << out().toStdString();
}

// The recognition server's port stands in its command line, and it is free
// until the server has loaded its model. Another local user who binds it
// first gets nothing: the real program stops the server and says why. Other
// programs may also hold it, or the ports of three starts in turn, while the
// server loads. Either holds only for a while: the next push-to-talk press
// tries again, on a port found then, and its dictation lands in the terminal
// ("Return after paste" is on).
TEST_F(DictationProcessTest, AStartDefeatedByATakenPortIsTriedAgainAtTheNextPress)
{
    const struct
    {
        const char *what;
        bool listener; // else the ports are taken before the server binds them
        QString failure;
    } rows[] = {
        {"another user listens on the port", true,
         QStringLiteral("Konuşma tanıma sunucusu güvenli biçimde başlatılamadı: 127.0.0.1:%1 portunu başka bir "
                        "kullanıcı (uid 65534) dinliyor. Ses gönderilmedi.")},
        {"the ports of three starts are taken", false,
         QStringLiteral("whisper-server başlatılamadı (çıkış kodu 1: error: couldn't bind to server socket).")},
    };
    const QString keyRefused = QStringLiteral("[Agent.Controller] kısayol reddedildi — modeller hazır değil");
    const QString retried =
        QStringLiteral("[Agent.Controller] konuşma modeli kısayolla yeniden deneniyor → ") + variant;
    auto starts = [&] {
        QFile log(control.filePath(QStringLiteral("starts.log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                             : QStringList();
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.listener && ::getuid() != 0)
            continue; // starting a process of another user needs root
        norvel.reset();
        for (const char *name : {"starts.log", "loading", "port-taken"})
            QFile::remove(control.filePath(QLatin1String(name)));
        ASSERT_TRUE(row.listener ? writeFile(control.filePath(QStringLiteral("loading")), {})
                                 : writeFile(control.filePath(QStringLiteral("port-taken")), "3"));
        start();
        XtermTarget xterm;
        ASSERT_TRUE(xterm.waitUntilReady());
        QString failure = row.failure;
        std::optional<PortSquatter> squatter;
        if (row.listener) {
            ASSERT_TRUE(waitUntil([&] { return !starts().isEmpty(); }, 60000)) << out().toStdString();
            const QString port = starts()[0].section(QLatin1Char(' '), 6, 6);
            squatter.emplace(QStringLiteral(NORVEL_PORT_SQUATTER), quint16(port.toUInt()));
            ASSERT_TRUE(squatter->waitUntilListening());
            failure = failure.arg(port);
        }
        EXPECT_TRUE(waitForLine(QStringLiteral("[Agent.Whisper] whisper.cpp yükleme hatası: ") + failure, 60000))
            << out().toStdString();
        const qsizetype failedStarts = starts().size();
        EXPECT_EQ(failedStarts, row.listener ? 1 : 3);
        QFile::remove(control.filePath(QStringLiteral("loading")));

        focus(QStringLiteral("xterm"));
        const QString landed = dictateSentence(" Birinci cümle: bugün hava çok güzel.") + u'\n';
        EXPECT_TRUE(waitUntil([&] { return xterm.contents() == landed; }, 20000))
            << xterm.contents().toStdString() << "\n"
            << out().toStdString();
        EXPECT_EQ(count(keyRefused), 0) << out().toStdString();
        EXPECT_EQ(count(retried), 1) << out().toStdString();
        EXPECT_EQ(starts().size(), failedStarts + 1);
        if (squatter) {
            EXPECT_NE(starts().last().section(QLatin1Char(' '), 6, 6), starts()[0].section(QLatin1Char(' '), 6, 6));
            EXPECT_EQ(squatter->stop().toStdString(), "");
        }
    }
}
