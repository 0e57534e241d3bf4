/*
 * Tests the wipe of all local data, both called directly through AppCleanup::wipeAllData and
 * through the settings window's wipe button and its confirmation box. storeEverything fills every
 * place the program keeps data: keychain auth and BYO keys, a separate secret, the login item,
 * both preference files, model folders, a recording and the cache. expectNothingLeft checks that
 * each one is gone while other programs' models in the shared hub folder remain. A log sink
 * collects lines so tests can check skip messages, and the first test also checks that quitting
 * afterwards writes nothing back.
 */
#include "app/AppCleanup.h"
#include "app/AppDelegate.h"
#include "app/SettingsView.h"
#include "app/SettingsWindowController.h"
#include "backend/Keychain.h"
#include "backend/StoredAuth.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/SecretStore.h"
#include "shell/HotkeySettings.h"
#include "shell/LoginItemManager.h"
#include "voice/SessionRecorder.h"
#include "voice/WhisperTranscriber.h"

#include "support/TestUtil.h"

#include "TestCoach.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace norvel;

namespace {

// Creates the parent folders first; a failed open ends only this helper with a fatal failure, not
// the calling test.
void writeFile(const QString &path, const QByteArray &bytes = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The model hub folder that this program shares with other programs.
QString hub()
{
    return platform::Paths::documents() + QStringLiteral("/huggingface/models");
}

// Builds the service and account attributes a secret is looked up or stored by.
platform::SecretStore::Attributes item(const char *service, const char *account)
{
    return {{QStringLiteral("service"), QString::fromLatin1(service)},
            {QStringLiteral("account"), QString::fromLatin1(account)}};
}

// The lookup gives a pair whose second member holds the secret when one was found.
bool secretExists(const platform::SecretStore::Attributes &attributes)
{
    return platform::SecretStore::instance().lookup(attributes).second.has_value();
}

// SetUp resets the keychain and the standard preferences so each test starts empty, and collects
// log lines for message checks.
class DataWipeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Keychain::resetForTesting();
        platform::Preferences::resetStandard();
        platform::Log::setSink([this](const QString &line) { logLines << line; });
    }

    // The sink is removed first because its lambda captures this fixture, which is destroyed after
    // TearDown.
    void TearDown() override
    {
        platform::Log::setSink(nullptr);
        platform::Preferences::resetStandard();
    }

    // Everything the program stores, in the places it stores it.
    void storeEverything()
    {
        // An auth record that expires an hour from now, saved encoded in the keychain.
        StoredAuth auth;
        auth.idToken = QStringLiteral("id-token");
        auth.userId = QStringLiteral("user-1");
        auth.expiresAt = QDateTime::currentDateTimeUtc().addSecs(3600);
        auth.refreshToken = QStringLiteral("refresh");
        ASSERT_TRUE(Keychain::save(auth.encode()));
        // One BYO key for each of the three providers, so the wipe has to remove all of them.
        for (const char *provider : {"openai", "anthropic", "gemini"})
            ASSERT_TRUE(Keychain::byoSave(QString::fromLatin1(provider), QStringLiteral("sk-1")));
        // A secret under its own service and account, outside the Keychain helpers, which the wipe
        // must also remove.
        ASSERT_EQ(platform::SecretStore::instance().store(item("com.quillmar.norvel.anthropic-api-key", "apikey"),
                                                          "sk-coach", QStringLiteral("coach")),
                  platform::SecretStore::Success);
        ASSERT_EQ(LoginItemManager::setEnabled(true), LoginItemManager::Status::enabled);
        // Both programs' settings, each with a damaged file the store set aside.
        const QString shareDomain = QString::fromLatin1(platform::Preferences::shareDomain);
        // Writes truncated JSON to both preference files, so loading them meets a damaged file.
        for (const QString &path : {platform::Preferences::standard().filePath(),
                                    platform::Preferences::domainFilePath(shareDomain)})
            writeFile(path, "{\"norvelLayoutMode\": ");
        platform::Preferences::standard().reload();
        platform::Preferences share(platform::Preferences::domainFilePath(shareDomain));
        share.setString(QStringLiteral("norvelLayoutMode"), QStringLiteral("stacked"));
        // Three files must be in the preference folder at this point, so the wipe has more than a
        // single file to remove.
        ASSERT_EQ(configFiles().size(), 3);
        // The migration flag is checked again at the end of the first test to prove it did not
        // come back.
        platform::Preferences::standard().setBool(QStringLiteral("norvel.agent.speakReply"), false);
        platform::Preferences::standard().setBool(QStringLiteral("norvel.hotkey.pttMigration.v2"), true);
        // One file in each catalog model's folder, so every model folder exists before the wipe.
        for (const auto &row : WhisperTranscriber::catalog())
            writeFile(*WhisperTranscriber::modelFolder(row.variant) + QStringLiteral("/config.json"));
        writeFile(SessionRecorder::recordingsFolder() + QStringLiteral("/LEFTOVER.m4a"));
        writeFile(platform::Paths::caches() + QStringLiteral("/cache.bin"));
    }

