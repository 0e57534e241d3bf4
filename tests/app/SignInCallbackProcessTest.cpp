// The sign-in callback carries the session's tokens. It reaches the real
// norvel by a second start's argument (the desktop entry's command line,
// which xdg-open runs), handed over through the user-only socket, or over
// the session bus, where D-Bus-activating launchers call the freedesktop
// application interface and the bus starts norvel when none runs. Either way
// it signs in only while a sign-in is pending, and no command line keeps the
// tokens for more than a moment: every local user can read those.
#include "backend/Keychain.h"
#include "backend/StoredAuth.h"

#include "shell/XKeyboard.h"
#include "Program.h"
#include "support/TestUtil.h"
#include "support/devservice/DevService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QUrl>
#include <QUrlQuery>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace norvel;
using namespace norvel::test;

namespace {

const QString started = QStringLiteral("[Norvel] başladı");
const QString popoverOpened = QStringLiteral("[Norvel] açılır pencere açıldı");
const QString refusedNotPending = QStringLiteral("[Norvel] oturum açma dönüşü yok sayıldı: bekleyen oturum açma yok");
const QString droppedNoneRuns = QStringLiteral("[Norvel] adres yok sayıldı: çalışan Norvel yok, bekleyen oturum açma da yok");
const QString busName = QStringLiteral("com.quillmar.norvel.mac");
const QString busPath = QStringLiteral("/com/quillmar/norvel/mac");

std::optional<StoredAuth> storedSession()
{
    Keychain::resetForTesting();
    const auto bytes = Keychain::load();
    return bytes ? StoredAuth::decode(*bytes) : std::nullopt;
}

// What every local user reads of a process: its arguments, NUL-separated.
QByteArray commandLine(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool holdsTokens(const QByteArray &cmdline)
{
    return cmdline.contains("token") || cmdline.contains("dev-refresh-") || cmdline.contains("norvel:");
}

// The processes whose command line holds text, with their command lines.
QStringList commandLinesHolding(const QByteArray &text)
{
    QStringList holders;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QByteArray cmdline = commandLine(pid);
        if (cmdline.contains(text))
            holders << entry + QStringLiteral(": ") + QString::fromLocal8Bit(cmdline.replace('\0', ' '));
    }
    return holders;
}

// The refresh token of a callback, as the service made it.
QByteArray refreshTokenOf(const QString &callback)
{
    return QUrlQuery(QUrl(callback)).queryItemValue(QStringLiteral("refresh_token")).toUtf8();
}

// A launcher that activates desktop entries over D-Bus, as GIO's do.
QDBusMessage openOverBus(const QString &url)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(busName, busPath, QStringLiteral("org.freedesktop.Application"),
                                       QStringLiteral("Open"));
    call << QStringList{url} << QVariantMap{};
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 30000);
}

QDBusMessage callBus(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"), method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
}

class SignInCallbackProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        env = norvelEnvironment(service.origin());
    }

    std::unique_ptr<Program> startNorvel(const QStringList &arguments = {})
    {
        return std::make_unique<Program>(QStringLiteral(NORVEL_BINARY), arguments, env);
    }

    // The browser sign-in started from the popover (the sign-in button has
    // the keyboard focus), as the user starts it.
    void startSignIn(const std::function<bool(const QString &)> &waitForLine)
    {
        XKeyboard keyboard;
        ASSERT_TRUE(keyboard.isOpen());
        keyboard.type(0, 0x100 | 0x800); // Alt+Super+A
        ASSERT_TRUE(waitForLine(popoverOpened));
        const unsigned space = keyboard.keycode("space");
        keyboard.press(space);
        keyboard.release(space);
    }

    // A callback refused while no sign-in is pending; after one is started,
    // the site's callback signs in. Its tokens never reach the log.
    void expectSignInOnlyWhilePending(Program &norvel, const std::function<void(const QString &)> &deliver)
    {
        deliver(service.callbackUrl());
        ASSERT_TRUE(norvel.waitForLine(refusedNotPending)) << norvel.output().toStdString();
        EXPECT_FALSE(storedSession().has_value());

        startSignIn([&](const QString &line) { return norvel.waitForLine(line); });
        const QString callback = service.callbackUrl();
        ASSERT_TRUE(waitUntil([&] {
            deliver(callback);
            return waitUntil([] { return storedSession().has_value(); }, 1000);
        }, 10000)) << norvel.output().toStdString();
        const auto session = storedSession();
        ASSERT_TRUE(session.has_value());
        EXPECT_EQ(session->email, QStringLiteral("gelistirici@norvel.local"));
        EXPECT_GT(session->expiresAt, QDateTime::currentDateTimeUtc().addDays(300));
        EXPECT_FALSE(norvel.output().contains(QStringLiteral("dev-token-")));
        EXPECT_FALSE(norvel.output().contains(QStringLiteral("dev-refresh-")));
        EXPECT_FALSE(holdsTokens(commandLine(norvel.pid())));
    }

    // The process that holds norvel's name on the session bus, once one
    // does; 0 when none comes within the wait.
    static qint64 busOwner(int timeoutMs = 30000)
    {
        qint64 pid = 0;
        waitUntil([&] {
            const QDBusReply<uint> owner = QDBusConnection::sessionBus().interface()->servicePid(busName);
            pid = owner.isValid() ? qint64(owner.value()) : 0;
            return pid != 0;
        }, timeoutMs);
        return pid;
    }

    // Ends a norvel this test did not start itself.
    static void stop(qint64 pid)
    {
        if (pid <= 0 || !isLiveProcess(pid))
            return;
        ::kill(pid_t(pid), SIGTERM);
        EXPECT_TRUE(waitUntil([&] { return !isLiveProcess(pid); }, 15000));
    }

    DevService service;
    QProcessEnvironment env;
};

} // namespace

