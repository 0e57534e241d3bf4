#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>
#include <utility>

namespace norvel::platform {

// Secrets of the desktop's keyring, found by string attributes ("service",
// "account", optionally "group"). A lookup or removal matches every item whose
// attributes include the given ones. Statuses keep the numbers the rest of the
// program tells apart.
class SecretStore
{
public:
    enum Status : int {
        Success = 0,
        ItemNotFound = -25300,
        MissingEntitlement = -34018, // a refused access group
        NoAccessForItem = -25243,    // a refused access group
        Failure = -1,
    };
    using Attributes = QMap<QString, QString>;

    virtual ~SecretStore() = default;

    // Stores the secret, replacing in one step an item with exactly these
    // attributes. On failure the earlier item stays as it was.
    virtual int store(const Attributes &attributes, const QByteArray &secret, const QString &label) = 0;
    // The first matching item's secret.
    virtual std::pair<int, std::optional<QByteArray>> lookup(const Attributes &attributes) = 0;
    // Removes every matching item; ItemNotFound when there was none.
    virtual int remove(const Attributes &attributes) = 0;

    // The process's store (libsecret unless a test installed another).
    static SecretStore &instance();
    static void setInstance(SecretStore *store);
};

} // namespace norvel::platform
