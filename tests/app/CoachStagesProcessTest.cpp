// The real program under its own X server: the popover's coach rows follow
// the coach's onboarding stage. The rows are observed as a keyboard user
// meets them: the popover focuses its first control, which is the bubble row
// only when the coach is ready; pressing Space there hides the bubble, which
// the program stores in its preferences.
#include "backend/Keychain.h"
#include "backend/StoredAuth.h"
#include "platform/Preferences.h"
#include "voice/WhisperTranscriber.h"

#include "shell/XKeyboard.h"
#include "Program.h"
#include "support/TestUtil.h"
#include "support/devservice/DevService.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <csignal>

using namespace norvel;
using namespace norvel::test;

namespace {

const QString started = QStringLiteral("[Norvel] başladı");
const QString popoverOpened = QStringLiteral("[Norvel] açılır pencere açıldı");
const QString hiddenKey = QStringLiteral("norvel.agent.hudHidden");

class CoachStagesProcessTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        const QString control = QDir::home().filePath(QStringLiteral("whisper-control"));
        QDir().mkpath(control);
        env = norvelEnvironment(service.origin(), control);
        ASSERT_TRUE(keyboard.isOpen());
    }

    static platform::Preferences &prefs()
    {
        platform::Preferences::standard().reload();
        return platform::Preferences::standard();
    }
    // Writes settings while the program is not running (it reads them at start).
    static void chooseModel(const QString &server)
    {
        const QString variant = WhisperTranscriber::catalog().first().variant;
        prefs().setString(QStringLiteral("norvel.whisper.model"), variant);
        prefs().setString(QStringLiteral("norvel.whisper.server"), server);
        const QString folder = *WhisperTranscriber::modelFolder(variant);
        QDir().mkpath(folder);
        QFile model(QDir(folder).filePath(QStringLiteral("ggml-large-v3-q5_0.bin")));
        ASSERT_TRUE(model.open(QIODevice::WriteOnly));
        model.write(QByteArray(4096, '\1'));
        model.close();
        QFile marker(QDir(folder).filePath(QStringLiteral("config.json")));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        marker.write("{\"model_file\": \"ggml-large-v3-q5_0.bin\"}\n");
    }

    // Opens the popover and presses Space on its first control.
    void pressFirstControl(Program &norvel)
    {
        const int opened = norvel.count(popoverOpened);
        keyboard.type(0, 0x100 | 0x800);
        ASSERT_TRUE(waitUntil([&] { return norvel.count(popoverOpened) > opened; }, 10000)) << norvel.output().toStdString();
        // The popover is mapped and has taken the keyboard (later on a loaded machine).
        ASSERT_TRUE(waitUntil([&] { return keyboard.findWindow(QStringLiteral("norvel")) != 0; }, 10000));
        spin(500);
        const unsigned space = keyboard.keycode("space");
        keyboard.press(space);
        keyboard.release(space);
    }
    // Signs in as a user does: the popover's first control starts the
    // browser sign-in, and the web site's callback is handed to the running
    // program (again, until it has taken it) by a second start.
    void signInThroughTheBrowser(Program &norvel)
    {
        pressFirstControl(norvel);
        handBackTheSignIn(norvel);
    }
    // The web site's callback, handed to the running program by a second start.
    void handBackTheSignIn(Program &norvel)
    {
        const QString callback = service.callbackUrl();
        ASSERT_TRUE(waitUntil(
            [&] {
                Program handOff(QStringLiteral(NORVEL_BINARY), {callback}, env);
                handOff.waitForExit();
                return norvel.waitForLine(QStringLiteral("[Agent.Controller] konuşma modeli seçilmedi"), 1000);
            },
            15000))
            << norvel.output().toStdString();
    }
    // Opens the popover and clicks into its coach panel where the chooser's
    // first model is (a little below the panel's title and note).
    void clickFirstModelPlace(Program &norvel)
    {
        const int opened = norvel.count(popoverOpened);
        keyboard.type(0, 0x100 | 0x800);
        ASSERT_TRUE(waitUntil([&] { return norvel.count(popoverOpened) > opened; }, 10000)) << norvel.output().toStdString();
        unsigned long window = 0;
        ASSERT_TRUE(waitUntil([&] { return (window = keyboard.findWindow(QStringLiteral("norvel"))) != 0; }, 10000));
        spin(500);
        const QRect frame = windowFrame(window);
        ASSERT_GT(frame.width(), 0);
        keyboard.click(frame.center().x(), frame.top() + 120);
    }
    // Where a window is on the screen, as the X server has it.
    static QRect windowFrame(unsigned long window)
    {
        QProcess info;
        info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
        if (!info.waitForFinished(10000))
            return {};
        const QString text = QString::fromLocal8Bit(info.readAllStandardOutput());
        const auto value = [&](const char *key) {
            const QRegularExpression re(QLatin1String(key) + QStringLiteral(":\\s*(-?\\d+)"));
            return re.match(text).captured(1).toInt();
        };
        return QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"));
    }
    // Opens the popover by its shortcut and gives its frame once it is mapped.
    QRect openPopover(Program &norvel)
    {
        const int opened = norvel.count(popoverOpened);
        keyboard.type(0, 0x100 | 0x800);
        unsigned long window = 0;
        if (!waitUntil([&] { return norvel.count(popoverOpened) > opened; }, 10000)
            || !waitUntil([&] { return (window = keyboard.findWindow(QStringLiteral("norvel"))) != 0; }, 10000))
            return {};
        spin(500);
        return windowFrame(window);
    }
    // Closes the open popover by its shortcut.
    void closePopover()
    {
        keyboard.type(0, 0x100 | 0x800);
        expectPopoverClosed();
    }
    // The popover goes (by itself once the sign-in's browser has the page).
    void expectPopoverClosed()
    {
        EXPECT_TRUE(waitUntil([&] { return keyboard.findWindow(QStringLiteral("norvel")) == 0; }, 10000));
    }
    // Whether the bubble was hidden through the popover's bubble row.
    static bool bubbleHiddenWithin(int ms)
    {
        return waitUntil([] { return prefs().boolValue(hiddenKey) == true; }, ms);
    }

    DevService service;
    QProcessEnvironment env;
    XKeyboard keyboard;
};

