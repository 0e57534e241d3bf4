#include "backend/AgentCapabilities.h"
#include "backend/SettingsSync.h"
#include "platform/Log.h"
#include "platform/Preferences.h"

#include "support/FakeWebService.h"
#include "support/TestUtil.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace norvel;
using platform::Preferences;
using test::FakeWebService;

namespace {

const char *const clearedFlags[] = {"norvel.agent.generateReply", "norvel.agent.speakReply", "norvel.agent.saveWords",
                                    "norvel.agent.saveConversation", "norvel.agent.recordConversations"};
const QString migrationLog = QStringLiteral("[Agent.Capabilities] sadece-dikte modu yeni anahtarlara taşındı (hepsi kapalı)");

QString k(const char *key) { return QString::fromUtf8(key); }

class PreferencesFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::Log::setSink([this](const QString &line) { logLines << line; });
    }
    void TearDown() override { platform::Log::setSink(nullptr); }

    // A fresh store for each row of a table.
    std::unique_ptr<Preferences> freshStore()
    {
        return std::make_unique<Preferences>(dir.filePath(QStringLiteral("prefs-%1.json").arg(++stores)));
    }

    QTemporaryDir dir;
    int stores = 0;
    QStringList logLines;
};

using CapabilitiesTest = PreferencesFixture;
using GenerationModeTest = PreferencesFixture;

} // namespace

TEST_F(CapabilitiesTest, FlagsReadTheStoredBooleanElseTheirDefault)
{
    auto store = freshStore();
    AgentCapabilities caps(*store);
    EXPECT_TRUE(caps.generateReply());
    EXPECT_TRUE(caps.pasteAtCursor());
    EXPECT_TRUE(caps.speakReply());
    EXPECT_TRUE(caps.saveWords());
    EXPECT_TRUE(caps.saveConversation());
    EXPECT_TRUE(caps.recordConversations());
    EXPECT_FALSE(caps.pressReturnAfterPaste());

    store->setString(k(AgentCapabilities::generateReplyKey), QStringLiteral("false"));
    store->setInteger(k(AgentCapabilities::speakReplyKey), 0);
    store->setBool(k(AgentCapabilities::saveWordsKey), false);
    store->setBool(k(AgentCapabilities::pressReturnAfterPasteKey), true);
    EXPECT_TRUE(caps.generateReply()) << "a text is not a Boolean";
    EXPECT_TRUE(caps.speakReply());
    EXPECT_FALSE(caps.saveWords()) << "read again at every use";
    EXPECT_TRUE(caps.pressReturnAfterPaste());
}

TEST_F(CapabilitiesTest, DictationOnlyModeMigratesOnce)
{
    struct Row
    {
        std::function<void(Preferences &)> onlyMode;
        bool hasBYO;
        bool flagsCleared;
        bool cleanCleared;
    };
    auto set = [](bool v) { return [v](Preferences &p) { p.setBool(k(AgentCapabilities::dictationOnlyModeKey), v); }; };
    auto text = [](Preferences &p) { p.setString(k(AgentCapabilities::dictationOnlyModeKey), QStringLiteral("true")); };
    auto absent = [](Preferences &) {};
    const Row rows[] = {
        {set(true), false, true, true}, {set(true), true, true, false}, {set(false), false, false, false},
        {set(false), true, false, false}, {absent, false, false, false}, {text, false, false, false},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        const Row &row = rows[i];
        logLines.clear();
        auto store = freshStore();
        row.onlyMode(*store);
        AgentCapabilities::migrateIfNeeded(*store, row.hasBYO);

        for (const char *flag : clearedFlags)
            EXPECT_EQ(store->boolValue(k(flag)), row.flagsCleared ? std::optional(false) : std::nullopt) << flag;
        EXPECT_EQ(store->boolValue(k(AgentCapabilities::dictationCleanKey)),
                  row.cleanCleared ? std::optional(false) : std::nullopt);
        EXPECT_FALSE(store->contains(k(AgentCapabilities::dictationOnlyModeKey)));
        EXPECT_EQ(store->boolValue(k(AgentCapabilities::migratedKey)), true);
        EXPECT_EQ(logLines.contains(migrationLog), row.flagsCleared);
        EXPECT_FALSE(store->contains(k(AgentCapabilities::pasteAtCursorKey)));

        // The guard holds: a second run changes nothing.
        store->setBool(k(AgentCapabilities::dictationOnlyModeKey), true);
        store->setBool(k(AgentCapabilities::generateReplyKey), true);
        AgentCapabilities::migrateIfNeeded(*store, false);
        EXPECT_EQ(store->boolValue(k(AgentCapabilities::dictationOnlyModeKey)), true);
        EXPECT_EQ(store->boolValue(k(AgentCapabilities::generateReplyKey)), true);
    }
}

