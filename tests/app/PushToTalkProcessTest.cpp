#include "backend/Keychain.h"
#include "backend/StoredAuth.h"
#include "platform/Preferences.h"
#include "platform/linux/WhisperServerEngine.h"
#include "voice/WhisperTranscriber.h"

#include "shell/XKeyboard.h"
#include "Program.h"
#include "support/TestUtil.h"
#include "support/devservice/DevService.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include <csignal>

using namespace norvel;
using namespace norvel::test;

namespace {

constexpr std::uint32_t K = 40, altSuper = 0x900;
const QString variant = QStringLiteral("large-v3_947MB");

bool pactl(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

int occurrences(const QString &haystack, const QString &needle)
{
    return int(haystack.count(needle));
}

// The real program, signed in, with the speech model on disk and the
// whisper-server stand-in as its recognizer, listening to a 440 Hz sine source.
class PushToTalkProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        ASSERT_TRUE(control.isValid());

        StoredAuth auth;
        auth.idToken = QStringLiteral("dev-token-ptt");
        auth.expiresAt = QDateTime::currentDateTimeUtc().addDays(1);
        auth.userId = QStringLiteral("u1");
        auth.email = QStringLiteral("ada@example.com");
        auth.refreshToken = QStringLiteral("dev-refresh-ptt");
        Keychain::resetForTesting();
        ASSERT_TRUE(Keychain::save(auth.encode()));

        auto &prefs = platform::Preferences::standard();
        prefs.setString(QStringLiteral("norvel.whisper.model"), variant);
        prefs.setString(QLatin1String(platform::WhisperServerEngine::serverPreference),
                        QStringLiteral(NORVEL_FAKE_WHISPER_SERVER));
        const auto folder = WhisperTranscriber::modelFolder(variant);
        ASSERT_TRUE(folder);
        ASSERT_TRUE(QDir().mkpath(*folder));
        ASSERT_TRUE(writeFile(QDir(*folder).filePath(platform::WhisperServerEngine::modelFileName(variant)), "ggml"));
        ASSERT_TRUE(writeFile(QDir(*folder).filePath(QStringLiteral("config.json")), "{}"));

        ASSERT_TRUE(pactl({QStringLiteral("set-default-source"), QStringLiteral("norvel_sine")}));
        ASSERT_TRUE(keyboard.isOpen());
    }
    void TearDown() override
    {
        process.reset();
    }

    void start()
    {
        process.emplace(QStringLiteral(NORVEL_BINARY), QStringList(),
                        norvelEnvironment(service.origin(), control.path()));
    }
    QString out() const { return process ? process->output() : QString(); }
    bool waitForLine(const QString &text, int timeoutMs = 20000) { return process->waitForLine(text, timeoutMs); }
    int inferenceRequests() const
    {
        QFile file(control.filePath(QStringLiteral("requests.jsonl")));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return int(file.readAll().count('\n'));
    }

    DevService service;
    QTemporaryDir control;
    XKeyboard keyboard;
    std::optional<Program> process;
};

} // namespace

TEST_F(PushToTalkProcessTest, TwoPressesListenThenTranscribeAndAHeldPressIsATap)
{
    const QString listening = QStringLiteral("[Agent.Controller] enableListening: micPermission=granted");
    const QString captureStarted = QStringLiteral("[Agent.Mic] audio engine started");
    const QString finished = QStringLiteral("[Agent.Mic] bas-konuş durdur — finalize (gönder)");
    const QString transcript = QStringLiteral("[Agent.Mic] transcript (");

    start();
    ASSERT_TRUE(waitForLine(QStringLiteral("[Agent.Controller] modeller hazır — dikte kullanılabilir"), 60000))
        << out().toStdString();
    // The warm-up has had its own recognition.
    const int requestsBefore = inferenceRequests();

    // Idle → listening: the shortcut held for 250 ms counts as one press.
    keyboard.hold(K, altSuper);
    waitUntil([] { return false; }, 250);
    keyboard.letGo(K, altSuper);
    ASSERT_TRUE(waitForLine(captureStarted)) << out().toStdString();
    ASSERT_TRUE(waitForLine(QStringLiteral("[Agent.Mic] kayıt hazır"))) << out().toStdString();
    // Let the sine source fill the capture for a while.
    waitUntil([] { return false; }, 1500);
    EXPECT_EQ(occurrences(out(), listening), 1) << out().toStdString();
    EXPECT_EQ(occurrences(out(), finished), 0) << out().toStdString();

    // Listening → processing: the second press hands the capture to recognition.
    keyboard.type(K, altSuper);
    ASSERT_TRUE(waitForLine(finished)) << out().toStdString();
    ASSERT_TRUE(waitForLine(transcript)) << out().toStdString();
    EXPECT_TRUE(waitUntil([&] { return inferenceRequests() > requestsBefore; }, 10000));
    EXPECT_EQ(occurrences(out(), listening), 1);
    EXPECT_EQ(occurrences(out(), captureStarted), 1);
    EXPECT_EQ(occurrences(out(), finished), 1);
}

