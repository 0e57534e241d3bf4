#include "backend/AgentCapabilities.h"
#include "backend/Keychain.h"
#include "backend/StoredAuth.h"
#include "coach/AgentController.h"
#include "platform/Preferences.h"

#include "shell/XKeyboard.h"
#include "shell/XtermTarget.h"
#include "support/FakeWebService.h"
#include "support/TestUtil.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace norvel;
using namespace norvel::test;

namespace {

// The recognised sentence and the clean-up the service makes of it: Turkish
// letters that a wrong key code or a wrong encoding would break.
const QString transcript = QStringLiteral("merhaba dünya çığ şöyle");
const QString cleaned = QStringLiteral("Merhaba dünya, çığ şöyle.");

bool setLayout(const QStringList &args) { return QProcess::execute(QStringLiteral("setxkbmap"), args) == 0; }

// A dictated utterance on a real X server, from the hand-over of its
// transcript to the text in another program: the coach on its real paste
// layer, the web service's clean-up on loopback, a Turkish keyboard layout.
class DictationPasteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(web.listen());
        apiBase.emplace("NORVEL_API_BASE", web.origin().toUtf8());
        web.route("POST", "/api/v1/dictation/clean", [](const FakeWebService::Request &r) {
            return FakeWebService::Answer::json(
                r.body.contains(transcript.toUtf8()) ? 200 : 400,
                QByteArrayLiteral(R"({"text":"<clean>)") + cleaned.toUtf8() + QByteArrayLiteral(R"(</clean>"})"));
        });
        StoredAuth auth;
        auth.idToken = QStringLiteral("id-token-paste");
        auth.expiresAt = QDateTime::currentDateTimeUtc().addDays(1);
        auth.userId = QStringLiteral("u1");
        Keychain::resetForTesting();
        ASSERT_TRUE(Keychain::save(auth.encode()));
        auto &prefs = platform::Preferences::standard();
        prefs.setBool(QString::fromLatin1(AgentCapabilities::generateReplyKey), false);
        prefs.setBool(QString::fromLatin1(AgentCapabilities::pressReturnAfterPasteKey), true);
        ASSERT_TRUE(setLayout({QStringLiteral("-layout"), QStringLiteral("tr")}));
        ASSERT_TRUE(keyboard.isOpen());
        // The coach reads the stored session itself (no AuthManager).
        coach = std::make_unique<AgentController>();
    }
    void TearDown() override
    {
        coach.reset();
        setLayout({QStringLiteral("-layout"), QStringLiteral("us")});
    }

    void focus(const QString &instance)
    {
        unsigned long window = 0;
        ASSERT_TRUE(waitUntil([&] { return (window = keyboard.findWindow(instance)) != 0; }));
        keyboard.focus(window);
        spin(200);
    }

    FakeWebService web;
    std::optional<ScopedEnv> apiBase;
    XKeyboard keyboard;
    std::unique_ptr<AgentController> coach;
};

} // namespace

TEST_F(DictationPasteTest, CleanedTextReachesALineEditAndAnXtermAndStaysOnTheClipboard)
{
    QClipboard &clipboard = *QApplication::clipboard();

    // A Qt line edit in another program: the text, then Return (which makes it print the line).
    {
        QProcess target;
        QByteArray printed;
        QObject::connect(&target, &QProcess::readyReadStandardOutput,
                         [&] { printed += target.readAllStandardOutput(); });
        target.start(QStringLiteral(NORVEL_PASTE_TARGET), {});
        ASSERT_TRUE(waitUntil([&] { return printed.contains("ready\n"); }));
        focus(QStringLiteral("tool_paste_target"));
        clipboard.setText(QStringLiteral("önceki pano"));

        test::await(coach->onUtterance(transcript));
        EXPECT_TRUE(waitUntil([&] { return printed.contains(QByteArray(cleaned.toUtf8() + '\n')); }))
            << printed.toStdString();
        test::spin(300);
        EXPECT_EQ(clipboard.text(), cleaned);
        target.kill();
        target.waitForFinished();
    }

    // An xterm (it pastes PRIMARY with Shift+Insert): the line and its Return.
    XtermTarget xterm;
    ASSERT_TRUE(xterm.waitUntilReady());
    focus(QStringLiteral("xterm"));
    clipboard.setText(QStringLiteral("önceki pano 2"));
    clipboard.setText(QStringLiteral("eski seçim"), QClipboard::Selection);

    test::await(coach->onUtterance(transcript));
    EXPECT_TRUE(waitUntil([&] { return xterm.contents() == cleaned + u'\n'; })) << xterm.contents().toStdString();
    test::spin(300);
    EXPECT_EQ(clipboard.text(), cleaned);
    EXPECT_EQ(clipboard.text(QClipboard::Selection), cleaned);
}
