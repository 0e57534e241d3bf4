#include "app/AppCleanup.h"
#include "app/AppDelegate.h"
#include "app/CoachSeam.h"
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

// A coach with a session open and its audio being recorded by a real
// recorder; it records which of its operations the shell called.
class RecordingCoach : public CoachSeam
{
    Q_OBJECT
public:
    using CoachSeam::CoachSeam;

    std::unique_ptr<SessionRecorder> recorder;
    bool sessionActive = true;
    QStringList calls;

    void discardSession()
    {
        calls << QStringLiteral("discard");
        if (recorder)
            recorder->discard();
        recorder.reset();
        sessionActive = false;
    }

    bool isReady() const override { return true; }
    bool hudHidden() const override { return false; }
    void setHudHidden(bool) override {}
    std::optional<QDateTime> hudSnoozedUntil() const override { return std::nullopt; }
    bool isMicIdle() const override { return true; }
    bool isProcessing() const override { return false; }
    bool isSessionActive() const override { return sessionActive; }
    void beginSessionIfNeeded(bool) override {}
    // A normal end keeps the recording for its upload.
    void endSession() override
    {
        calls << QStringLiteral("endSession");
        if (recorder)
            recorder->finishSync();
    }
    void setCloseSessionWhenIdle(bool) override {}
    void finalizeRecordingOnTerminate() override
    {
        calls << QStringLiteral("finalize");
        if (recorder)
            recorder->finishSync();
        recorder.reset();
    }
    bool isSavingSession() const override { return false; }
    QWidget *createPanel(QWidget *parent) override { return new QLabel(parent); }
};

