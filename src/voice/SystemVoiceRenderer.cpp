#include "voice/SystemVoiceRenderer.h"

#include "platform/Log.h"
#include "voice/SpeechManager.h"

#include <algorithm>

namespace norvel {

std::mutex SystemVoiceRenderer::s_lock;
std::vector<std::shared_ptr<SystemVoiceRenderer>> SystemVoiceRenderer::s_active;

SystemVoiceRenderer::SystemVoiceRenderer(Completion onComplete)
    : m_synthesizer(platform::SystemSynthesizer::create()), m_onComplete(std::move(onComplete))
{
}

void SystemVoiceRenderer::render(const QString &text, const QString &lang, float rate,
                                 const std::optional<QString> &voiceIdentifier, Completion onComplete)
{
    if (text.isEmpty())
        return;
    std::shared_ptr<SystemVoiceRenderer> renderer(new SystemVoiceRenderer(std::move(onComplete)));
    {
        std::scoped_lock lock(s_lock);
        s_active.push_back(renderer);
    }
    const auto utterance = SpeechManager::makeUtterance(text, lang, rate, voiceIdentifier);
    std::weak_ptr<SystemVoiceRenderer> weak = renderer;
    renderer->m_synthesizer->write(utterance, [weak](const platform::PcmBuffer &buffer) {
        if (auto self = weak.lock())
            self->handle(buffer);
    });
}

int SystemVoiceRenderer::activeCount()
{
    std::scoped_lock lock(s_lock);
    return int(s_active.size());
}

void SystemVoiceRenderer::handle(const platform::PcmBuffer &buffer)
{
    if (m_finished)
        return;
    if (buffer.frameLength == 0) {
        complete();
        return;
    }
    m_sampleRate = buffer.sampleRate;
    const auto frames = size_t(buffer.frameLength);
    switch (buffer.format) {
    case platform::PcmBuffer::Format::Int16:
        for (size_t i = 0; i < std::min(frames, buffer.int16.size()); ++i)
            m_samples.push_back(float(buffer.int16[i]) / 32768.0f);
        break;
    case platform::PcmBuffer::Format::Float32:
        m_samples.insert(m_samples.end(), buffer.float32.begin(),
                         buffer.float32.begin() + qsizetype(std::min(frames, buffer.float32.size())));
        break;
    case platform::PcmBuffer::Format::Other:
        nlog(QStringLiteral("[Agent.SystemVoice] desteklenmeyen PCM formatı, kayıt atlandı"));
        m_finished = true;
        removeFromActive(this);
        break;
    }
}

void SystemVoiceRenderer::complete()
{
    m_finished = true;
    if (!m_samples.empty() && m_sampleRate > 0 && m_onComplete)
        m_onComplete(std::move(m_samples), m_sampleRate);
    m_samples.clear();
    removeFromActive(this);
}

void SystemVoiceRenderer::removeFromActive(const SystemVoiceRenderer *renderer)
{
    std::shared_ptr<SystemVoiceRenderer> last; // freed outside the lock
    std::scoped_lock lock(s_lock);
    for (auto it = s_active.begin(); it != s_active.end();) {
        if (it->get() == renderer) {
            last = std::move(*it);
            it = s_active.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace norvel
