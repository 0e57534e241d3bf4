#include "voice/SpeechManager.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>

namespace norvel {

using platform::SpeechVoice;
using platform::SystemSynthesizer;

SpeechManager::SpeechManager(std::unique_ptr<SystemSynthesizer> synthesizer, QObject *parent)
    : QObject(parent), m_synthesizer(std::move(synthesizer))
{
    // Notices come on the synthesizer's threads; each hops to the main thread.
    SystemSynthesizer::Notices notices;
    notices.didFinish = [this](SystemSynthesizer::UtteranceId id, const QString &) {
        QMetaObject::invokeMethod(
            this, [this, id] { utteranceEnded(id, true); }, Qt::QueuedConnection);
    };
    notices.didCancel = [this](SystemSynthesizer::UtteranceId id, const QString &) {
        QMetaObject::invokeMethod(
            this, [this, id] { utteranceEnded(id, false); }, Qt::QueuedConnection);
    };
    notices.willSpeakRange = [this](SystemSynthesizer::UtteranceId id, platform::SpeechRange range,
                                    const QString &text) {
        QMetaObject::invokeMethod(
            this, [this, id, range, text] { willSpeakRange(id, range, text); }, Qt::QueuedConnection);
    };
    m_synthesizer->setNotices(std::move(notices));
}

SpeechManager::~SpeechManager()
{
    m_synthesizer->setNotices({});
}

SpeechManager &SpeechManager::shared()
{
    // Never destroyed: it may still be speaking while the process exits.
    static SpeechManager *instance = new SpeechManager;
    return *instance;
}

void SpeechManager::setSpeakingId(std::optional<QString> id)
{
    if (m_speakingId == id)
        return;
    m_speakingId = std::move(id);
    Q_EMIT speakingIdChanged();
}

void SpeechManager::speak(const QString &text, const QString &id, const QString &lang, float rate,
                          const std::optional<QString> &voiceIdentifier)
{
    if (text.isEmpty())
        return;
    if (m_speakingId == id) {
        m_synthesizer->stopSpeaking();
        setSpeakingId(std::nullopt);
        return;
    }
    if (m_synthesizer->isSpeaking())
        m_synthesizer->stopSpeaking();
    const auto utterance = makeUtterance(text, lang, rate, voiceIdentifier);
    setSpeakingId(id);
    m_synthesizer->speak(utterance);
}

// Only the utterance the synthesizer was last given may clear the marker or
// report its end: a cancel of a replaced utterance arrives after the next one
// has started and must not end that one.
void SpeechManager::utteranceEnded(SystemSynthesizer::UtteranceId id, bool finished)
{
    if (id != m_synthesizer->lastUtterance())
        return;
    setSpeakingId(std::nullopt);
    if (finished && m_onDidFinish)
        m_onDidFinish();
}

void SpeechManager::willSpeakRange(SystemSynthesizer::UtteranceId id, platform::SpeechRange range, const QString &text)
{
    if (id != m_synthesizer->lastUtterance())
        return;
    if (m_onSpeakRange)
        m_onSpeakRange(range, text);
}

std::vector<SpeechVoice> SpeechManager::availableEnglishVoices()
{
    std::vector<SpeechVoice> voices;
    for (auto &voice : SystemSynthesizer::speechVoices())
        if (voice.language.startsWith(QLatin1String("en"), Qt::CaseSensitive))
            voices.push_back(std::move(voice));
    std::stable_sort(voices.begin(), voices.end(), [](const SpeechVoice &a, const SpeechVoice &b) {
        if (a.quality != b.quality)
            return int(a.quality) > int(b.quality);
        return a.name < b.name;
    });
    return voices;
}

platform::SpeechUtterance SpeechManager::makeUtterance(const QString &text, const QString &lang, float rate,
                                                       const std::optional<QString> &voiceIdentifier)
{
    platform::SpeechUtterance utterance;
    utterance.text = text;
    if (voiceIdentifier)
        utterance.voice = SystemSynthesizer::voiceWithIdentifier(*voiceIdentifier);
    if (!utterance.voice)
        utterance.voice = SystemSynthesizer::voiceForLanguage(lang);
    if (!utterance.voice)
        utterance.voice = SystemSynthesizer::voiceForLanguage(QStringLiteral("en-US"));
    const float r = std::isnan(rate) ? SystemSynthesizer::kDefaultSpeechRate : rate;
    utterance.rate = std::clamp(r, SystemSynthesizer::kMinimumSpeechRate, SystemSynthesizer::kMaximumSpeechRate);
    utterance.pitchMultiplier = 1.0f;
    return utterance;
}

} // namespace norvel