void writeFile(const QString &path, const QByteArray &bytes = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QString hub()
{
    return platform::Paths::documents() + QStringLiteral("/huggingface/models");
}

platform::SecretStore::Attributes item(const char *service, const char *account)
{
    return {{QStringLiteral("service"), QString::fromLatin1(service)},
            {QStringLiteral("account"), QString::fromLatin1(account)}};
}

bool secretExists(const platform::SecretStore::Attributes &attributes)
{
    return platform::SecretStore::instance().lookup(attributes).second.has_value();
}

class DataWipeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Keychain::resetForTesting();
        platform::Preferences::resetStandard();
        platform::Log::setSink([this](const QString &line) { logLines << line; });
    }

    void TearDown() override
    {
        platform::Log::setSink(nullptr);
        platform::Preferences::resetStandard();
    }

    // Everything the program stores, in the places it stores it.
    void storeEverything()
    {
        StoredAuth auth;
        auth.idToken = QStringLiteral("id-token");
        auth.userId = QStringLiteral("user-1");
        auth.expiresAt = QDateTime::currentDateTimeUtc().addSecs(3600);
        auth.refreshToken = QStringLiteral("refresh");
        ASSERT_TRUE(Keychain::save(auth.encode()));
        for (const char *provider : {"openai", "anthropic", "gemini"})
            ASSERT_TRUE(Keychain::byoSave(QString::fromLatin1(provider), QStringLiteral("sk-1")));
        ASSERT_EQ(platform::SecretStore::instance().store(item("com.quillmar.norvel.anthropic-api-key", "apikey"),
                                                          "sk-coach", QStringLiteral("coach")),
                  platform::SecretStore::Success);
        ASSERT_EQ(LoginItemManager::setEnabled(true), LoginItemManager::Status::enabled);
        platform::Preferences::standard().setBool(QStringLiteral("norvel.agent.speakReply"), false);
        platform::Preferences::standard().setBool(QStringLiteral("norvel.hotkey.pttMigration.v2"), true);
        for (const auto &row : WhisperTranscriber::catalog())
            writeFile(*WhisperTranscriber::modelFolder(row.variant) + QStringLiteral("/config.json"));
        writeFile(SessionRecorder::recordingsFolder() + QStringLiteral("/LEFTOVER.m4a"));
        writeFile(platform::Paths::caches() + QStringLiteral("/cache.bin"));
    }

    // Models other programs keep in the same shared hub folder.
    static QStringList otherModels()
    {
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

TEST_F(DataWipeTest, ConfirmedWipeLeavesNothingAndTheQuitBringsNothingBack)
{
    storeEverything();
    for (const QString &model : otherModels())
        writeFile(model);

    auto delegate = std::make_unique<AppDelegate>();
    auto *coach = new RecordingCoach(delegate.get());
    delegate->setCoach(coach);
    delegate->discardCoachSession = [coach] { coach->discardSession(); };
    // The open session's recording is being written.
    coach->recorder = std::make_unique<SessionRecorder>(QUuid::createUuid());
    std::vector<float> tone(16000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3f * float(std::sin(double(i) * 0.1));
    coach->recorder->append(tone, 16000);
    const QString part = coach->recorder->url() + QStringLiteral(".part");
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(part); }));

    int terminated = 0;
    SettingsWindowController *settings = delegate->settingsWindow();
    settings->terminate = [&] { ++terminated; };
    delegate->openSettings();
    ASSERT_NE(settings->view(), nullptr);

    auto answer = [&](const QString &label) {
        settings->view()->wipeButton()->click();
        auto *box = settings->view()->findChild<QMessageBox *>(QStringLiteral("wipeConfirmation"));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("Tüm yerel veri silinecek ve izinler sıfırlanacak. Devam edilsin mi?"));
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
    EXPECT_TRUE(coach->calls.isEmpty());
    EXPECT_TRUE(QFile::exists(platform::Preferences::standard().filePath()));
    EXPECT_TRUE(Keychain::load().has_value());

    answer(QStringLiteral("Sil ve uygulamayı kapat"));
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(coach->calls, QStringList{QStringLiteral("discard")});
    expectNothingLeft();
    EXPECT_TRUE(logLines.contains(QStringLiteral(
        "[Norvel] izin sıfırlama atlandı: bu sistemde uygulama başına izin kaydı yok (com.quillmar.norvel.mac)")));

    // The quit steps and whatever still runs write nothing back.
    delegate->applicationWillTerminate();
    EXPECT_EQ(coach->calls, QStringList{QStringLiteral("discard")});
    delegate->hotkeySettings()->update({0, 0x1000, QStringLiteral("A")});
    platform::Preferences::standard().setBool(QStringLiteral("norvel.agent.speakReply"), true);
    delegate.reset();
    test::spin(100);
    expectNothingLeft();
    platform::Preferences::resetStandard();
    EXPECT_FALSE(platform::Preferences::standard().contains(QStringLiteral("norvel.hotkey.pttMigration.v2")));
    EXPECT_EQ(HotkeySettings().config(), HotkeySettings::defaultConfig());
}

TEST_F(DataWipeTest, WipeWithNothingStoredCompletes)
{
    for (const QString &model : otherModels())
        writeFile(model);
    AppCleanup::wipeAllData();
    expectNothingLeft();
    EXPECT_TRUE(logLines.contains(QStringLiteral(
        "[Norvel] izin sıfırlama atlandı: bu sistemde uygulama başına izin kaydı yok (com.quillmar.norvel.mac)")));
}

TEST_F(DataWipeTest, OnlyFoldersBelowHomeAreRemoved)
{
    const QStringList folders = AppCleanup::foldersToRemove();
    ASSERT_FALSE(folders.isEmpty());
    for (const QString &folder : folders)
        EXPECT_TRUE(folder.startsWith(platform::Paths::home() + QLatin1Char('/'))) << folder.toStdString();
    EXPECT_TRUE(folders.contains(platform::Paths::applicationSupport()));
    EXPECT_TRUE(folders.contains(platform::Paths::caches()));
    // The hub's shared folders themselves are never on the list.
    EXPECT_FALSE(folders.contains(hub() + QStringLiteral("/ggerganov")));
    EXPECT_FALSE(folders.contains(hub() + QStringLiteral("/ggerganov/whisper.cpp")));
}

#include "DataWipeTest.moc"
