#pragma once

#include "platform/SecretStore.h"

namespace norvel::platform {

// The Secret Service (GNOME Keyring, KWallet, KeePassXC) through libsecret's
// synchronous calls. They block on D-Bus for a few milliseconds, so any thread
// may call them; a locked collection that cannot be unlocked reads as a failure.
class LibsecretStore final : public SecretStore
{
public:
    int store(const Attributes &attributes, const QByteArray &secret, const QString &label) override;
    std::pair<int, std::optional<QByteArray>> lookup(const Attributes &attributes) override;
    int remove(const Attributes &attributes) override;
};

} // namespace norvel::platform