TEST_F(SignInCallbackProcessTest, HandedOverByASecondStartSignsInOnlyWhileASignInIsPending)
{
    auto norvel = startNorvel();
    ASSERT_TRUE(norvel->waitForLine(started)) << norvel->output().toStdString();
    expectSignInOnlyWhilePending(*norvel, [this](const QString &url) {
        auto handOff = startNorvel({url});
        ASSERT_TRUE(handOff->waitForExit());
        EXPECT_EQ(handOff->exitCode(), 0);
    });
}

TEST_F(SignInCallbackProcessTest, OpenedOverTheSessionBusSignsInOnlyWhileASignInIsPending)
{
    auto norvel = startNorvel();
    ASSERT_TRUE(norvel->waitForLine(started)) << norvel->output().toStdString();
    const QDBusReply<uint> owner = QDBusConnection::sessionBus().interface()->servicePid(busName);
    ASSERT_TRUE(owner.isValid()) << owner.error().message().toStdString();
    EXPECT_EQ(qint64(owner.value()), norvel->pid());
    expectSignInOnlyWhilePending(*norvel, [](const QString &url) {
        const QDBusMessage reply = openOverBus(url);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    });
}

// With no norvel running, the bus starts one from its service file and hands
// it the callback: it becomes the tray program, with no command line of the
// callback's, and later callbacks reach it over the bus.
TEST_F(SignInCallbackProcessTest, TheBusStartsNorvelForACallbackWhenNoneRuns)
{
    // The session bus finds services in the user's data folder. The service
    // starts the built program, its output kept in a file for the test.
    const QString services = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/dbus-1/services");
    ASSERT_TRUE(QDir().mkpath(services));
    const QString logPath = qEnvironmentVariable("NORVEL_TEST_TMP") + QStringLiteral("/bus-started.log");
    QFile file(services + QLatin1Char('/') + busName + QStringLiteral(".service"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[D-BUS Service]\nName=" + busName.toUtf8() + "\nExec=/bin/sh -c 'exec \"$0\" >\"$1\" 2>&1' \"" +
               QByteArray(NORVEL_BINARY) + "\" \"" + logPath.toUtf8() + "\"\n");
    file.close();
    // The bus starts services with its own environment, updated as a
    // desktop session updates it.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QMap<QString, QString> environment;
    for (const char *name : {"NORVEL_API_BASE", "NORVEL_WEB_BASE", "BROWSER", "QT_QPA_PLATFORM"})
        environment.insert(QLatin1String(name), env.value(QLatin1String(name)));
    ASSERT_EQ(callBus(QStringLiteral("UpdateActivationEnvironment"), {QVariant::fromValue(environment)}).type(),
              QDBusMessage::ReplyMessage);
    ASSERT_EQ(callBus(QStringLiteral("ReloadConfig"), {}).type(), QDBusMessage::ReplyMessage);

    auto logText = [&] {
        QFile log(logPath);
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    };
    auto waitForLine = [&](const QString &line) { return waitUntil([&] { return logText().contains(line); }, 30000); };

    const QDBusMessage reply = openOverBus(service.callbackUrl());
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const QDBusReply<uint> owner = QDBusConnection::sessionBus().interface()->servicePid(busName);
    ASSERT_TRUE(owner.isValid()) << owner.error().message().toStdString();
    const qint64 pid = owner.value();
    // Ended when the test ends, if it is still the one that holds the name.
    auto stop = qScopeGuard([&] {
        const QDBusReply<uint> holder = QDBusConnection::sessionBus().interface()->servicePid(busName);
        if (!holder.isValid() || qint64(holder.value()) != pid)
            return;
        ::kill(pid_t(pid), SIGTERM);
        waitUntil([&] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(busName).value(); },
                  15000);
    });

    // The callback came to it, and was refused: no sign-in was pending there.
    ASSERT_TRUE(waitForLine(refusedNotPending)) << logText().toStdString();
    ASSERT_TRUE(waitForLine(started)) << logText().toStdString();
    const QByteArray cmdline = commandLine(pid);
    EXPECT_TRUE(cmdline.startsWith(NORVEL_BINARY)) << cmdline.toStdString();
    EXPECT_FALSE(holdsTokens(cmdline)) << cmdline.toStdString();

    startSignIn(waitForLine);
    const QString callback = service.callbackUrl();
    ASSERT_TRUE(waitUntil([&] {
        openOverBus(callback);
        return waitUntil([] { return storedSession().has_value(); }, 1000);
    }, 10000)) << logText().toStdString();
    EXPECT_EQ(storedSession()->email, QStringLiteral("gelistirici@norvel.local"));
    EXPECT_FALSE(logText().contains(QStringLiteral("dev-refresh-")));

    ::kill(pid_t(pid), SIGTERM);
    EXPECT_TRUE(waitForLine(QStringLiteral("[Norvel] çıkış adımları tamam"))) << logText().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !QDir(QStringLiteral("/proc/%1").arg(pid)).exists(); }, 15000));
    EXPECT_FALSE(logText().contains(QStringLiteral("LeakSanitizer"))) << logText().toStdString();
}

