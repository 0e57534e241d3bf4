#include "support/MemorySecretStore.h"

namespace norvel::test {
namespace {
bool includes(const platform::SecretStore::Attributes &item, const platform::SecretStore::Attributes &query)
{
    for (auto it = query.begin(); it != query.end(); ++it)
        if (item.value(it.key(), QString()) != it.value() || !item.contains(it.key()))
            return false;
    return true;
}
} // namespace

MemorySecretStore::MemorySecretStore(bool install) : m_installed(install)
{
    if (install)
        platform::SecretStore::setInstance(this);
}

MemorySecretStore::~MemorySecretStore()
{
    if (m_installed)
        platform::SecretStore::setInstance(nullptr);
}

int MemorySecretStore::store(const Attributes &attributes, const QByteArray &secret, const QString &label)
{
    std::scoped_lock lock(m_mutex);
    const Call call{QStringLiteral("store"), attributes};
    m_calls << call;
    if (script)
        if (auto s = script(call))
            return *s;
    for (auto &item : m_items) {
        if (item.attributes == attributes) {
            item.secret = secret;
            item.label = label;
            return Success;
        }
    }
    m_items << Item{attributes, secret, label};
    return Success;
}

std::pair<int, std::optional<QByteArray>> MemorySecretStore::lookup(const Attributes &attributes)
{
    std::scoped_lock lock(m_mutex);
    const Call call{QStringLiteral("lookup"), attributes};
    m_calls << call;
    if (script)
        if (auto s = script(call))
            return {*s, std::nullopt};
    for (const auto &item : m_items)
        if (includes(item.attributes, attributes))
            return {Success, item.secret};
    return {ItemNotFound, std::nullopt};
}

int MemorySecretStore::remove(const Attributes &attributes)
{
    std::scoped_lock lock(m_mutex);
    const Call call{QStringLiteral("remove"), attributes};
    m_calls << call;
    if (script)
        if (auto s = script(call))
            return *s;
    const auto before = m_items.size();
    m_items.removeIf([&](const Item &i) { return includes(i.attributes, attributes); });
    return m_items.size() == before ? ItemNotFound : Success;
}

QList<MemorySecretStore::Item> MemorySecretStore::items() const
{
    std::scoped_lock lock(m_mutex);
    return m_items;
}

QList<MemorySecretStore::Call> MemorySecretStore::calls() const
{
    std::scoped_lock lock(m_mutex);
    return m_calls;
}

void MemorySecretStore::clearCalls()
{
    std::scoped_lock lock(m_mutex);
    m_calls.clear();
}

} // namespace norvel::test