TEST_F(GenerationModeTest, OlderSwitchMigratesOnce)
{
    struct Row
    {
        std::function<void(Preferences &)> autoGenerate;
        std::optional<QString> mode;
    };
    auto set = [](bool v) { return [v](Preferences &p) { p.setBool(k(SettingsSync::autoGenerateKey), v); }; };
    const Row rows[] = {
        {set(true), QStringLiteral("full")},
        {set(false), QStringLiteral("none")},
        {[](Preferences &) {}, QStringLiteral("text_only")},
        {[](Preferences &p) { p.setString(k(SettingsSync::autoGenerateKey), QStringLiteral("yes")); },
         QStringLiteral("text_only")},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        auto store = freshStore();
        store->setString(k(SettingsSync::generationModeKey), QStringLiteral("text_only"));
        rows[i].autoGenerate(*store);
        SettingsSync::migrateGenerationModeIfNeeded(*store);
        EXPECT_EQ(store->stringValue(k(SettingsSync::generationModeKey)), rows[i].mode);
        EXPECT_FALSE(store->contains(k(SettingsSync::autoGenerateKey)));
        EXPECT_EQ(store->boolValue(k(SettingsSync::modeMigratedKey)), true);

        store->setBool(k(SettingsSync::autoGenerateKey), true);
        SettingsSync::migrateGenerationModeIfNeeded(*store);
        EXPECT_EQ(store->stringValue(k(SettingsSync::generationModeKey)), rows[i].mode);
        EXPECT_TRUE(store->contains(k(SettingsSync::autoGenerateKey)));
    }
}

namespace {

class SettingsPullTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(web.listen());
        api = std::make_unique<test::ScopedEnv>("NORVEL_API_BASE", web.origin().toUtf8());
        Preferences::resetStandard();
        platform::Log::setSink([this](const QString &line) { logLines << line; });
    }
    void TearDown() override
    {
        platform::Log::setSink(nullptr);
        Preferences::resetStandard();
    }

    void answer(int status, QByteArray body)
    {
        web.route("GET", QStringLiteral("/api/v1/me/settings"), FakeWebService::Answer::json(status, std::move(body)));
    }

    FakeWebService web;
    std::unique_ptr<test::ScopedEnv> api;
    QStringList logLines;
};

const QByteArray serviceSettings = R"({"word_generation":"text_only","agent_generate_reply":false,
    "agent_speak_reply":true,"agent_save_words":true,"agent_save_conversation":false,"agent_record_audio":true,
    "unknown":1})";
const QByteArray otherSettings = R"({"word_generation":"full","agent_generate_reply":true,
    "agent_speak_reply":false,"agent_save_words":false,"agent_save_conversation":true,"agent_record_audio":false})";

} // namespace

