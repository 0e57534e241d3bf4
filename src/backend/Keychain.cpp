#include "backend/Keychain.h"

#include "platform/SecretStore.h"

#include <QStringDecoder>

#include <atomic>

namespace norvel::Keychain {
namespace {
using platform::SecretStore;

// Cleared by the first session operation that meets a refused group; byoLoad
// runs on request threads too, so the flag is atomic.
std::atomic<bool> g_useAccessGroup{true};

SecretStore::Attributes baseQuery(bool group)
{
    SecretStore::Attributes a{{QStringLiteral("service"), QString::fromLatin1(service)},
                              {QStringLiteral("account"), QString::fromLatin1(sessionAccount)}};
    if (group)
        a.insert(QStringLiteral("group"), QString::fromLatin1(accessGroup));
    return a;
}

SecretStore::Attributes byoQuery(const QString &provider)
{
    return {{QStringLiteral("service"), QString::fromLatin1(service)},
            {QStringLiteral("account"), QStringLiteral("byo.") + provider}};
}

bool refused(int status) { return status == SecretStore::MissingEntitlement || status == SecretStore::NoAccessForItem; }

int attemptSave(bool group, const QByteArray &data)
{
    return SecretStore::instance().store(baseQuery(group), data, QStringLiteral("Norvel sign-in"));
}

std::pair<int, std::optional<QByteArray>> attemptLoad(bool group)
{
    return SecretStore::instance().lookup(baseQuery(group));
}
} // namespace

bool save(const QByteArray &data)
{
    if (g_useAccessGroup.load()) {
        const int s = attemptSave(true, data);
        if (s == SecretStore::Success)
            return true;
        if (refused(s)) {
            g_useAccessGroup = false;
            return attemptSave(false, data) == SecretStore::Success;
        }
        if (attemptSave(false, data) != SecretStore::Success)
            return false;
        // The group is still in use, so loads look there first: an older
        // grouped session would shadow the one just written. It is superseded
        // now, so removing it loses nothing.
        SecretStore::instance().remove(baseQuery(true));
        return true;
    }
    return attemptSave(false, data) == SecretStore::Success;
}

std::optional<QByteArray> load()
{
    if (g_useAccessGroup.load()) {
        auto [s, data] = attemptLoad(true);
        if (s == SecretStore::Success)
            return data;
        if (refused(s)) {
            g_useAccessGroup = false;
            return attemptLoad(false).second;
        }
        if (s != SecretStore::ItemNotFound)
            return std::nullopt;
        // A save whose grouped write failed for another reason stored the item
        // without the group; look there too, or that session would be lost.
        return attemptLoad(false).second;
    }
    return attemptLoad(false).second;
}

void remove()
{
    if (g_useAccessGroup.load()) {
        const int s = SecretStore::instance().remove(baseQuery(true));
        if (refused(s))
            g_useAccessGroup = false;
    }
    SecretStore::instance().remove(baseQuery(false));
}

std::optional<QString> byoLoad(const QString &provider)
{
    auto [s, data] = SecretStore::instance().lookup(byoQuery(provider));
    if (s != SecretStore::Success || !data)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(*data);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

bool byoSave(const QString &provider, const QString &key)
{
    return SecretStore::instance().store(byoQuery(provider), key.toUtf8(),
                                         QStringLiteral("Norvel API key (%1)").arg(provider))
           == SecretStore::Success;
}

void byoDeleteAll()
{
    for (const char *name : {"openai", "anthropic", "gemini"})
        SecretStore::instance().remove(byoQuery(QString::fromLatin1(name)));
}

bool useAccessGroup() { return g_useAccessGroup.load(); }
void resetForTesting() { g_useAccessGroup = true; }

} // namespace norvel::Keychain
