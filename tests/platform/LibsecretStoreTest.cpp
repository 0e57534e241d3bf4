#include "platform/linux/LibsecretStore.h"

#include <gtest/gtest.h>

using norvel::platform::LibsecretStore;
using norvel::platform::SecretStore;

// Runs against the real Secret Service (gnome-keyring on a private D-Bus session).
TEST(LibsecretStoreTest, StoreReplacesInPlaceAndLookupsMatchBySubset)
{
    LibsecretStore store;
    const SecretStore::Attributes grouped{{"service", "com.quillmar.norvel.mac"},
                                          {"account", "auth"},
                                          {"group", "com.quillmar.norvel.shared"}};
    const SecretStore::Attributes plain{{"service", "com.quillmar.norvel.mac"}, {"account", "auth"}};

    EXPECT_EQ(store.lookup(plain).first, SecretStore::ItemNotFound);
    ASSERT_EQ(store.store(grouped, "first", "Norvel sign-in"), SecretStore::Success);
    ASSERT_EQ(store.store(grouped, "second", "Norvel sign-in"), SecretStore::Success);
    // Found without the group, like a lookup in any access group.
    auto [status, secret] = store.lookup(plain);
    EXPECT_EQ(status, SecretStore::Success);
    EXPECT_EQ(secret, QByteArray("second"));

    const SecretStore::Attributes byo{{"service", "com.quillmar.norvel.mac"}, {"account", "byo.anthropic"}};
    ASSERT_EQ(store.store(byo, "", "Norvel API key"), SecretStore::Success);
    EXPECT_EQ(store.lookup(byo).second, QByteArray(""));

    EXPECT_EQ(store.remove(plain), SecretStore::Success);
    EXPECT_EQ(store.lookup(grouped).first, SecretStore::ItemNotFound);
    EXPECT_EQ(store.lookup(byo).first, SecretStore::Success) << "removing the session leaves the keys";
    EXPECT_EQ(store.remove(plain), SecretStore::ItemNotFound);
}
