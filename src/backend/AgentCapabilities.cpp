#include "backend/AgentCapabilities.h"

#include "platform/Log.h"
#include "platform/Preferences.h"

namespace norvel {

namespace {
// The flags the older dictation-only switch turned off, in the order they are cleared.
constexpr const char *clearedByDictationOnly[] = {
    AgentCapabilities::generateReplyKey, AgentCapabilities::speakReplyKey, AgentCapabilities::saveWordsKey,
    AgentCapabilities::saveConversationKey, AgentCapabilities::recordConversationsKey};
} // namespace

AgentCapabilities::AgentCapabilities() : m_store(&platform::Preferences::standard()) {}

AgentCapabilities::AgentCapabilities(platform::Preferences &store) : m_store(&store) {}

bool AgentCapabilities::flag(const QString &key, bool defaultValue) const
{
    return m_store->boolValue(key).value_or(defaultValue);
}

void AgentCapabilities::migrateIfNeeded(platform::Preferences &defaults, bool hasBYOAccount)
{
    if (defaults.boolValue(QLatin1String(migratedKey)).value_or(false))
        return;
    if (defaults.boolValue(QLatin1String(dictationOnlyModeKey)).value_or(false)) {
        for (const char *key : clearedByDictationOnly)
            defaults.setBool(QLatin1String(key), false);
        if (!hasBYOAccount)
            defaults.setBool(QLatin1String(dictationCleanKey), false);
        nlog(QStringLiteral("[Agent.Capabilities] sadece-dikte modu yeni anahtarlara taşındı (hepsi kapalı)"));
    }
    defaults.remove(QLatin1String(dictationOnlyModeKey));
    defaults.setBool(QLatin1String(migratedKey), true);
}

} // namespace norvel
