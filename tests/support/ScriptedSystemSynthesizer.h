#pragma once

#include "platform/SystemSynthesizer.h"

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace norvel::test {

// A system synthesizer driven by the test. Notices come only when the test
// delivers them, so the real order can be staged: a cancel of a replaced
// utterance arriving after the next one started. write() hands out the next
// scripted list of buffers at once, on the calling thread.
class ScriptedSystemSynthesizer : public platform::SystemSynthesizer
{
public:
    void setNotices(Notices notices) override;
    bool isSpeaking() const override { return m_speaking; }
    UtteranceId speak(const platform::SpeechUtterance &utterance) override;
    void stopSpeaking() override;
    UtteranceId lastUtterance() const override { return m_last; }
    void write(const platform::SpeechUtterance &utterance, BufferCallback callback) override;

    // Test side.
    std::vector<platform::SpeechUtterance> spoken;
    std::vector<platform::SpeechUtterance> written;
    int stops = 0;
    void finishCurrent();
    void deliverCancels();
    void sayRange(platform::SpeechRange range);

    // Buffers the next write() hands out; shared by every instance.
    static void queueRender(std::vector<platform::PcmBuffer> buffers);
    static void clearRenders();

private:
    Notices m_notices;
    bool m_speaking = false;
    UtteranceId m_last = 0;
    QString m_text;
    std::vector<std::pair<UtteranceId, QString>> m_pendingCancels;
};

// Installs a voice list and scripted synthesizers for the life of the object.
class ScriptedSystemVoices
{
public:
    explicit ScriptedSystemVoices(std::vector<platform::SpeechVoice> voices);
    ~ScriptedSystemVoices();
};

} // namespace norvel::test