    // The files in the preference folder.
    static QStringList configFiles()
    {
        // Hidden and system entries are listed too, so dot files left behind still count.
        return QDir(platform::Paths::config()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    // Models other programs keep in the same shared hub folder.
    static QStringList otherModels()
    {
        // Includes a sibling under whisper.cpp, so the wipe must remove only its own model folders
        // and not their shared parents.
        return {hub() + QStringLiteral("/ggerganov/whisper.cpp/other-program/model.bin"),
                hub() + QStringLiteral("/ggerganov/other-repo/model.bin"),
                hub() + QStringLiteral("/someone/else/model.bin")};
    }

    void expectNothingLeft()
    {
        EXPECT_FALSE(Keychain::load().has_value());
        EXPECT_FALSE(secretExists(item("com.quillmar.norvel.mac", "auth")));
        for (const char *provider : {"openai", "anthropic", "gemini"})
            EXPECT_FALSE(Keychain::byoLoad(QString::fromLatin1(provider)).has_value()) << provider;
        EXPECT_FALSE(secretExists(item("com.quillmar.norvel.anthropic-api-key", "apikey")));
        EXPECT_FALSE(QFile::exists(LoginItemManager::entryPath()));
        EXPECT_FALSE(QFile::exists(platform::Preferences::standard().filePath()));
        // Nothing of either program's settings, and no empty folder of ours.
        EXPECT_EQ(configFiles(), QStringList());
        EXPECT_FALSE(QFileInfo::exists(platform::Paths::config()));
        for (const auto &row : WhisperTranscriber::catalog())
            EXPECT_FALSE(QFileInfo::exists(*WhisperTranscriber::modelFolder(row.variant))) << row.variant.toStdString();
        EXPECT_FALSE(QFileInfo::exists(platform::Paths::applicationSupport()));
        EXPECT_FALSE(QFileInfo::exists(platform::Paths::caches()));
        for (const QString &model : otherModels())
            EXPECT_TRUE(QFile::exists(model)) << model.toStdString();
    }

    QStringList logLines;
};

} // namespace

// Cancelling changes nothing; confirming ends the session, removes everything and asks to quit
// once; later quit steps and writes recreate nothing.
TEST_F(DataWipeTest, ConfirmedWipeLeavesNothingAndTheQuitBringsNothingBack)
{
    storeEverything();
    for (const QString &model : otherModels())
        writeFile(model);

    test::TestCoach testCoach;
    auto delegate = std::make_unique<AppDelegate>();
    AgentController *coach = testCoach.make();
    delegate->setCoach(coach);
    // A session is open and its recording is being written.
    coach->beginSessionIfNeeded(false);
    auto recorder = std::make_shared<SessionRecorder>(QUuid::createUuid());
    AgentControllerTestAccess::setRecorder(*coach, recorder);
    // One second of a 0.3-amplitude sine at 16000 Hz, enough to start writing the recording.
    std::vector<float> tone(16000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3f * float(std::sin(double(i) * 0.1));
    recorder->append(tone, 16000);
    const QString part = recorder->url() + QStringLiteral(".part");
    // Waits for the in-progress .part file so the wipe has a recording still being written to
    // remove.
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(part); }));
    // Only the coach holds the recorder after this, so its release is the coach's doing.
    recorder.reset();

    int terminated = 0;
    SettingsWindowController *settings = delegate->settingsWindow();
    // Counts quit requests instead of quitting the test process.
    settings->terminate = [&] { ++terminated; };
    delegate->openSettings();
    ASSERT_NE(settings->view(), nullptr);

    // Clicks wipe, finds the confirmation box by its object name and clicks the button with the
    // given label; a missing box or button fails the test.
    auto answer = [&](const QString &label) {
        settings->view()->wipeButton()->click();
        auto *box = settings->view()->findChild<QMessageBox *>(QStringLiteral("wipeConfirmation"));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("Tüm yerel veri silinecek. Devam edilsin mi?"));
        for (QAbstractButton *button : box->buttons())
            if (button->text() == label) {
                button->click();
                return;
            }
        FAIL() << "no button " << label.toStdString();
    };

    // "İptal" changes nothing.
    answer(QStringLiteral("İptal"));
    EXPECT_EQ(terminated, 0);
    EXPECT_TRUE(coach->state()->isSessionActive());
    EXPECT_NE(coach->recorder(), nullptr);
    EXPECT_TRUE(QFile::exists(platform::Preferences::standard().filePath()));
    EXPECT_TRUE(Keychain::load().has_value());

    // Confirming must end the session, drop the recorder and ask to quit exactly once.
    answer(QStringLiteral("Sil ve uygulamayı kapat"));
    EXPECT_EQ(terminated, 1);
    EXPECT_FALSE(coach->state()->isSessionActive());
    EXPECT_EQ(coach->recorder(), nullptr);
    expectNothingLeft();
    EXPECT_TRUE(logLines.contains(QStringLiteral(
        "[Norvel] izin sıfırlama atlandı: bu sistemde uygulama başına izin kaydı yok (com.quillmar.norvel.mac)")));

    // The quit steps and whatever still runs write nothing back.
    delegate->applicationWillTerminate();
    EXPECT_FALSE(coach->state()->isSessionActive());
    delegate->hotkeySettings()->update({0, 0x1000, QStringLiteral("A")});
    platform::Preferences::standard().setBool(QStringLiteral("norvel.agent.speakReply"), true);
    delegate.reset();
    test::spin(100);
    expectNothingLeft();
    // Reloading from disk shows that neither the migration flag nor the changed hotkey was written
    // back.
    platform::Preferences::resetStandard();
    EXPECT_FALSE(platform::Preferences::standard().contains(QStringLiteral("norvel.hotkey.pttMigration.v2")));
    EXPECT_EQ(HotkeySettings().config(), HotkeySettings::defaultConfig());
}

