#include "backend/Keychain.h"

#include "platform/SecretStore.h"

#include "support/MemorySecretStore.h"

#include <gtest/gtest.h>

using namespace norvel;
using norvel::platform::SecretStore;
using norvel::test::MemorySecretStore;

namespace {

bool grouped(const MemorySecretStore::Call &c) { return c.attributes.contains(QStringLiteral("group")); }

QString account(const MemorySecretStore::Item &i) { return i.attributes.value(QStringLiteral("account")); }

// "op" or "op+group" for each call, to compare whole sequences.
QStringList trace(const QList<MemorySecretStore::Call> &calls)
{
    QStringList out;
    for (const auto &c : calls)
        out << c.op + (grouped(c) ? QStringLiteral("+group") : QString());
    return out;
}

class KeychainTest : public ::testing::Test
{
protected:
    void SetUp() override { Keychain::resetForTesting(); }
    void TearDown() override { Keychain::resetForTesting(); }

    MemorySecretStore store;
};

} // namespace

TEST_F(KeychainTest, GroupedItemsWhileTheGroupIsAllowed)
{
    ASSERT_TRUE(Keychain::save("session-1"));
    ASSERT_EQ(store.items().size(), 1);
    EXPECT_EQ(store.items()[0].attributes.value(QStringLiteral("group")), QString::fromLatin1(Keychain::accessGroup));
    EXPECT_EQ(store.items()[0].attributes.value(QStringLiteral("service")), QStringLiteral("com.quillmar.norvel.mac"));
    EXPECT_EQ(account(store.items()[0]), QStringLiteral("auth"));

    ASSERT_TRUE(Keychain::save("session-2"));
    EXPECT_EQ(store.items().size(), 1) << "a save replaces";
    EXPECT_EQ(Keychain::load(), QByteArray("session-2"));

    store.clearCalls();
    Keychain::remove();
    EXPECT_EQ(trace(store.calls()), (QStringList{"remove+group", "remove"}));
    EXPECT_EQ(Keychain::load(), std::nullopt);
    EXPECT_TRUE(Keychain::useAccessGroup());
}

TEST_F(KeychainTest, RefusedGroupFallsBackForTheRestOfTheProcess)
{
    for (const int refusal : {int(SecretStore::MissingEntitlement), int(SecretStore::NoAccessForItem)}) {
        SCOPED_TRACE(refusal);
        Keychain::resetForTesting();
        ASSERT_EQ(store.store({{"service", Keychain::service}, {"account", "auth"}}, "ungrouped", "x"),
                  SecretStore::Success);
        store.script = [refusal](const MemorySecretStore::Call &c) -> std::optional<int> {
            if (grouped(c))
                return refusal;
            return std::nullopt;
        };
        store.clearCalls();

        // The first session operation meets the refusal and is repeated without the group.
        EXPECT_EQ(Keychain::load(), QByteArray("ungrouped"));
        EXPECT_EQ(trace(store.calls()), (QStringList{"lookup+group", "lookup"}));
        EXPECT_FALSE(Keychain::useAccessGroup());

        // Later operations go without the group at once.
        store.clearCalls();
        EXPECT_TRUE(Keychain::save("again"));
        EXPECT_EQ(Keychain::load(), QByteArray("again"));
        Keychain::remove();
        EXPECT_EQ(trace(store.calls()), (QStringList{"store", "lookup", "remove"}));
        EXPECT_EQ(Keychain::load(), std::nullopt);
        EXPECT_FALSE(Keychain::useAccessGroup());
        store.script = nullptr;
    }

    // A refused group on a save or a delete clears the flag just the same.
    Keychain::resetForTesting();
    store.script = [](const MemorySecretStore::Call &c) -> std::optional<int> {
        return grouped(c) ? std::optional<int>(SecretStore::MissingEntitlement) : std::nullopt;
    };
    EXPECT_TRUE(Keychain::save("s"));
    EXPECT_FALSE(Keychain::useAccessGroup());
    Keychain::resetForTesting();
    Keychain::remove();
    EXPECT_FALSE(Keychain::useAccessGroup());
}

