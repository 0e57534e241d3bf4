#include "backend/AgentAuthManager.h"

#include "backend/UnicodeText.h"
#include "platform/SecretStore.h"

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

namespace norvel {

AgentAuthManager::AgentAuthManager(QObject *parent) : QObject(parent) {}

QCoro::Task<AgentProvider> AgentAuthManager::resolveProvider()
{
    // Results are returned as copies: QCoro 0.8 moves from an lvalue given to
    // co_return, which would empty the member.
    // Both reads are quick and local, so they run here on the main thread,
    // without suspending.
    if (const std::optional<QString> key = loadFromKeychain(); key && !key->isEmpty()) {
        setProvider(AgentProvider::local(*key));
        co_return AgentProvider(m_provider);
    }
    if (const std::optional<QString> key = readFromClaudeCLI(); key && !key->isEmpty()) {
        setClaudeCLIDetected(true);
        setProvider(AgentProvider::local(*key));
        co_return AgentProvider(m_provider);
    }
    setProvider(AgentProvider::backend());
    co_return AgentProvider(m_provider);
}

void AgentAuthManager::setProvider(const AgentProvider &provider)
{
    if (m_provider == provider)
        return;
    m_provider = provider;
    Q_EMIT providerChanged();
}

void AgentAuthManager::setClaudeCLIDetected(bool detected)
{
    if (m_claudeCLIDetected == detected)
        return;
    m_claudeCLIDetected = detected;
    Q_EMIT claudeCLIDetectedChanged();
}

std::optional<QString> AgentAuthManager::loadFromKeychain() const
{
    const platform::SecretStore::Attributes query{{QStringLiteral("service"), QString::fromLatin1(keyService)},
                                                  {QStringLiteral("account"), QString::fromLatin1(keyAccount)}};
    const auto [status, data] = platform::SecretStore::instance().lookup(query);
    if (status != platform::SecretStore::Success || !data)
        return std::nullopt;
    return UnicodeText::decodeUtf8(*data);
}

std::optional<QString> AgentAuthManager::readFromClaudeCLI() const
{
    QFile file(QDir::homePath() + QStringLiteral("/.claude/settings.json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;

    const auto json = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    const auto member = json.find("apiKey");
    if (member == json.end() || !member->is_string())
        return std::nullopt;
    const QString key = QString::fromStdString(member->get<std::string>());
    // Anthropic API keys carry this prefix; another provider's key is no use here.
    if (!key.startsWith(QLatin1String("sk-ant-")))
        return std::nullopt;
    return key;
}

} // namespace norvel
