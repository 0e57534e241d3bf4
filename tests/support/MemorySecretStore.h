#pragma once

#include "platform/SecretStore.h"

#include <QList>

#include <functional>
#include <mutex>

namespace norvel::test {

// The keyring in memory, with the same matching rules as the Secret Service
// (a query matches every item whose attributes include it). Tests can script the
// status of the next calls and read the log of calls made. Installs itself as
// the process's store while it lives.
class MemorySecretStore final : public platform::SecretStore
{
public:
    struct Item
    {
        Attributes attributes;
        QByteArray secret;
        QString label;
    };
    struct Call
    {
        QString op; // "store", "lookup", "remove"
        Attributes attributes;
    };

    explicit MemorySecretStore(bool install = true);
    ~MemorySecretStore() override;

    int store(const Attributes &attributes, const QByteArray &secret, const QString &label) override;
    std::pair<int, std::optional<QByteArray>> lookup(const Attributes &attributes) override;
    int remove(const Attributes &attributes) override;

    // Decides the status of a call before it touches the items; return
    // std::nullopt to let it run normally.
    std::function<std::optional<int>(const Call &)> script;

    QList<Item> items() const;
    QList<Call> calls() const;
    void clearCalls();

private:
    mutable std::mutex m_mutex;
    QList<Item> m_items;
    QList<Call> m_calls;
    bool m_installed;
};

} // namespace norvel::test