TEST_F(KeychainTest, GroupedSaveFailingOtherwiseStoresUngroupedAndLoadStillFindsIt)
{
    store.script = [](const MemorySecretStore::Call &c) -> std::optional<int> {
        if (c.op == QLatin1String("store") && grouped(c))
            return SecretStore::Failure;
        return std::nullopt;
    };
    EXPECT_TRUE(Keychain::save("session"));
    EXPECT_TRUE(Keychain::useAccessGroup()) << "only a refused group clears the flag";
    ASSERT_EQ(store.items().size(), 1);
    EXPECT_FALSE(store.items()[0].attributes.contains(QStringLiteral("group")));

    store.clearCalls();
    EXPECT_EQ(Keychain::load(), QByteArray("session")) << "the saved session must stay reachable";
    EXPECT_EQ(trace(store.calls()), (QStringList{"lookup+group", "lookup"}));

    // A grouped lookup that fails otherwise than not-found gives none and looks no further.
    store.script = [](const MemorySecretStore::Call &c) -> std::optional<int> {
        return grouped(c) ? std::optional<int>(SecretStore::Failure) : std::nullopt;
    };
    store.clearCalls();
    EXPECT_EQ(Keychain::load(), std::nullopt);
    EXPECT_EQ(trace(store.calls()), (QStringList{"lookup+group"}));
}

// An older grouped session must not shadow a newer one that had to be written
// without the group: the grouped lookup comes first.
TEST_F(KeychainTest, SessionSavedWithoutTheGroupIsTheOneLoaded)
{
    ASSERT_TRUE(Keychain::save("old-session"));
    store.script = [](const MemorySecretStore::Call &c) -> std::optional<int> {
        if (c.op == QLatin1String("store") && grouped(c))
            return SecretStore::Failure;
        return std::nullopt;
    };
    EXPECT_TRUE(Keychain::save("new-session"));
    store.script = nullptr;
    EXPECT_TRUE(Keychain::useAccessGroup());
    EXPECT_EQ(Keychain::load(), QByteArray("new-session"));

    // When the ungrouped write fails too, nothing is lost: the old session stays.
    store.script = [](const MemorySecretStore::Call &c) -> std::optional<int> {
        return c.op == QLatin1String("store") ? std::optional<int>(SecretStore::Failure) : std::nullopt;
    };
    EXPECT_FALSE(Keychain::save("newest-session"));
    store.script = nullptr;
    EXPECT_EQ(Keychain::load(), QByteArray("new-session"));
}

TEST_F(KeychainTest, FailedWritesKeepTheOldItemAndSaySo)
{
    ASSERT_TRUE(Keychain::save("old-session"));
    ASSERT_TRUE(Keychain::byoSave(QStringLiteral("openai"), QStringLiteral("old-key")));
    store.script = [](const MemorySecretStore::Call &c) -> std::optional<int> {
        return c.op == QLatin1String("store") ? std::optional<int>(SecretStore::Failure) : std::nullopt;
    };
    EXPECT_FALSE(Keychain::save("new-session"));
    EXPECT_FALSE(Keychain::byoSave(QStringLiteral("openai"), QStringLiteral("new-key")));
    store.script = nullptr;
    EXPECT_EQ(Keychain::load(), QByteArray("old-session"));
    EXPECT_EQ(Keychain::byoLoad(QStringLiteral("openai")), QStringLiteral("old-key"));
}