// Push-to-talk held while speaking, as its name invites, with the X
// server's auto-repeat on (660 ms, then 25 a second): the 2 s hold is one
// press, listening starts once and goes on after the release; the next,
// separate press ends the utterance with one transcription.
TEST_F(PushToTalkProcessTest, AShortcutHeldPastTheAutoRepeatIsOnePress)
{
    const QString listening = QStringLiteral("[Agent.Controller] enableListening: micPermission=granted");
    const QString captureStarted = QStringLiteral("[Agent.Mic] audio engine started");
    const QString finished = QStringLiteral("[Agent.Mic] bas-konuş durdur — finalize (gönder)");
    const QString transcript = QStringLiteral("[Agent.Mic] transcript (");

    keyboard.setRepeatRate(660, 40);
    start();
    ASSERT_TRUE(waitForLine(QStringLiteral("[Agent.Controller] modeller hazır — dikte kullanılabilir"), 60000))
        << out().toStdString();

    keyboard.hold(K, altSuper);
    spin(2000);
    keyboard.letGo(K, altSuper);
    ASSERT_TRUE(waitForLine(QStringLiteral("[Agent.Mic] kayıt hazır"))) << out().toStdString();

    keyboard.type(K, altSuper);
    ASSERT_TRUE(waitForLine(finished)) << out().toStdString();
    ASSERT_TRUE(waitForLine(transcript)) << out().toStdString();
    // The repeats came in before the second press; a later line shows that
    // none of them started or ended anything.
    spin(500);
    EXPECT_EQ(occurrences(out(), listening), 1) << out().toStdString();
    EXPECT_EQ(occurrences(out(), captureStarted), 1) << out().toStdString();
    EXPECT_EQ(occurrences(out(), finished), 1) << out().toStdString();
    EXPECT_EQ(occurrences(out(), transcript), 1) << out().toStdString();
}

// The popover's shortcut held as long: it opens the popover once. The next
// two presses close it and open it again; once that opening is in, every
// repeat of the hold has long been handled.
TEST_F(PushToTalkProcessTest, APopoverShortcutHeldPastTheAutoRepeatOpensItOnce)
{
    const QString opened = QStringLiteral("[Norvel] açılır pencere açıldı");
    constexpr std::uint32_t A = 0;
    keyboard.setRepeatRate(660, 40);
    start();
    ASSERT_TRUE(waitForLine(QStringLiteral("[Norvel] başladı"), 60000)) << out().toStdString();

    keyboard.hold(A, altSuper);
    spin(2000);
    keyboard.letGo(A, altSuper);
    ASSERT_TRUE(waitForLine(opened)) << out().toStdString();
    keyboard.type(A, altSuper);
    keyboard.type(A, altSuper);
    ASSERT_TRUE(waitUntil([&] { return occurrences(out(), opened) >= 2; }, 20000)) << out().toStdString();
    spin(500);
    EXPECT_EQ(occurrences(out(), opened), 2) << out().toStdString();
}

// Two presses close together while the program is held up (stopped here, as
// a busy main thread holds it): it reads both at once, the second before it
// started the capture the first asked for. It is the stop, not a second
// start: the capture ends instead of running on.
TEST_F(PushToTalkProcessTest, APressWhileListeningStartsIsTheStop)
{
    const QString finished = QStringLiteral("[Agent.Mic] bas-konuş durdur");
    start();
    ASSERT_TRUE(waitForLine(QStringLiteral("[Agent.Controller] modeller hazır — dikte kullanılabilir"), 60000))
        << out().toStdString();
    ::kill(pid_t(process->pid()), SIGSTOP);
    keyboard.type(K, altSuper);
    keyboard.type(K, altSuper);
    spin(200);
    ::kill(pid_t(process->pid()), SIGCONT);
    EXPECT_TRUE(waitForLine(finished, 10000)) << out().toStdString();
    EXPECT_EQ(occurrences(out(), QStringLiteral("[Agent.Mic] audio engine started")), 1) << out().toStdString();
}

// Quit while the server works on an utterance (a long one takes it a while):
// the request is stopped and the quit ends cleanly (the sanitizer build finds
// nothing of the recognition left in flight). The words are lost, but nothing
// is pasted and the utterance is not taken for one that was not understood.
TEST_F(PushToTalkProcessTest, AQuitWhileTheServerTranscribesEndsTheTranscription)
{
    start();
    ASSERT_TRUE(waitForLine(QStringLiteral("[Agent.Controller] modeller hazır — dikte kullanılabilir"), 60000))
        << out().toStdString();
    QFile starts(control.filePath(QStringLiteral("starts.log")));
    ASSERT_TRUE(starts.open(QIODevice::ReadOnly));
    const pid_t server = pid_t(starts.readLine().split(' ').first().toLong());
    ASSERT_GT(server, 0);

    keyboard.hold(K, altSuper);
    waitUntil([] { return false; }, 250);
    keyboard.letGo(K, altSuper);
    ASSERT_TRUE(waitForLine(QStringLiteral("[Agent.Mic] kayıt hazır"))) << out().toStdString();
    waitUntil([] { return false; }, 1500);
    // The server takes the request but does not answer while it is stopped.
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    keyboard.type(K, altSuper);
    ASSERT_TRUE(waitForLine(QStringLiteral("[Agent.Mic] finalize:"))) << out().toStdString();
    waitUntil([] { return false; }, 500);

    terminateAndExpectCleanQuit(*process);
    ::kill(server, SIGCONT);
    EXPECT_TRUE(out().contains(QStringLiteral("[Agent.Controller] çıkış — süren yazıya dökme durduruldu")))
        << out().toStdString();
    EXPECT_FALSE(out().contains(QStringLiteral("[Agent.Mic] transcript ("))) << out().toStdString();
    EXPECT_FALSE(out().contains(QStringLiteral("[Agent.Mic] Whisper boş/zaman aşımı"))) << out().toStdString();
    EXPECT_FALSE(out().contains(QStringLiteral("dil tespiti başarısız"))) << out().toStdString();
    // No new server was started for the stopped request.
    EXPECT_EQ(occurrences(out(), QStringLiteral("whisper-server başlatıldı")), 1) << out().toStdString();
}
