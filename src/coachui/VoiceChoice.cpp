#include "coachui/VoiceChoice.h"

#include "coach/AgentState.h"

#include <algorithm>

namespace norvel::VoiceChoice {

const QList<AiVoice> &aiVoices()
{
    static const QList<AiVoice> voices{
        {QStringLiteral("aiden"), QStringLiteral("Aiden — sıcak Amerikan (erkek)")},
        {QStringLiteral("ryan"), QStringLiteral("Ryan — dinamik (erkek)")},
        {QStringLiteral("serena"), QStringLiteral("Serena — sıcak, yumuşak (kadın)")},
        {QStringLiteral("vivian"), QStringLiteral("Vivian — parlak (kadın)")},
    };
    return voices;
}

QString selection(const AgentState &state)
{
    if (const auto ai = state.ttsVoice())
        return QStringLiteral("ai:") + *ai;
    return QStringLiteral("sys:") + state.voiceIdentifier().value_or(QString());
}

void setSelection(AgentState &state, const QString &value)
{
    if (value.startsWith(QLatin1String("ai:"))) {
        state.setTtsVoice(value.mid(3));
        return;
    }
    state.setTtsVoice(std::nullopt);
    const QString identifier = value.mid(4);
    state.setVoiceIdentifier(identifier.isEmpty() ? std::nullopt : std::optional<QString>(identifier));
}

QString systemVoiceLabel(const platform::SpeechVoice &voice)
{
    QString quality;
    switch (voice.quality) {
    case platform::SpeechVoice::Quality::Premium:
        quality = QStringLiteral("Premium");
        break;
    case platform::SpeechVoice::Quality::Enhanced:
        quality = QStringLiteral("Enhanced");
        break;
    default:
        quality = QStringLiteral("Default");
        break;
    }
    QString language = voice.language;
    language.remove(QStringLiteral("en-"));
    return voice.name + QStringLiteral(" (") + quality + QStringLiteral(", ") + language + QStringLiteral(")");
}

bool hasNaturalVoice(const std::vector<platform::SpeechVoice> &voices)
{
    return std::any_of(voices.begin(), voices.end(), [](const platform::SpeechVoice &v) {
        return v.quality != platform::SpeechVoice::Quality::Default;
    });
}

} // namespace norvel::VoiceChoice
