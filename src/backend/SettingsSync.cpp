#include "backend/SettingsSync.h"

#include "backend/AgentCapabilities.h"
#include "backend/NorvelAPI.h"
#include "platform/Log.h"
#include "platform/Preferences.h"

namespace norvel::SettingsSync {

QCoro::Task<void> syncSettings(QString token)
{
    platform::Preferences &defaults = platform::Preferences::standard();
    migrateGenerationModeIfNeeded(defaults);
    std::optional<RemoteSettings> settings;
    try {
        auto fetching = NorvelAPI::fetchSettings(token);
        settings = co_await std::move(fetching);
    } catch (...) {
        nlog(QStringLiteral("[SettingsSync] ayarlar çekilemedi: ") + describeException(std::current_exception()));
        co_return;
    }
    seed(*settings, platform::Preferences::standard());
}

void migrateGenerationModeIfNeeded(platform::Preferences &defaults)
{
    if (defaults.boolValue(QLatin1String(modeMigratedKey)).value_or(false))
        return;
    if (const std::optional<bool> autoGenerate = defaults.boolValue(QLatin1String(autoGenerateKey)))
        defaults.setString(QLatin1String(generationModeKey),
                           *autoGenerate ? QStringLiteral("full") : QStringLiteral("none"));
    defaults.remove(QLatin1String(autoGenerateKey));
    defaults.setBool(QLatin1String(modeMigratedKey), true);
}

void seed(const RemoteSettings &settings, platform::Preferences &defaults)
{
    seedIfUntouched(QLatin1String(generationModeKey), settings.wordGeneration, defaults);
    seedIfUntouched(QLatin1String(AgentCapabilities::generateReplyKey), settings.agentGenerateReply, defaults);
    seedIfUntouched(QLatin1String(AgentCapabilities::speakReplyKey), settings.agentSpeakReply, defaults);
    seedIfUntouched(QLatin1String(AgentCapabilities::saveWordsKey), settings.agentSaveWords, defaults);
    seedIfUntouched(QLatin1String(AgentCapabilities::saveConversationKey), settings.agentSaveConversation, defaults);
    seedIfUntouched(QLatin1String(AgentCapabilities::recordConversationsKey), settings.agentRecordAudio, defaults);
}

void seedIfUntouched(const QString &key, const QString &value, platform::Preferences &defaults)
{
    if (!defaults.contains(key))
        defaults.setString(key, value);
}

void seedIfUntouched(const QString &key, bool value, platform::Preferences &defaults)
{
    if (!defaults.contains(key))
        defaults.setBool(key, value);
}

} // namespace norvel::SettingsSync
