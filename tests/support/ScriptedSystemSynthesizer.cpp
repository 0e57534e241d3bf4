#include "support/ScriptedSystemSynthesizer.h"

namespace norvel::test {

namespace {
std::mutex &renderMutex()
{
    static std::mutex m;
    return m;
}
std::deque<std::vector<platform::PcmBuffer>> &renders()
{
    static std::deque<std::vector<platform::PcmBuffer>> r;
    return r;
}
platform::SystemSynthesizer::UtteranceId g_next = 0;
} // namespace

void ScriptedSystemSynthesizer::setNotices(Notices notices)
{
    m_notices = std::move(notices);
}

platform::SystemSynthesizer::UtteranceId ScriptedSystemSynthesizer::speak(const platform::SpeechUtterance &utterance)
{
    if (m_speaking)
        stopSpeaking();
    spoken.push_back(utterance);
    m_last = ++g_next;
    m_text = utterance.text;
    m_speaking = true;
    return m_last;
}

void ScriptedSystemSynthesizer::stopSpeaking()
{
    ++stops;
    if (!m_speaking)
        return;
    m_speaking = false;
    m_pendingCancels.emplace_back(m_last, m_text);
}

void ScriptedSystemSynthesizer::write(const platform::SpeechUtterance &utterance, BufferCallback callback)
{
    written.push_back(utterance);
    std::vector<platform::PcmBuffer> buffers;
    {
        std::scoped_lock lock(renderMutex());
        if (!renders().empty()) {
            buffers = std::move(renders().front());
            renders().pop_front();
        }
    }
    for (const auto &buffer : buffers)
        callback(buffer);
}

void ScriptedSystemSynthesizer::finishCurrent()
{
    if (!m_speaking)
        return;
    m_speaking = false;
    if (m_notices.didFinish)
        m_notices.didFinish(m_last, m_text);
}

void ScriptedSystemSynthesizer::deliverCancels()
{
    auto cancels = std::move(m_pendingCancels);
    m_pendingCancels.clear();
    for (const auto &[id, text] : cancels)
        if (m_notices.didCancel)
            m_notices.didCancel(id, text);
}

void ScriptedSystemSynthesizer::sayRange(platform::SpeechRange range)
{
    if (m_notices.willSpeakRange)
        m_notices.willSpeakRange(m_last, range, m_text);
}

void ScriptedSystemSynthesizer::queueRender(std::vector<platform::PcmBuffer> buffers)
{
    std::scoped_lock lock(renderMutex());
    renders().push_back(std::move(buffers));
}

void ScriptedSystemSynthesizer::clearRenders()
{
    std::scoped_lock lock(renderMutex());
    renders().clear();
}

ScriptedSystemVoices::ScriptedSystemVoices(std::vector<platform::SpeechVoice> voices)
{
    platform::SystemSynthesizer::setBackend(platform::SystemSynthesizer::Backend{
        [voices] { return voices; }, [] { return std::make_unique<ScriptedSystemSynthesizer>(); }});
}

ScriptedSystemVoices::~ScriptedSystemVoices()
{
    platform::SystemSynthesizer::setBackend(std::nullopt);
    ScriptedSystemSynthesizer::clearRenders();
}

} // namespace norvel::test
