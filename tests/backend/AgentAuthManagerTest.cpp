#include "backend/AgentAuthManager.h"
#include "platform/SecretStore.h"

#include "support/MemorySecretStore.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace norvel;
using platform::SecretStore;

namespace {

const SecretStore::Attributes coachItem{{QStringLiteral("service"), QStringLiteral("com.quillmar.norvel.anthropic-api-key")},
                                        {QStringLiteral("account"), QStringLiteral("apikey")}};

// A home folder of its own for each case, so the command-line tool's file is ours.
class AgentAuthManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        m_env.emplace("HOME", m_home.path().toUtf8());
        SecretStore::instance().remove(coachItem);
    }
    void TearDown() override { SecretStore::instance().remove(coachItem); }

    void writeSettings(const std::optional<QByteArray> &content)
    {
        const QString path = m_home.path() + QStringLiteral("/.claude/settings.json");
        QFile::remove(path);
        if (!content)
            return;
        ASSERT_TRUE(QDir(m_home.path()).mkpath(QStringLiteral(".claude")));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(*content);
    }

    QTemporaryDir m_home;
    std::optional<test::ScopedEnv> m_env;
};
} // namespace

TEST_F(AgentAuthManagerTest, ResolutionTable)
{
    struct Row
    {
        std::optional<QByteArray> keychain;
        std::optional<QByteArray> settings;
        AgentProvider expected;
        bool cliDetected;
        const char *why;
    };
    const auto local = [](const char *k) { return AgentProvider::local(QString::fromUtf8(k)); };
    const Row rows[] = {
        {"sk-ant-kc", R"({"apiKey":"sk-ant-file"})", local("sk-ant-kc"), false, "the keychain key wins"},
        {"my own key", std::nullopt, local("my own key"), false, "a keychain key needs no prefix"},
        {"", R"({"apiKey":"sk-ant-file"})", local("sk-ant-file"), true, "empty keychain data: the file is next"},
        {std::nullopt, R"({"apiKey":"sk-ant- spaced \n"})", local("sk-ant- spaced \n"), true, "the key is not trimmed"},
        {std::nullopt, std::nullopt, AgentProvider::backend(), false, "nothing anywhere"},
        {std::nullopt, R"({"apiKey":"sk-proj-openai"})", AgentProvider::backend(), false, "another provider's key"},
        {std::nullopt, R"([{"apiKey":"sk-ant-x"}])", AgentProvider::backend(), false, "a JSON array"},
        {std::nullopt, R"({"env":{"apiKey":"sk-ant-x"}})", AgentProvider::backend(), false, "only nested"},
        {std::nullopt, R"({"apiKey":42})", AgentProvider::backend(), false, "not a string"},
        {std::nullopt, R"({"apiKey":"sk-ant-x")", AgentProvider::backend(), false, "malformed"},
        {std::nullopt, "", AgentProvider::backend(), false, "empty file"},
    };
    for (const Row &r : rows) {
        SecretStore::instance().remove(coachItem);
        if (r.keychain) {
            ASSERT_EQ(SecretStore::instance().store(coachItem, *r.keychain, QStringLiteral("coach key")),
                      SecretStore::Success);
        }
        writeSettings(r.settings);
        AgentAuthManager manager;
        const AgentProvider got = test::await(manager.resolveProvider());
        EXPECT_EQ(got, r.expected) << r.why;
        EXPECT_EQ(manager.provider(), r.expected) << r.why;
        EXPECT_EQ(manager.claudeCLIDetected(), r.cliDetected) << r.why;
    }
}

TEST_F(AgentAuthManagerTest, UnreadableSourcesLeadOnToBackend)
{
    // The settings path is a folder, and the keychain refuses or holds bytes
    // that are not UTF-8.
    ASSERT_TRUE(QDir(m_home.path()).mkpath(QStringLiteral(".claude/settings.json")));
    test::MemorySecretStore store;
    ASSERT_EQ(store.store(coachItem, QByteArray("\xff\xfe", 2), QStringLiteral("coach key")), SecretStore::Success);
    AgentAuthManager manager;
    EXPECT_EQ(test::await(manager.resolveProvider()), AgentProvider::backend());

    store.script = [](const test::MemorySecretStore::Call &) { return std::optional<int>(SecretStore::Failure); };
    writeSettings(std::nullopt);
    QDir(m_home.path()).rmdir(QStringLiteral(".claude/settings.json"));
    writeSettings(R"({"apiKey":"sk-ant-file"})");
    EXPECT_EQ(test::await(manager.resolveProvider()), AgentProvider::local(QStringLiteral("sk-ant-file")))
        << "a keychain failure moves on to the file";
}

TEST_F(AgentAuthManagerTest, DetectionStaysAfterTheFileIsGone)
{
    AgentAuthManager manager;
    QSignalSpy providerSpy(&manager, &AgentAuthManager::providerChanged);
    QSignalSpy detectedSpy(&manager, &AgentAuthManager::claudeCLIDetectedChanged);

    writeSettings(R"({"apiKey":"sk-ant-file"})");
    EXPECT_EQ(test::await(manager.resolveProvider()), AgentProvider::local(QStringLiteral("sk-ant-file")));
    EXPECT_TRUE(manager.claudeCLIDetected());
    EXPECT_EQ(providerSpy.count(), 1);
    EXPECT_EQ(detectedSpy.count(), 1);

    writeSettings(std::nullopt);
    EXPECT_EQ(test::await(manager.resolveProvider()), AgentProvider::backend());
    EXPECT_EQ(manager.provider(), AgentProvider::backend());
    EXPECT_TRUE(manager.claudeCLIDetected());
    EXPECT_EQ(providerSpy.count(), 2);
    EXPECT_EQ(detectedSpy.count(), 1);
}