// Stands in for the network on the way to the model host: norvel's HTTPS
// requests reach it through the proxy variables of its environment, and it
// counts them and lets none through.
class ModelHostGate : public QTcpServer
{
public:
    ModelHostGate()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray line = socket->readLine().trimmed();
                    if (line.isEmpty())
                        return;
                    requests << QString::fromLatin1(line);
                    socket->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    void routeThroughMe(QProcessEnvironment &env) const
    {
        const QString proxy = QStringLiteral("http://127.0.0.1:%1").arg(serverPort());
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
            env.insert(QLatin1String(name), proxy);
        // The development service on the loopback is reached directly.
        env.insert(QStringLiteral("no_proxy"), QStringLiteral("127.0.0.1,localhost"));
        env.insert(QStringLiteral("NO_PROXY"), QStringLiteral("127.0.0.1,localhost"));
    }

    QStringList requests;
};

} // namespace

// Signed in with no whisper-server anywhere: the panel says why dictation
// cannot start and offers no model, so a keyboard user who presses the
// panel's first control chooses nothing and nothing is asked of the model
// host. The program installed into ~/.local/bin while norvel runs is found
// at the next popover open: the models are offered again, and a choice goes
// to the model host.
TEST_F(CoachStagesProcessTest, WithoutWhisperServerThePanelSaysWhyAndOffersNoDownload)
{
    ASSERT_TRUE(QStandardPaths::findExecutable(QStringLiteral("whisper-server")).isEmpty());
    const QString installed = QDir::home().filePath(QStringLiteral(".local/bin/whisper-server"));
    ASSERT_FALSE(QFileInfo::exists(installed));
    ModelHostGate gate;
    ASSERT_TRUE(gate.listen(QHostAddress::LocalHost));
    gate.routeThroughMe(env);

    Program norvel(QStringLiteral(NORVEL_BINARY), {}, env);
    ASSERT_TRUE(norvel.waitForLine(started)) << norvel.output().toStdString();
    signInThroughTheBrowser(norvel);
    const QString reasonLine = QStringLiteral(
        "[Agent.Controller] dikte başlatılamıyor: Konuşma tanıma için whisper.cpp'nin whisper-server programı "
        "gerekli, ama bulunamadı. README'deki gibi derleyip ~/.local/bin/whisper-server olarak kurun");
    EXPECT_TRUE(norvel.output().contains(reasonLine)) << norvel.output().toStdString();

    // Where the first model would be there is none to choose. The popover
    // closed when the browser took the sign-in page.
    expectPopoverClosed();
    clickFirstModelPlace(norvel);
    spin(1500);
    EXPECT_FALSE(norvel.output().contains(QStringLiteral("konuşma modeli değişti"))) << norvel.output().toStdString();
    EXPECT_FALSE(prefs().contains(QStringLiteral("norvel.whisper.model")));
    EXPECT_EQ(gate.requests, QStringList());

    // Installed while norvel runs; the next popover open finds it.
    QDir().mkpath(QFileInfo(installed).path());
    ASSERT_TRUE(QFile::copy(QStringLiteral(NORVEL_FAKE_WHISPER_SERVER), installed));
    keyboard.type(0, 0x100 | 0x800);
    spin(300);
    clickFirstModelPlace(norvel);
    ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Agent.Controller] konuşma tanıma programı bulundu")))
        << norvel.output().toStdString();
    ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Agent.Controller] konuşma modeli değişti")))
        << norvel.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !gate.requests.isEmpty(); }, 20000)) << norvel.output().toStdString();
    EXPECT_TRUE(gate.requests.first().contains(QStringLiteral("huggingface.co"))) << gate.requests.first().toStdString();
    EXPECT_EQ(norvel.count(QStringLiteral("dikte başlatılamıyor")), 1);
}