TEST_F(SettingsPullTest, FillsOnlyKeysThatHoldNoValue)
{
    Preferences &prefs = Preferences::standard();
    prefs.setBool(k(AgentCapabilities::speakReplyKey), false);
    prefs.setString(k(AgentCapabilities::saveWordsKey), QStringLiteral("text counts as a value"));
    prefs.setBool(k(SettingsSync::autoGenerateKey), false);

    answer(200, serviceSettings);
    test::await(SettingsSync::syncSettings(QStringLiteral("tok")));
    ASSERT_EQ(web.requestCount(), 1);
    EXPECT_EQ(web.lastRequest().header("Authorization"), "Bearer tok");

    // The mode migration ran first, so the service's mode did not fill it.
    EXPECT_EQ(prefs.stringValue(k(SettingsSync::generationModeKey)), QStringLiteral("none"));
    EXPECT_EQ(prefs.boolValue(k(AgentCapabilities::generateReplyKey)), false);
    EXPECT_EQ(prefs.boolValue(k(AgentCapabilities::speakReplyKey)), false);
    EXPECT_EQ(prefs.stringValue(k(AgentCapabilities::saveWordsKey)), QStringLiteral("text counts as a value"));
    EXPECT_EQ(prefs.boolValue(k(AgentCapabilities::saveConversationKey)), false);
    EXPECT_EQ(prefs.boolValue(k(AgentCapabilities::recordConversationsKey)), true);
    EXPECT_FALSE(prefs.contains(k(AgentCapabilities::pasteAtCursorKey)));
    EXPECT_TRUE(logLines.isEmpty());

    // A later, different answer changes nothing.
    const QStringList before = prefs.keys();
    answer(200, otherSettings);
    test::await(SettingsSync::syncSettings(QStringLiteral("tok")));
    EXPECT_EQ(prefs.keys(), before);
    EXPECT_EQ(prefs.boolValue(k(AgentCapabilities::generateReplyKey)), false);
    EXPECT_EQ(prefs.boolValue(k(AgentCapabilities::recordConversationsKey)), true);
}

TEST_F(SettingsPullTest, FirstPullOfANewUserWritesAllSixKeys)
{
    answer(200, serviceSettings);
    test::await(SettingsSync::syncSettings(QStringLiteral("tok")));
    Preferences &prefs = Preferences::standard();
    EXPECT_EQ(prefs.stringValue(k(SettingsSync::generationModeKey)), QStringLiteral("text_only"));
    EXPECT_EQ(prefs.boolValue(k(AgentCapabilities::generateReplyKey)), false);
    EXPECT_EQ(prefs.boolValue(k(AgentCapabilities::speakReplyKey)), true);
    EXPECT_EQ(prefs.boolValue(k(AgentCapabilities::saveWordsKey)), true);
    EXPECT_EQ(prefs.boolValue(k(AgentCapabilities::saveConversationKey)), false);
    EXPECT_EQ(prefs.boolValue(k(AgentCapabilities::recordConversationsKey)), true);
    EXPECT_FALSE(AgentCapabilities().generateReply());
}

TEST_F(SettingsPullTest, AFailedPullSeedsNothingAndLogs)
{
    struct Row
    {
        int status;
        QByteArray body;
        const char *logged; // part of the log line after the prefix
    };
    const Row rows[] = {
        {200, R"({"word_generation":"full","agent_generate_reply":true,"agent_speak_reply":true,
                  "agent_save_words":true,"agent_save_conversation":true})",
         "agent_record_audio"},
        {200, R"({"word_generation":"full","agent_generate_reply":true,"agent_speak_reply":true,
                  "agent_save_words":"true","agent_save_conversation":true,"agent_record_audio":true})",
         "agent_save_words"},
        {401, "{}", "401"},
        {500, "down", "500"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.logged);
        logLines.clear();
        answer(row.status, row.body);
        test::await(SettingsSync::syncSettings(QStringLiteral("tok")));
        const QStringList keys = Preferences::standard().keys();
        EXPECT_EQ(keys, QStringList{k(SettingsSync::modeMigratedKey)});
        ASSERT_EQ(logLines.size(), 1);
        EXPECT_TRUE(logLines[0].startsWith(QStringLiteral("[SettingsSync] ayarlar çekilemedi: "))) << logLines[0].toStdString();
        EXPECT_TRUE(logLines[0].contains(QLatin1String(row.logged))) << logLines[0].toStdString();
    }
}