TEST_F(DataWipeTest, WipeWithNothingStoredCompletes)
{
    for (const QString &model : otherModels())
        writeFile(model);
    // A wipe with nothing stored still completes and still logs the skipped permission reset;
    // other programs' models remain.
    AppCleanup::wipeAllData();
    expectNothingLeft();
    EXPECT_TRUE(logLines.contains(QStringLiteral(
        "[Norvel] izin sıfırlama atlandı: bu sistemde uygulama başına izin kaydı yok (com.quillmar.norvel.mac)")));
}

// Only folders of this program that lie below the home folder are removed; anything else is
// skipped and logged.
TEST_F(DataWipeTest, WhatIsNotOursOrNotBelowHomeSurvives)
{
    const QStringList folders = AppCleanup::foldersToRemove();
    ASSERT_FALSE(folders.isEmpty());
    EXPECT_TRUE(folders.contains(platform::Paths::applicationSupport()));
    EXPECT_TRUE(folders.contains(platform::Paths::caches()));
    // The hub's shared folders themselves are never on the list.
    EXPECT_FALSE(folders.contains(hub() + QStringLiteral("/ggerganov")));
    EXPECT_FALSE(folders.contains(hub() + QStringLiteral("/ggerganov/whisper.cpp")));

    // A cache folder outside the home folder is left alone, with what is in it.
    const QString outside = qEnvironmentVariable("NORVEL_TEST_TMP") + QStringLiteral("/outside-home/cache");
    // The cache folder must really lie outside home, or the skip below would prove nothing.
    ASSERT_FALSE(outside.startsWith(platform::Paths::home() + QLatin1Char('/')));
    test::ScopedEnv cacheHome("XDG_CACHE_HOME", outside.toUtf8());
    // With XDG_CACHE_HOME set, the cache folder becomes the program's own subfolder of it.
    ASSERT_EQ(platform::Paths::caches(), outside + QStringLiteral("/norvel"));
    writeFile(platform::Paths::caches() + QStringLiteral("/keep.bin"));
    writeFile(platform::Paths::applicationSupport() + QStringLiteral("/Recordings/LEFTOVER.m4a"));
    // Another program's file in the preference folder keeps the folder.
    const QString foreign = platform::Paths::config() + QStringLiteral("/notes.json");
    // A foreign file in the preference folder must keep that folder, while the program's own
    // preference file is removed.
    writeFile(foreign);
    platform::Preferences::standard().setBool(QStringLiteral("norvel.agent.speakReply"), false);

    AppCleanup::wipeAllData();
    // The cache outside home survives with its contents, and the skip is logged with its path.
    EXPECT_TRUE(QFile::exists(platform::Paths::caches() + QStringLiteral("/keep.bin")));
    EXPECT_TRUE(logLines.contains(QStringLiteral("[Norvel] silme atlandı, güvenli olmayan yol: ") + outside
                                  + QStringLiteral("/norvel")));
    EXPECT_FALSE(QFileInfo::exists(platform::Paths::applicationSupport()));
    // Only the foreign file is left in the preference folder.
    EXPECT_EQ(configFiles(), QStringList{QStringLiteral("notes.json")});
}