// Signed in with a whisper-server that is there but cannot run (a default
// whisper.cpp build that cannot find its libraries): the panel says why,
// with the program's exit status and last line, before any model is offered,
// and nothing is asked of the model host.
TEST_F(CoachStagesProcessTest, AWhisperServerThatCannotRunIsReportedBeforeAnyDownload)
{
    const QString installed = QDir::home().filePath(QStringLiteral(".local/bin/whisper-server"));
    QDir().mkpath(QFileInfo(installed).path());
    {
        QFile script(installed);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n"
                     "echo \"whisper-server: error while loading shared libraries: libwhisper.so.1: cannot open "
                     "shared object file: No such file or directory\" >&2\n"
                     "exit 127\n");
    }
    ASSERT_TRUE(QFile::setPermissions(installed, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    ModelHostGate gate;
    ASSERT_TRUE(gate.listen(QHostAddress::LocalHost));
    gate.routeThroughMe(env);
    Program wm(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, env);

    Program norvel(QStringLiteral(NORVEL_BINARY), {}, env);
    ASSERT_TRUE(norvel.waitForLine(started)) << norvel.output().toStdString();
    signInThroughTheBrowser(norvel);
    const QString reasonLine =
        QStringLiteral("[Agent.Controller] dikte başlatılamıyor: whisper-server (") + installed
        + QStringLiteral(") çalışmıyor (çıkış kodu 127: whisper-server: error while loading shared libraries: "
                         "libwhisper.so.1: cannot open shared object file: No such file or directory).");
    EXPECT_TRUE(norvel.output().contains(reasonLine)) << norvel.output().toStdString();

    // Where the first model would be there is none to choose. The popover
    // closed when the browser took the sign-in page.
    expectPopoverClosed();
    clickFirstModelPlace(norvel);
    spin(1500);
    // The screen as the user sees it, for a reviewer.
    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screens");
    QDir().mkpath(shots);
    if (QScreen *screen = QGuiApplication::primaryScreen())
        screen->grabWindow(0).save(shots + QStringLiteral("/process-whisper-server-cannot-run.png"));
    EXPECT_FALSE(norvel.output().contains(QStringLiteral("konuşma modeli değişti"))) << norvel.output().toStdString();
    EXPECT_FALSE(prefs().contains(QStringLiteral("norvel.whisper.model")));
    EXPECT_EQ(gate.requests, QStringList());
    EXPECT_EQ(norvel.count(QStringLiteral("dikte başlatılamıyor")), 1);
}

// A whisper-server that ignores --help (a wrapper that starts a server, here
// a child that stays, whatever its arguments) is tried beside the main
// thread: the popover opens at once after the start while the check still
// runs, and a quit during the check ends cleanly. Either way no process of
// the wrapper is left.
TEST_F(CoachStagesProcessTest, AWhisperServerThatIgnoresHelpHoldsNothingUp)
{
    const QString installed = QDir::home().filePath(QStringLiteral(".local/bin/whisper-server"));
    const QString pids = QDir::home().filePath(QStringLiteral("help-pids"));
    QDir().mkpath(QFileInfo(installed).path());
    {
        QFile script(installed);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho $$ >> '" + pids.toUtf8() + "'\nsleep 600 &\necho $! >> '" + pids.toUtf8()
                     + "'\nwait\n");
    }
    ASSERT_TRUE(QFile::setPermissions(installed, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const auto recorded = [&] { return processIdsIn(pids); };
    const QString overran = QStringLiteral("[Agent.Whisper] whisper-server --help sınırında bitmedi; çalışıyor sayıldı: ");
    Program wm(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, env);

    for (const bool quitDuringCheck : {false, true}) {
        SCOPED_TRACE(quitDuringCheck ? "quit during the check" : "popover during the check");
        QFile::remove(pids);
        Program norvel(QStringLiteral(NORVEL_BINARY), {}, env);
        ASSERT_TRUE(norvel.waitForLine(started)) << norvel.output().toStdString();
        ASSERT_TRUE(waitUntil([&] { return recorded().size() == 2; }, 10000)) << norvel.output().toStdString();
        if (quitDuringCheck) {
            terminateAndExpectCleanQuit(norvel);
        } else {
            const int opened = norvel.count(popoverOpened);
            QElapsedTimer sincePress;
            sincePress.start();
            keyboard.type(0, 0x100 | 0x800);
            ASSERT_TRUE(waitUntil([&] { return norvel.count(popoverOpened) > opened; }, 10000))
                << norvel.output().toStdString();
            // Open well before the program's hang reaches the check's bound
            // of 2.5 s: nothing waited for the check (a press on a free
            // thread opens in a tenth of that).
            EXPECT_LT(sincePress.elapsed(), 1500) << norvel.output().toStdString();
            ASSERT_TRUE(norvel.waitForLine(overran + installed)) << norvel.output().toStdString();
            EXPECT_LT(norvel.output().indexOf(popoverOpened), norvel.output().indexOf(overran))
                << norvel.output().toStdString();
        }
        for (const qint64 pid : recorded())
            EXPECT_TRUE(waitUntil([&] { return !isLiveProcess(pid); }, 5000)) << pid << " outlived the check";
    }
}

TEST_F(CoachStagesProcessTest, PopoverShowsTheCoachRowsOnlyWhenTheCoachIsReady)
{
    // Signed out: the first control is the browser sign-in; signing in
    // through the service's callback leaves the coach without a model.
    {
        Program norvel(QStringLiteral(NORVEL_BINARY), {}, env);
        ASSERT_TRUE(norvel.waitForLine(started)) << norvel.output().toStdString();
        signInThroughTheBrowser(norvel);
        EXPECT_FALSE(prefs().contains(hiddenKey));

        // Signed in without a model: no bubble row to press. The popover
        // closed when the browser took the sign-in page.
        expectPopoverClosed();
        pressFirstControl(norvel);
        EXPECT_FALSE(bubbleHiddenWithin(1500)) << norvel.output().toStdString();
    }

    // A model chosen whose server cannot start: the coach stays in loading.
    chooseModel(QStringLiteral("/nonexistent/whisper-server"));
    {
        Program norvel(QStringLiteral(NORVEL_BINARY), {}, env);
        ASSERT_TRUE(norvel.waitForLine(QStringLiteral("yükleme hatası"))) << norvel.output().toStdString();
        pressFirstControl(norvel);
        EXPECT_FALSE(bubbleHiddenWithin(1500)) << norvel.output().toStdString();
    }

    // A working recognition server: the coach becomes ready and the bubble
    // row is there, first in the popover.
    chooseModel(QStringLiteral(NORVEL_FAKE_WHISPER_SERVER));
    {
        Program norvel(QStringLiteral(NORVEL_BINARY), {}, env);
        ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Agent.Controller] modeller hazır — dikte kullanılabilir")))
            << norvel.output().toStdString();
        pressFirstControl(norvel);
        EXPECT_TRUE(bubbleHiddenWithin(5000)) << norvel.output().toStdString();
        // Stage 2 has no on-device voice here; the coach goes on with the system voice.
        EXPECT_FALSE(norvel.output().contains(QStringLiteral("dev-token-")));
    }
}

// Ended while the recognition server still loads its model (minutes for a
// large one): the quit stops the load and its server, and ends cleanly (the
// sanitizer build finds nothing of the load left in flight).
TEST_F(CoachStagesProcessTest, AQuitWhileTheServerLoadsItsModelEndsTheLoad)
{
    StoredAuth auth;
    auth.idToken = QStringLiteral("dev-token-loading");
    auth.userId = QStringLiteral("dev-user");
    auth.expiresAt = QDateTime::currentDateTimeUtc().addDays(1);
    ASSERT_TRUE(Keychain::save(auth.encode()));
    chooseModel(QStringLiteral(NORVEL_FAKE_WHISPER_SERVER));
    const QDir control(QDir::home().filePath(QStringLiteral("whisper-control")));
    QFile loading(control.filePath(QStringLiteral("loading")));
    ASSERT_TRUE(loading.open(QIODevice::WriteOnly));
    loading.close();

    Program norvel(QStringLiteral(NORVEL_BINARY), {}, env);
    ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Agent.Whisper] whisper-server başlatıldı")))
        << norvel.output().toStdString();
    QFile starts(control.filePath(QStringLiteral("starts.log")));
    ASSERT_TRUE(waitUntil([&] { return starts.exists() && starts.size() > 0; }));
    ASSERT_TRUE(starts.open(QIODevice::ReadOnly));
    const pid_t server = pid_t(starts.readLine().split(' ').first().toLong());
    ASSERT_GT(server, 0);

    terminateAndExpectCleanQuit(norvel);
    EXPECT_TRUE(norvel.output().contains(QStringLiteral("[Agent.Whisper] whisper.cpp yükleme bırakıldı (çıkış)")))
        << norvel.output().toStdString();
    EXPECT_TRUE(waitUntil([&] { return ::kill(server, 0) != 0; }, 5000));
}