TEST_F(KeychainTest, ProviderKeys)
{
    EXPECT_EQ(Keychain::byoLoad(QStringLiteral("anthropic")), std::nullopt) << "never saved";

    ASSERT_TRUE(Keychain::byoSave(QStringLiteral("anthropic"), QString()));
    const auto empty = Keychain::byoLoad(QStringLiteral("anthropic"));
    ASSERT_TRUE(empty.has_value()) << "an empty key is stored, not removed";
    EXPECT_TRUE(empty->isEmpty());

    ASSERT_TRUE(Keychain::byoSave(QStringLiteral("anthropic"), QStringLiteral("sk-ant-ğ")));
    EXPECT_EQ(Keychain::byoLoad(QStringLiteral("anthropic")), QStringLiteral("sk-ant-ğ"));
    EXPECT_EQ(Keychain::byoLoad(QStringLiteral("Anthropic")), std::nullopt) << "names are used unchanged";

    // Bytes that are not UTF-8 read as none.
    ASSERT_EQ(store.store({{"service", Keychain::service}, {"account", "byo.custom"}}, "\xff\xfe", "x"),
              SecretStore::Success);
    EXPECT_EQ(Keychain::byoLoad(QStringLiteral("custom")), std::nullopt);

    // The wipe of provider keys leaves the session; the sign-out leaves the keys.
    ASSERT_TRUE(Keychain::byoSave(QStringLiteral("openai"), QStringLiteral("o")));
    ASSERT_TRUE(Keychain::byoSave(QStringLiteral("gemini"), QStringLiteral("g")));
    ASSERT_TRUE(Keychain::save("session"));
    store.clearCalls();
    Keychain::byoDeleteAll();
    QStringList removed;
    for (const auto &c : store.calls())
        removed << c.op + QLatin1Char(':') + c.attributes.value(QStringLiteral("account"));
    EXPECT_EQ(removed, (QStringList{"remove:byo.openai", "remove:byo.anthropic", "remove:byo.gemini"}));
    EXPECT_EQ(Keychain::load(), QByteArray("session"));
    EXPECT_EQ(Keychain::byoLoad(QStringLiteral("custom")), std::nullopt);
    ASSERT_EQ(store.items().size(), 2); // the session and the non-UTF-8 custom item

    ASSERT_TRUE(Keychain::byoSave(QStringLiteral("gemini"), QStringLiteral("g2")));
    Keychain::remove();
    EXPECT_EQ(Keychain::load(), std::nullopt);
    EXPECT_EQ(Keychain::byoLoad(QStringLiteral("gemini")), QStringLiteral("g2"));
}

// Against the real Secret Service of the test's private D-Bus session.
TEST(KeychainSecretServiceTest, RoundTrip)
{
    Keychain::resetForTesting();
    EXPECT_EQ(Keychain::load(), std::nullopt);
    ASSERT_TRUE(Keychain::save(R"({"idToken":"t1"})"));
    ASSERT_TRUE(Keychain::save(R"({"idToken":"t2"})"));
    EXPECT_EQ(Keychain::load(), QByteArray(R"({"idToken":"t2"})"));
    EXPECT_TRUE(Keychain::useAccessGroup());

    ASSERT_TRUE(Keychain::byoSave(QStringLiteral("anthropic"), QString()));
    EXPECT_EQ(Keychain::byoLoad(QStringLiteral("anthropic")), QStringLiteral(""));
    ASSERT_TRUE(Keychain::byoSave(QStringLiteral("anthropic"), QStringLiteral("sk-ant-gerçek")));
    EXPECT_EQ(Keychain::byoLoad(QStringLiteral("anthropic")), QStringLiteral("sk-ant-gerçek"));
    EXPECT_EQ(Keychain::byoLoad(QStringLiteral("openai")), std::nullopt);

    Keychain::remove();
    EXPECT_EQ(Keychain::load(), std::nullopt);
    EXPECT_EQ(Keychain::byoLoad(QStringLiteral("anthropic")), QStringLiteral("sk-ant-gerçek"));

    ASSERT_TRUE(Keychain::save("s"));
    Keychain::byoDeleteAll();
    EXPECT_EQ(Keychain::byoLoad(QStringLiteral("anthropic")), std::nullopt);
    EXPECT_EQ(Keychain::load(), QByteArray("s"));
    Keychain::remove();
}