// A launcher that runs the entry's command line hands the callback as an
// argument: norvel wipes it from its command line before anything else, both
// when it becomes the tray program and when it only hands the callback on.
TEST_F(SignInCallbackProcessTest, TheCallbackArgumentLeavesTheCommandLine)
{
    {
        SCOPED_TRACE("a start while none runs: it starts norvel without the callback, and ends");
        auto handOff = startNorvel({service.callbackUrl()});
        ASSERT_TRUE(handOff->waitForExit(30000)) << handOff->output().toStdString();
        EXPECT_EQ(handOff->exitCode(), 0) << handOff->output().toStdString();
        EXPECT_TRUE(handOff->output().contains(droppedNoneRuns)) << handOff->output().toStdString();
        EXPECT_FALSE(handOff->output().contains(QStringLiteral("dev-refresh-"))) << handOff->output().toStdString();
        const qint64 pid = busOwner();
        ASSERT_NE(pid, 0);
        auto end = qScopeGuard([&] { stop(pid); });
        EXPECT_NE(pid, handOff->pid());
        const QByteArray cmdline = commandLine(pid);
        EXPECT_TRUE(cmdline.startsWith(NORVEL_BINARY)) << cmdline.toStdString();
        EXPECT_FALSE(holdsTokens(cmdline)) << cmdline.toStdString();
    }
    {
        SCOPED_TRACE("a second start, held while it hands the callback on");
        auto norvel = startNorvel();
        ASSERT_TRUE(norvel->waitForLine(started)) << norvel->output().toStdString();
        // The running one does not read the hand-off yet: the second start
        // waits for it to take the line.
        ::kill(pid_t(norvel->pid()), SIGSTOP);
        auto resume = qScopeGuard([&] { ::kill(pid_t(norvel->pid()), SIGCONT); });
        auto handOff = startNorvel({service.callbackUrl()});
        const qint64 pid = handOff->pid();
        QByteArray cmdline;
        EXPECT_TRUE(waitUntil([&] {
            cmdline = commandLine(pid);
            return handOff->isRunning() && cmdline.startsWith(NORVEL_BINARY) && !holdsTokens(cmdline);
        }, 10000)) << cmdline.toStdString();
        ::kill(pid_t(norvel->pid()), SIGCONT);
        ASSERT_TRUE(handOff->waitForExit());
        EXPECT_EQ(handOff->exitCode(), 0) << handOff->output().toStdString();
        EXPECT_TRUE(norvel->waitForLine(refusedNotPending)) << norvel->output().toStdString();
    }
}

