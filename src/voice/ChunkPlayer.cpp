#include "voice/ChunkPlayer.h"

#include "platform/Log.h"

#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace norvel {

std::shared_ptr<ChunkPlayer> ChunkPlayer::create(int sampleRate, float rate)
{
    if (sampleRate <= 0)
        return nullptr;
    const double speed = std::clamp(double(rate), 0.5, 1.5);
    auto stretch = platform::TimeStretch::create(sampleRate, std::isnan(speed) ? 1.0 : speed);
    if (!stretch)
        return nullptr;
    return std::shared_ptr<ChunkPlayer>(new ChunkPlayer(sampleRate, std::move(stretch)));
}

ChunkPlayer::ChunkPlayer(int sampleRate, std::unique_ptr<platform::TimeStretch> stretch)
    : m_stretch(std::move(stretch)), m_sampleRate(sampleRate), m_prebufferSamples(int(double(sampleRate) * 0.4)),
      m_sampleRateHz(sampleRate)
{
}

ChunkPlayer::~ChunkPlayer() = default;

void ChunkPlayer::setOnProgress(std::function<void(double, double)> onProgress)
{
    std::scoped_lock lock(m_mutex);
    m_onProgress = std::move(onProgress);
}

void ChunkPlayer::setOnNaturalEnd(std::function<void()> onNaturalEnd)
{
    std::scoped_lock lock(m_mutex);
    m_onNaturalEnd = std::move(onNaturalEnd);
}

double ChunkPlayer::speed() const
{
    return m_stretch->tempo();
}

// Under m_mutex. False when the stretcher gave nothing out yet; the chunk's
// frames then ride on the next buffer that has audio.
bool ChunkPlayer::makeBuffer(std::vector<float> samples, Buffer &buffer)
{
    const qint64 frames = qint64(samples.size());
    buffer.samples = m_stretch->process(samples);
    buffer.sourceFrames = frames + m_carryFrames;
    if (buffer.samples.empty()) {
        m_carryFrames += frames;
        return false;
    }
    m_carryFrames = 0;
    return true;
}

void ChunkPlayer::enqueue(std::vector<float> samples)
{
    if (samples.empty())
        return;
    std::unique_lock lock(m_mutex);
    if (m_stopped)
        return;
    m_totalFrames += qint64(samples.size());
    const qint64 count = qint64(samples.size());
    Buffer buffer;
    const bool ready = makeBuffer(std::move(samples), buffer);
    if (m_started) {
        if (!ready)
            return;
        ++m_inFlight;
        lock.unlock();
        std::vector<Buffer> one;
        one.push_back(std::move(buffer));
        schedule(std::move(one));
        return;
    }
    if (ready)
        m_pendingBuffers.push_back(std::move(buffer));
    m_pendingSamples += count;
    if (m_pendingSamples < m_prebufferSamples)
        return;
    m_started = true;
    m_inFlight += int(m_pendingBuffers.size());
    auto taken = std::move(m_pendingBuffers);
    m_pendingBuffers.clear();
    m_pendingSamples = 0;
    lock.unlock();
    startAndSchedule(std::move(taken));
}

void ChunkPlayer::finish()
{
    std::unique_lock lock(m_mutex);
    m_finished = true;
    // The stretcher's tail belongs to the last buffer of the reply.
    Buffer tail;
    tail.samples = m_stretch->flush();
    tail.sourceFrames = m_carryFrames;
    m_carryFrames = 0;
    if (tail.samples.empty()) {
        m_playedFrames += tail.sourceFrames;
    } else if (!m_stopped) {
        if (m_started)
            ++m_inFlight;
        else
            m_pendingBuffers.push_back(std::move(tail));
    }
    if (m_started) {
        if (m_stopped)
            return;
        if (!tail.samples.empty()) {
            lock.unlock();
            std::vector<Buffer> one;
            one.push_back(std::move(tail));
            schedule(std::move(one));
            return;
        }
        if (m_inFlight == 0) {
            lock.unlock();
            naturalEnd();
        }
        return;
    }
    if (m_stopped)
        return;
    if (!m_pendingBuffers.empty()) {
        // A reply shorter than the pre-buffer starts now.
        m_started = true;
        m_inFlight += int(m_pendingBuffers.size());
        auto taken = std::move(m_pendingBuffers);
        m_pendingBuffers.clear();
        m_pendingSamples = 0;
        lock.unlock();
        startAndSchedule(std::move(taken));
        return;
    }
    // No audio was ever generated: the reply is over all the same.
    lock.unlock();
    signalEnd(false);
}