// A minimal desktop: no xdg-open and no browser Qt knows of. The popover's
// sign-in says so in the popover and offers the page's address, which a
// keyboard user copies (Tab to "Kopyala", Space); the address appears in no
// line of norvel's output, its log. The sign-in made with that page still
// comes back to the program.
TEST_F(CoachStagesProcessTest, WithoutABrowserTheSignInOffersItsLinkToCopy)
{
    const QString emptyBin = QDir::home().filePath(QStringLiteral("no-browser-bin"));
    ASSERT_TRUE(QDir().mkpath(emptyBin));
    env.insert(QStringLiteral("PATH"), emptyBin);
    env.remove(QStringLiteral("BROWSER"));
    env.remove(QStringLiteral("DEFAULT_BROWSER"));
    QClipboard &clipboard = *QApplication::clipboard();
    clipboard.setText(QStringLiteral("önceki pano"));

    Program norvel(QStringLiteral(NORVEL_BINARY), {}, env);
    ASSERT_TRUE(norvel.waitForLine(started)) << norvel.output().toStdString();
    pressFirstControl(norvel);
    ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Norvel] oturum açma sayfası için tarayıcı açılamadı")))
        << norvel.output().toStdString();
    spin(300);
    const unsigned tab = keyboard.keycode("Tab");
    const unsigned space = keyboard.keycode("space");
    for (const unsigned key : {tab, tab, space}) {
        keyboard.press(key);
        keyboard.release(key);
    }
    const QString page = service.origin() + QStringLiteral("/extension-auth?platform=mac&callback=norvel://auth");
    EXPECT_TRUE(waitUntil([&] { return clipboard.text() == page; }, 8000)) << clipboard.text().toStdString();
    EXPECT_FALSE(norvel.output().contains(QStringLiteral("extension-auth"))) << norvel.output().toStdString();

    handBackTheSignIn(norvel);
    terminateAndExpectCleanQuit(norvel);
}