// The norvel a link start starts, where none runs, keeps nothing of its
// launcher's: a descriptor the launcher held (a file, a pipe its own parent
// reads to its end) nor its working folder (a removable volume that would
// stay busy). It starts in the home folder.
TEST_F(SignInCallbackProcessTest, TheNorvelALinkStartStartsKeepsNothingOfItsLauncher)
{
    const QString tmp = qEnvironmentVariable("NORVEL_TEST_TMP");
    const QString volume = tmp + QStringLiteral("/volume");
    ASSERT_TRUE(QDir().mkpath(volume));
    const QString held = volume + QStringLiteral("/held");
    // The launcher's parent reads this pipe to its end: the launcher's
    // standard output, say, or a pipe it passed on.
    const QString pipePath = tmp + QStringLiteral("/launcher-pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipePath).constData(), 0600), 0);
    const int reader = ::open(QFile::encodeName(pipePath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    auto closeReader = qScopeGuard([reader] { ::close(reader); });

    auto launcher = std::make_unique<Program>(
        QStringLiteral("/bin/sh"),
        QStringList{QStringLiteral("-c"), QStringLiteral("cd \"$1\" && exec 7>\"$2\" 8>\"$3\" \"$4\" \"$5\""),
                    QStringLiteral("sh"), volume, held, pipePath, QStringLiteral(NORVEL_BINARY), service.callbackUrl()},
        env);
    ASSERT_TRUE(launcher->waitForExit(30000)) << launcher->output().toStdString();
    EXPECT_EQ(launcher->exitCode(), 0) << launcher->output().toStdString();
    const qint64 pid = busOwner();
    ASSERT_NE(pid, 0) << launcher->output().toStdString();
    auto end = qScopeGuard([&] { stop(pid); });
    ASSERT_NE(pid, launcher->pid());

    // Every writer of the pipe has closed it: its reader sees the end.
    char byte = 0;
    EXPECT_TRUE(waitUntil([&] { return ::read(reader, &byte, 1) == 0; }, 10000));
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo &fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = fd.symLinkTarget();
        EXPECT_FALSE(target.startsWith(volume) || target == pipePath)
            << fd.fileName().toStdString() << " -> " << target.toStdString();
    }
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget().toStdString(),
              QFileInfo(QDir::homePath()).canonicalFilePath().toStdString());
}

// Browsers hand the callback to xdg-open, which on a desktop it does not
// recognise (no desktop named in the environment: openbox and the like)
// runs the desktop entry's command line itself and waits in the foreground
// for the program it started, with the callback in its own command line.
// With no norvel running, the norvel it starts starts the tray program on
// its own and ends, so xdg-open ends too: no command line holds the tokens a
// moment later, and a norvel runs without them. Later callbacks through
// xdg-open reach it.
TEST_F(SignInCallbackProcessTest, XdgOpenWithNoNorvelRunningLeavesNoCommandLineWithTheTokens)
{
    // The scheme's handler in the user's applications folder.
    const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
    ASSERT_TRUE(QDir().mkpath(apps));
    QFile entry(apps + QLatin1Char('/') + busName + QStringLiteral(".desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Norvel\nExec=" NORVEL_BINARY
                " %u\nMimeType=x-scheme-handler/norvel;\nNoDisplay=true\n");
    entry.close();
    ASSERT_EQ(QProcess::execute(QStringLiteral("update-desktop-database"), {apps}), 0);

    // xdg-open's generic mode: the environment names no desktop.
    QProcessEnvironment launcherEnv = env;
    for (const char *name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG"})
        launcherEnv.remove(QLatin1String(name));
    // Its output goes to a file, as a desktop session's log: the norvel it
    // starts writes there too.
    const QString logPath = qEnvironmentVariable("NORVEL_TEST_TMP") + QStringLiteral("/xdg-open.log");
    auto logText = [&] {
        QFile log(logPath);
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    };
    auto waitForLine = [&](const QString &line) { return waitUntil([&] { return logText().contains(line); }, 30000); };
    auto xdgOpen = [&](const QString &url) {
        return std::make_unique<Program>(
            QStringLiteral("/bin/sh"),
            QStringList{QStringLiteral("-c"), QStringLiteral("exec xdg-open \"$1\" >>\"$2\" 2>&1"), QStringLiteral("sh"),
                        url, logPath},
            launcherEnv);
    };
    qint64 pid = 0;
    auto end = qScopeGuard([&] { stop(pid ? pid : busOwner(0)); });

    const QString callback = service.callbackUrl();
    const QByteArray refreshToken = refreshTokenOf(callback);
    ASSERT_FALSE(refreshToken.isEmpty());
    auto launcher = xdgOpen(callback);
    EXPECT_TRUE(launcher->waitForExit(30000)) << commandLinesHolding(refreshToken).join(u'\n').toStdString();
    EXPECT_EQ(launcher->exitCode(), 0) << logText().toStdString();
    EXPECT_TRUE(waitUntil([&] { return commandLinesHolding(refreshToken).isEmpty(); }, 10000))
        << commandLinesHolding(refreshToken).join(u'\n').toStdString();

    pid = busOwner();
    ASSERT_NE(pid, 0) << logText().toStdString();
    ASSERT_TRUE(waitForLine(started)) << logText().toStdString();
    const QByteArray cmdline = commandLine(pid);
    EXPECT_TRUE(cmdline.startsWith(NORVEL_BINARY)) << cmdline.toStdString();
    EXPECT_FALSE(holdsTokens(cmdline)) << cmdline.toStdString();
    EXPECT_TRUE(logText().contains(droppedNoneRuns)) << logText().toStdString();

    // The norvel that runs now is handed the next callbacks.
    startSignIn(waitForLine);
    const QString next = service.callbackUrl();
    ASSERT_TRUE(waitUntil([&] {
        auto again = xdgOpen(next);
        return again->waitForExit(30000) && waitUntil([] { return storedSession().has_value(); }, 1000);
    }, 20000)) << logText().toStdString();
    EXPECT_EQ(storedSession()->email, QStringLiteral("gelistirici@norvel.local"));
    EXPECT_TRUE(commandLinesHolding(refreshTokenOf(next)).isEmpty());
    EXPECT_TRUE(isLiveProcess(pid));
    EXPECT_EQ(busOwner(), pid);
    EXPECT_FALSE(logText().contains(QStringLiteral("dev-refresh-"))) << logText().toStdString();
    EXPECT_FALSE(logText().contains(QStringLiteral("dev-token-"))) << logText().toStdString();
}

// A session bus configured to let callers in without naming them (anonymous
// authentication): Norvel cannot tell such a caller is its user, and refuses
// its callback.
TEST_F(SignInCallbackProcessTest, ACallerTheBusCannotNameIsRefused)
{
    const QString dir = qEnvironmentVariable("NORVEL_TEST_TMP");
    QFile config(dir + QStringLiteral("/anonymous-bus.conf"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("<busconfig><type>session</type><listen>unix:dir=" + dir.toUtf8() +
                 "</listen><auth>ANONYMOUS</auth><allow_anonymous/>"
                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    config.close();
    Program bus(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--print-address=1"),
                 QStringLiteral("--nofork")},
                QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(bus.waitForLine(QStringLiteral("unix:"))) << bus.output().toStdString();
    const QString address = bus.output().section(u'\n', 0, 0).trimmed();

    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    auto norvel = startNorvel();
    ASSERT_TRUE(norvel->waitForLine(started)) << norvel->output().toStdString();
    QDBusConnection anonymous = QDBusConnection::connectToBus(address, QStringLiteral("anonymous"));
    ASSERT_TRUE(anonymous.isConnected()) << anonymous.lastError().message().toStdString();
    QDBusMessage call = QDBusMessage::createMethodCall(busName, busPath, QStringLiteral("org.freedesktop.Application"),
                                                       QStringLiteral("Open"));
    call << QStringList{service.callbackUrl()} << QVariantMap{};
    const QDBusMessage reply = anonymous.call(call, QDBus::Block, 30000);
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    EXPECT_TRUE(norvel->waitForLine(QStringLiteral("[Norvel] başka kullanıcıdan gelen veri yolu çağrısı reddedildi")))
        << norvel->output().toStdString();
    EXPECT_FALSE(norvel->output().contains(QStringLiteral("oturum açma dönüşü"))) << norvel->output().toStdString();
    QDBusConnection::disconnectFromBus(QStringLiteral("anonymous"));
    terminateAndExpectCleanQuit(*norvel);
}
