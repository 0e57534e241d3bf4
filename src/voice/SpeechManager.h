#pragma once

#include "platform/SystemSynthesizer.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norvel {

// The shared system-voice speaker: says a text aloud, publishes which text is
// speaking, and reports each spoken range and the end of an utterance on the
// main thread. Use from the main thread.
class SpeechManager : public QObject
{
    Q_OBJECT
public:
    explicit SpeechManager(
        std::unique_ptr<platform::SystemSynthesizer> synthesizer = platform::SystemSynthesizer::create(),
        QObject *parent = nullptr);
    ~SpeechManager() override;

    // The process's one instance, made on first use.
    static SpeechManager &shared();

    // Callers drive it directly: isSpeaking(), stopSpeaking(), speak(utterance).
    platform::SystemSynthesizer &synthesizer() { return *m_synthesizer; }

    std::optional<QString> speakingId() const { return m_speakingId; }
    void setSpeakingId(std::optional<QString> id);

    void setOnDidFinish(std::function<void()> fn) { m_onDidFinish = std::move(fn); }
    // (range in UTF-16 units of text, text)
    void setOnSpeakRange(std::function<void(platform::SpeechRange, const QString &)> fn)
    {
        m_onSpeakRange = std::move(fn);
    }

    // The speak toggle: the same id again stops; another id replaces the speech.
    void speak(const QString &text, const QString &id, const QString &lang, float rate,
               const std::optional<QString> &voiceIdentifier = std::nullopt);

    // Installed voices whose language starts with "en", best quality first,
    // then by name; ties keep the system's order.
    static std::vector<platform::SpeechVoice> availableEnglishVoices();

    // Voice by identifier, else by language, else "en-US", else the default;
    // rate clamped to the synthesizer's range; pitch 1.
    static platform::SpeechUtterance makeUtterance(const QString &text, const QString &lang, float rate,
                                                   const std::optional<QString> &voiceIdentifier);

Q_SIGNALS:
    void speakingIdChanged();

private:
    void utteranceEnded(platform::SystemSynthesizer::UtteranceId id, bool finished);
    void willSpeakRange(platform::SystemSynthesizer::UtteranceId id, platform::SpeechRange range, const QString &text);

    std::unique_ptr<platform::SystemSynthesizer> m_synthesizer;
    std::optional<QString> m_speakingId;
    std::function<void()> m_onDidFinish;
    std::function<void(platform::SpeechRange, const QString &)> m_onSpeakRange;
};

} // namespace norvel
