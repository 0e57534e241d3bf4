#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norvel::platform {

// One installed system voice.
struct SpeechVoice
{
    enum class Quality { Default, Enhanced, Premium };
    QString identifier;
    QString name;
    QString language; // BCP-47 case, e.g. "en-US"
    Quality quality = Quality::Default;
};

// What to say and how.
struct SpeechUtterance
{
    QString text;
    std::optional<SpeechVoice> voice; // none: the synthesizer's default voice
    float rate = 0.5f;                // 0 ... 1, 0.5 normal
    float pitchMultiplier = 1.0f;
};

// A stretch of an utterance's text, in UTF-16 code units.
struct SpeechRange
{
    int location = 0;
    int length = 0;
};

// One buffer of a rendered utterance; frameLength 0 marks the end.
struct PcmBuffer
{
    enum class Format { Int16, Float32, Other };
    Format format = Format::Int16;
    double sampleRate = 0;
    int frameLength = 0;
    std::vector<qint16> int16;
    std::vector<float> float32;
};

// The desktop's speech synthesizer: speaks utterances aloud with word-range and
// end notices, or renders them to PCM buffers without playing. Use an instance
// from the main thread; its notices and buffers arrive on its own threads.
class SystemSynthesizer
{
public:
    static constexpr float kMinimumSpeechRate = 0.0f;
    static constexpr float kMaximumSpeechRate = 1.0f;
    static constexpr float kDefaultSpeechRate = 0.5f;

    using UtteranceId = quint64;
    struct Notices
    {
        std::function<void(UtteranceId, const QString &text)> didFinish;
        std::function<void(UtteranceId, const QString &text)> didCancel;
        std::function<void(UtteranceId, SpeechRange, const QString &text)> willSpeakRange;
    };
    using BufferCallback = std::function<void(const PcmBuffer &)>;

    virtual ~SystemSynthesizer() = default;

    virtual void setNotices(Notices notices) = 0;
    virtual bool isSpeaking() const = 0;
    // Starts speaking; an utterance still speaking is stopped first and
    // reported as cancelled. Every utterance ends in exactly one notice,
    // didFinish or didCancel.
    virtual UtteranceId speak(const SpeechUtterance &utterance) = 0;
    // Stops at once (the immediate boundary).
    virtual void stopSpeaking() = 0;
    // The utterance most recently given to speak(), 0 before the first.
    virtual UtteranceId lastUtterance() const = 0;
    // Renders without playing; buffers reach callback in order, then one of length 0.
    virtual void write(const SpeechUtterance &utterance, BufferCallback callback) = 0;

    // Installed voices in the order the system lists them.
    static std::vector<SpeechVoice> speechVoices();
    static std::optional<SpeechVoice> voiceWithIdentifier(const QString &identifier);
    // The voice for a language code ("en-US", "tr-TR"): an exact match first,
    // else a voice of the same base language; none when the language has none.
    static std::optional<SpeechVoice> voiceForLanguage(const QString &code);
    static std::unique_ptr<SystemSynthesizer> create();

    // The 0 ... 1 rate scale in words per minute: 0.5 is the engine's normal
    // 175 wpm and the scale is linear in speed (0.25 half, 0.75 one and a half
    // times as fast), kept within the engine's 80 ... 450.
    static int wordsPerMinute(float rate);

    // Tests replace the desktop's synthesizer and voice list; nullopt restores them.
    struct Backend
    {
        std::function<std::vector<SpeechVoice>()> voices;
        std::function<std::unique_ptr<SystemSynthesizer>()> create;
    };
    static void setBackend(std::optional<Backend> backend);
};

} // namespace norvel::platform
