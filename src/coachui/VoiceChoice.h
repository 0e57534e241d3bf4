#pragma once

#include "platform/SystemSynthesizer.h"

#include <QList>
#include <QString>

#include <vector>

namespace norvel {

class AgentState;

// The coach's voice as the voice picker sees it: one string, "ai:<name>" for
// an on-device voice or "sys:<identifier>" for a system voice, read from and
// written to the state's two stored fields. The string itself is never stored.
namespace VoiceChoice {

struct AiVoice
{
    QString id;
    QString label;
};

// The on-device voices, in menu order.
const QList<AiVoice> &aiVoices();

QString selection(const AgentState &state);
// "ai:…" sets the on-device voice and keeps the system voice; anything else
// clears the on-device voice first and then sets the system voice from what
// follows the first four characters (none when nothing is left).
void setSelection(AgentState &state, const QString &value);

// "Samantha (Default, US)".
QString systemVoiceLabel(const platform::SpeechVoice &voice);

// Whether any of the voices is better than the default quality.
bool hasNaturalVoice(const std::vector<platform::SpeechVoice> &voices);

} // namespace VoiceChoice
} // namespace norvel
