#include "ScriptedAudioInput.h"

namespace norvel::test {

ScriptedStream::~ScriptedStream()
{
    stop();
}

int ScriptedStream::bindDevice(const QString &deviceId)
{
    if (m_owner->bindStatus != 0)
        return m_owner->bindStatus;
    m_device = deviceId;
    return 0;
}

platform::AudioFormat ScriptedStream::inputFormat()
{
    const QString dev = m_device.isEmpty() ? m_owner->defaultDevice.value_or(QString()) : m_device;
    return m_owner->formats.value(dev, platform::AudioFormat{16000, 1});
}

bool ScriptedStream::start(Tap tap, QString *error)
{
    if (!m_owner->startError.isEmpty()) {
        *error = m_owner->startError;
        return false;
    }
    m_tap = std::move(tap);
    m_running = true;
    m_owner->m_current = this;
    m_owner->startedOn << m_device;
    return true;
}

void ScriptedStream::stop()
{
    m_running = false;
    m_tap = nullptr;
    if (m_owner->m_current == this)
        m_owner->m_current = nullptr;
}

void ScriptedStream::push(const std::vector<float> &interleaved)
{
    if (!m_tap)
        return;
    const platform::AudioFormat f = inputFormat();
    const size_t channels = static_cast<size_t>(std::max(1, f.channels));
    // In tap-sized blocks, as the sound server hands them.
    const size_t block = 1024 * channels;
    for (size_t off = 0; off < interleaved.size() && m_tap; off += block) {
        const size_t n = std::min(block, interleaved.size() - off);
        m_tap(interleaved.data() + off, n / channels);
    }
}

ScriptedAudioInput::ScriptedAudioInput()
{
    setInstance(this);
}

ScriptedAudioInput::~ScriptedAudioInput()
{
    setInstance(nullptr);
}

QCoro::Task<bool> ScriptedAudioInput::requestAccess()
{
    co_return grant;
}

std::unique_ptr<platform::AudioCaptureStream> ScriptedAudioInput::createStream()
{
    ++streamsCreated;
    return std::make_unique<ScriptedStream>(this, m_nextId++);
}

bool ScriptedAudioInput::push(const std::vector<float> &samples)
{
    if (!m_current)
        return false;
    m_current->push(samples);
    return true;
}

void ScriptedAudioInput::changeDefault(const QString &id)
{
    defaultDevice = id;
    Q_EMIT defaultInputChanged();
}

} // namespace norvel::test