// Every new user's path: the popover's sign-in hands the page to the
// browser, the popover closes, and the sign-in arrives while it is closed.
// The first opening after it is as tall as the next one, the model chooser
// whole in it.
TEST_F(CoachStagesProcessTest, FirstPopoverAfterASignInWhileClosedIsMeasuredAfresh)
{
    const QString installed = QDir::home().filePath(QStringLiteral(".local/bin/whisper-server"));
    QDir().mkpath(QFileInfo(installed).path());
    ASSERT_TRUE(QFile::copy(QStringLiteral(NORVEL_FAKE_WHISPER_SERVER), installed));
    Program norvel(QStringLiteral(NORVEL_BINARY), {}, env);
    ASSERT_TRUE(norvel.waitForLine(started)) << norvel.output().toStdString();
    pressFirstControl(norvel);
    expectPopoverClosed();
    handBackTheSignIn(norvel);

    const QRect first = openPopover(norvel);
    ASSERT_GT(first.height(), 0) << norvel.output().toStdString();
    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screens");
    QDir().mkpath(shots);
    if (QScreen *screen = QGuiApplication::primaryScreen())
        screen->grabWindow(0).save(shots + QStringLiteral("/process-first-popover-after-sign-in.png"));
    closePopover();
    const QRect second = openPopover(norvel);
    EXPECT_EQ(first.height(), second.height());
    closePopover();
    terminateAndExpectCleanQuit(norvel);
}
