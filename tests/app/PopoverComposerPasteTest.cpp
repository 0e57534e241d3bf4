// The real popover on a real X server, with the coach on its real paste
// layer: a message sent from the composer with Return goes to the coach's
// pipeline and is never pasted back into the composer, and with "Return after
// paste" on and no reply it is not sent again and again.
#include "app/MenuBarView.h"
#include "app/PopoverWindow.h"
#include "backend/AgentCapabilities.h"
#include "backend/Keychain.h"
#include "backend/StoredAuth.h"
#include "coachui/AgentView.h"
#include "platform/Log.h"
#include "platform/Preferences.h"
#include "shell/HotkeySettings.h"
#include "shell/UpdateController.h"
#include "translate/AppState.h"

#include "shell/XKeyboard.h"
#include "support/FakeWebService.h"
#include "support/TestUtil.h"
#include "ui/TestCoach.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace norvel;
using namespace norvel::test;

namespace {

const QString notIntoNorvel =
    QStringLiteral("[Norvel] yapıştırma: klavye Norvel'in kendi penceresinde — tuş gönderilmedi, metin panoda");

// A key held as a person holds it.
void pressKey(XKeyboard &keyboard, const char *keysym)
{
    const unsigned code = keyboard.keycode(keysym);
    keyboard.press(code);
    spin(120);
    keyboard.release(code);
    spin(60);
}

} // namespace

TEST(PopoverComposerPasteTest, AComposerMessageGoesToTheCoachNotBackIntoTheComposer)
{
    FakeWebService web;
    ASSERT_TRUE(web.listen());
    ScopedEnv apiBase("NORVEL_API_BASE", web.origin().toUtf8());
    web.route("POST", QStringLiteral("/api/v1/dictation/clean"), [](const FakeWebService::Request &) {
        return FakeWebService::Answer::json(200, QByteArrayLiteral(R"({"text":"<clean>merhaba</clean>"})"));
    });
    const auto cleanUps = [&] {
        const auto requests = web.requests();
        return std::count_if(requests.cbegin(), requests.cend(), [](const FakeWebService::Request &r) {
            return r.path == QStringLiteral("/api/v1/dictation/clean");
        });
    };
    StoredAuth auth;
    auth.idToken = QStringLiteral("id-token-composer");
    auth.expiresAt = QDateTime::currentDateTimeUtc().addDays(1);
    auth.userId = QStringLiteral("u1");
    Keychain::resetForTesting();
    ASSERT_TRUE(Keychain::save(auth.encode()));
    auto &prefs = platform::Preferences::standard();
    prefs.setBool(QString::fromLatin1(AgentCapabilities::generateReplyKey), false);
    prefs.setBool(QString::fromLatin1(AgentCapabilities::pressReturnAfterPasteKey), true);
    QStringList logs;
    platform::Log::setSink([&](const QString &line) { logs << line; });
    const auto unhook = qScopeGuard([] { platform::Log::setSink(nullptr); });

    // The user's program has the focus under the popover.
    XKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());
    QProcess target;
    QByteArray printed;
    QObject::connect(&target, &QProcess::readyReadStandardOutput, [&] { printed += target.readAllStandardOutput(); });
    target.start(QStringLiteral(NORVEL_PASTE_TARGET), {QStringLiteral("--echo")});
    ASSERT_TRUE(waitUntil([&] { return printed.contains("ready\n"); }));
    unsigned long window = 0;
    ASSERT_TRUE(waitUntil([&] { return (window = keyboard.findWindow(QStringLiteral("tool_paste_target"))) != 0; }));
    keyboard.focus(window);
    spin(200);
    QApplication::clipboard()->setText(QStringLiteral("önceki pano"));

    std::unique_ptr<AppState> appState(new AppState(
        new AuthManager(QStringLiteral("http://127.0.0.1:9"), [](const QUrl &) { return true; })));
    HotkeySettings hotkeys;
    UpdateController updater;
    TestCoach testCoach;
    std::unique_ptr<AgentController> coach(testCoach.make());
    TestCoach::setStage(*coach, AgentState::OnboardingStage::ready);
    auto *view = new MenuBarView(appState.get(), &hotkeys, coach.get(), [] {}, &updater);
    PopoverWindow popover(view);
    popover.showAt(QRect(100, 0, 24, 24), true);
    ASSERT_TRUE(waitUntil([&] { return QApplication::activePopupWidget() == &popover; }));
    auto *panel = qobject_cast<AgentView *>(view->coachPanel());
    ASSERT_NE(panel, nullptr);
    QLineEdit *composer = panel->composerField();
    ASSERT_NE(composer, nullptr);
    composer->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitUntil([&] { return composer->hasFocus(); }));
    spin(200);

    for (const char *key : {"m", "e", "r", "h", "a", "b", "a"})
        pressKey(keyboard, key);
    ASSERT_TRUE(waitUntil([&] { return composer->text() == QStringLiteral("merhaba"); }))
        << composer->text().toStdString();
    pressKey(keyboard, "Return");
    ASSERT_TRUE(waitUntil([&] { return logs.contains(notIntoNorvel); }, 15000)) << logs.join(u'\n').toStdString();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("merhaba"));

    // A key typed now lands after anything posted before it: the composer
    // holds only that key, so nothing was pasted back and no Return sent it
    // again; and no second clean-up started.
    pressKey(keyboard, "x");
    ASSERT_TRUE(waitUntil([&] { return !composer->text().isEmpty(); }));
    EXPECT_EQ(composer->text(), QStringLiteral("x"));
    EXPECT_EQ(cleanUps(), 1);
    EXPECT_EQ(logs.count(notIntoNorvel), 1);
    EXPECT_EQ(QString::fromUtf8(printed), QStringLiteral("ready\n")) << "the program under the popover got keys";

    popover.hide();
    coach.reset();
    target.kill();
    target.waitForFinished();
    Keychain::resetForTesting();
}
