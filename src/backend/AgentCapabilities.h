#pragma once

#include <QString>

namespace norvel {

namespace platform {
class Preferences;
}

// The capability flags: Boolean preferences with a fixed default each, read
// again at every use (no cache, no notification), so a change written by the
// preferences window takes effect at the next read.
class AgentCapabilities
{
public:
    // Keys and their defaults.
    static constexpr const char *generateReplyKey = "norvel.agent.generateReply";
    static constexpr const char *pasteAtCursorKey = "norvel.agent.pasteAtCursor";
    static constexpr const char *speakReplyKey = "norvel.agent.speakReply";
    static constexpr const char *saveWordsKey = "norvel.agent.saveWords";
    static constexpr const char *saveConversationKey = "norvel.agent.saveConversation";
    static constexpr const char *recordConversationsKey = "norvel.agent.recordConversations";
    static constexpr const char *pressReturnAfterPasteKey = "norvel.agent.pressReturnAfterPaste";
    static constexpr const char *dictationCleanKey = "norvel.dictation.clean";
    static constexpr const char *migratedKey = "norvel.capabilities.migrated.v1";
    static constexpr const char *dictationOnlyModeKey = "norvel.dictation.onlyMode";

    // Reads the standard preferences.
    AgentCapabilities();
    explicit AgentCapabilities(platform::Preferences &store);

    bool generateReply() const { return flag(generateReplyKey, true); }
    bool pasteAtCursor() const { return flag(pasteAtCursorKey, true); }
    bool speakReply() const { return flag(speakReplyKey, true); }
    bool saveWords() const { return flag(saveWordsKey, true); }
    bool saveConversation() const { return flag(saveConversationKey, true); }
    bool recordConversations() const { return flag(recordConversationsKey, true); }
    bool pressReturnAfterPaste() const { return flag(pressReturnAfterPasteKey, false); }

    // The stored Boolean of the key; the default when the key is absent or
    // holds another kind of value (a text "false" included).
    bool flag(const QString &key, bool defaultValue) const;

    // One-time move of the older dictation-only switch to the separate flags,
    // guarded by migratedKey. hasBYOAccount: whether an own Anthropic account is
    // configured (then the dictation clean-up stays as it is).
    static void migrateIfNeeded(platform::Preferences &defaults, bool hasBYOAccount);

private:
    platform::Preferences *m_store;
};

} // namespace norvel
