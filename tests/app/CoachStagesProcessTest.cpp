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

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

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
    // Whether the bubble was hidden through the popover's bubble row.
    static bool bubbleHiddenWithin(int ms)
    {
        return waitUntil([] { return prefs().boolValue(hiddenKey) == true; }, ms);
    }

    DevService service;
    QProcessEnvironment env;
    XKeyboard keyboard;
};

} // namespace

TEST_F(CoachStagesProcessTest, PopoverShowsTheCoachRowsOnlyWhenTheCoachIsReady)
{
    // Signed out: the first control is the browser sign-in; signing in
    // through the service's callback leaves the coach without a model.
    {
        Program norvel(QStringLiteral(NORVEL_BINARY), {}, env);
        ASSERT_TRUE(norvel.waitForLine(started)) << norvel.output().toStdString();
        pressFirstControl(norvel);
        const QString callback = service.callbackUrl();
        ASSERT_TRUE(waitUntil([&] {
            Program handOff(QStringLiteral(NORVEL_BINARY), {callback}, env);
            handOff.waitForExit();
            return norvel.waitForLine(QStringLiteral("[Agent.Controller] konuşma modeli seçilmedi"), 1000);
        }, 15000)) << norvel.output().toStdString();
        EXPECT_FALSE(prefs().contains(hiddenKey));

        // Signed in without a model: no bubble row to press.
        keyboard.type(0, 0x100 | 0x800); // closes the popover
        spin(300);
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