void ChunkPlayer::startAndSchedule(std::vector<Buffer> buffers)
{
    std::unique_lock lock(m_mutex);
    if (m_stopped)
        return;
    QString error;
    m_output = platform::AudioOutput::create(m_sampleRate, &error);
    if (!m_output) {
        m_stopped = true;
        m_inFlight = 0;
        m_pendingBuffers.clear();
        lock.unlock();
        nlog(QStringLiteral("[Agent.ChunkPlayer] motor başlatılamadı: ") + error);
        // Nothing will play; the reply still ends, so its caption does not hang.
        signalEnd(true);
        return;
    }
    lock.unlock();
    schedule(std::move(buffers));
}

void ChunkPlayer::schedule(std::vector<Buffer> buffers)
{
    std::weak_ptr<ChunkPlayer> weak = weak_from_this();
    std::scoped_lock outputLock(m_outputMutex);
    {
        std::scoped_lock lock(m_mutex);
        if (m_stopped || !m_output)
            return;
    }
    for (auto &buffer : buffers) {
        const qint64 frames = buffer.sourceFrames;
        m_output->enqueue(std::move(buffer.samples), [weak, frames] {
            if (auto self = weak.lock())
                self->completed(frames);
        });
    }
}

void ChunkPlayer::completed(qint64 sourceFrames)
{
    std::unique_lock lock(m_mutex);
    --m_inFlight;
    m_playedFrames += sourceFrames;
    double total = 0;
    bool endDue = false;
    if (m_finished) {
        total = double(m_totalFrames) / m_sampleRateHz;
        endDue = m_inFlight == 0 && !m_stopped;
    }
    const bool stopped = m_stopped;
    const double played = double(m_playedFrames) / m_sampleRateHz;
    auto onProgress = m_onProgress;
    lock.unlock();
    if (stopped)
        return;
    if (onProgress)
        onProgress(played, total);
    if (endDue)
        naturalEnd();
}

void ChunkPlayer::naturalEnd()
{
    std::function<void()> onEnd;
    {
        std::scoped_lock lock(m_mutex);
        if (m_endFired || m_stopped)
            return;
        m_endFired = true;
        onEnd = m_onNaturalEnd;
    }
    auto self = shared_from_this();
    QThreadPool::globalInstance()->start([self, onEnd] {
        self->stop();
        if (onEnd)
            onEnd();
    });
}

void ChunkPlayer::signalEnd(bool evenIfStopped)
{
    std::function<void()> onEnd;
    {
        std::scoped_lock lock(m_mutex);
        if (m_endFired || (m_stopped && !evenIfStopped))
            return;
        m_endFired = true;
        onEnd = m_onNaturalEnd;
    }
    if (onEnd)
        QThreadPool::globalInstance()->start(onEnd);
}

void ChunkPlayer::stop()
{
    bool wasStarted = false;
    {
        std::scoped_lock lock(m_mutex);
        if (m_stopped)
            return;
        m_stopped = true;
        wasStarted = m_started;
    }
    if (!wasStarted)
        return;
    std::scoped_lock outputLock(m_outputMutex);
    if (m_output)
        m_output->stop();
}

void ChunkPlayer::stopWithEnd()
{
    stop();
    signalEnd(true);
}

} // namespace norvel
