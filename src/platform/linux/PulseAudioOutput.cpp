#include "platform/linux/PulseAudioOutput.h"

#include "platform/Log.h"

#include <pulse/rtclock.h>

#include <mutex>

namespace norvel::platform {

namespace {

// How often the played position is asked for while buffers wait for their callback.
constexpr pa_usec_t kPollUsec = 20 * PA_USEC_PER_MSEC;

std::mutex &factoryMutex()
{
    static std::mutex m;
    return m;
}

AudioOutput::Factory &factorySlot()
{
    static AudioOutput::Factory f;
    return f;
}

} // namespace

std::unique_ptr<AudioOutput> AudioOutput::create(int sampleRate, QString *error)
{
    Factory factory;
    {
        std::lock_guard lock(factoryMutex());
        factory = factorySlot();
    }
    if (factory)
        return factory(sampleRate, error);
    return PulseAudioOutput::open(sampleRate, error);
}

void AudioOutput::setFactory(Factory factory)
{
    std::lock_guard lock(factoryMutex());
    factorySlot() = std::move(factory);
}

std::unique_ptr<PulseAudioOutput> PulseAudioOutput::open(int sampleRate, QString *error)
{
    if (sampleRate <= 0 || static_cast<unsigned>(sampleRate) > PA_RATE_MAX) {
        if (error)
            *error = QStringLiteral("Ses çıkışı açılamadı: geçersiz örnekleme hızı (%1).").arg(sampleRate);
        return nullptr;
    }
    auto connection = PulseConnection::open("Norvel playback", error);
    if (!connection)
        return nullptr;
    return std::unique_ptr<PulseAudioOutput>(new PulseAudioOutput(std::move(connection), sampleRate));
}

PulseAudioOutput::PulseAudioOutput(std::unique_ptr<PulseConnection> connection, int sampleRate)
    : m_connection(std::move(connection)), m_rate(sampleRate)
{
}

PulseAudioOutput::~PulseAudioOutput()
{
    {
        PulseConnection::Lock lock(*m_connection);
        dropStream();
        if (m_timer) {
            pa_threaded_mainloop_get_api(m_connection->loop())->time_free(m_timer);
            m_timer = nullptr;
        }
        m_queue.clear();
        m_awaiting.clear();
    }
    m_connection.reset();
}

void PulseAudioOutput::enqueue(std::vector<float> samples, std::function<void()> onPlayed)
{
    PulseConnection::Lock lock(*m_connection);
    if (samples.empty()) {
        // Nothing to hear: it has been "played" once everything before it has.
        if (m_queue.empty() && m_awaiting.empty()) {
            if (onPlayed)
                onPlayed();
            return;
        }
    }
    if (!m_stream && !makeStream()) {
        // The server is gone; nobody may wait forever for this buffer.
        if (onPlayed)
            onPlayed();
        return;
    }
    m_queue.push_back({std::move(samples), 0, std::move(onPlayed)});
    if (pa_stream_get_state(m_stream) == PA_STREAM_READY)
        writeQueued();
    armTimer();
}

void PulseAudioOutput::stop()
{
    PulseConnection::Lock lock(*m_connection);
    dropStream();
    m_queue.clear();
    m_awaiting.clear();
}

bool PulseAudioOutput::makeStream()
{
    pa_context *ctx = m_connection->context();
    if (pa_context_get_state(ctx) != PA_CONTEXT_READY) {
        nlog(QStringLiteral("[Audio] Playback unavailable: sound server connection lost"));
        return false;
    }
    pa_sample_spec sampleSpec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(m_rate), 1};
    m_stream = pa_stream_new(ctx, "Norvel", &sampleSpec, nullptr);
    if (!m_stream) {
        nlog(QStringLiteral("[Audio] Playback stream failed: ") + m_connection->lastError());
        return false;
    }
    pa_stream_set_state_callback(m_stream, &PulseAudioOutput::onStreamState, this);
    pa_stream_set_write_callback(m_stream, &PulseAudioOutput::onWriteRequest, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(100 * PA_USEC_PER_MSEC, &sampleSpec));
    // Start as soon as one frame is there: a short cue shorter than the usual
    // pre-buffer would otherwise never start.
    attr.prebuf = static_cast<uint32_t>(pa_frame_size(&sampleSpec));
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_NOT_MONOTONIC);
    if (pa_stream_connect_playback(m_stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
        nlog(QStringLiteral("[Audio] Playback stream failed: ") + m_connection->lastError());
        dropStream();
        return false;
    }
    m_writtenBytes = 0;
    return true;
}

void PulseAudioOutput::dropStream()
{
    if (!m_stream)
        return;
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_write_callback(m_stream, nullptr, nullptr);
    pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
}

void PulseAudioOutput::writeQueued()
{
    size_t room = pa_stream_writable_size(m_stream);
    if (room == static_cast<size_t>(-1))
        return;
    while (room >= sizeof(float) && !m_queue.empty()) {
        Pending &p = m_queue.front();
        const size_t left = p.samples.size() - p.offset;
        const size_t count = std::min(left, room / sizeof(float));
        if (count > 0) {
            if (pa_stream_write(m_stream, p.samples.data() + p.offset, count * sizeof(float), nullptr, 0,
                                PA_SEEK_RELATIVE) < 0) {
                nlog(QStringLiteral("[Audio] Playback write failed: ") + m_connection->lastError());
                return;
            }
            p.offset += count;
            room -= count * sizeof(float);
            m_writtenBytes += static_cast<qint64>(count * sizeof(float));
        }
        if (p.offset == p.samples.size()) {
            m_awaiting.push_back({m_writtenBytes, 0, std::move(p.onPlayed)});
            m_queue.pop_front();
        }
    }
}

void PulseAudioOutput::checkPlayed()
{
    if (!m_stream)
        return;
    const pa_timing_info *info = pa_stream_get_timing_info(m_stream);
    if (!info)
        return;
    // A buffer is heard once the server has read past its end and the sink's
    // own latency, as it stood at that moment, has run out. The sink's latency
    // alone says nothing once this stream has run dry: the sink goes on playing
    // silence with the same latency.
    struct timeval nowTv;
    const pa_usec_t now = pa_timeval_load(pa_gettimeofday(&nowTv));
    const pa_usec_t heardAt = pa_timeval_load(&info->timestamp) + info->sink_usec;
    for (auto &w : m_awaiting) {
        if (w.heardAt != 0)
            continue;
        if (info->read_index < w.endByte)
            break;
        w.heardAt = heardAt;
    }
    while (!m_awaiting.empty() && m_awaiting.front().heardAt != 0 && m_awaiting.front().heardAt <= now) {
        auto cb = std::move(m_awaiting.front().onPlayed);
        m_awaiting.pop_front();
        if (cb)
            cb(); // may enqueue or stop; the queues are consistent here
        if (!m_stream)
            return;
    }
}

void PulseAudioOutput::failAll()
{
    // A failed stream never plays what it holds; release every waiter so a
    // speaker waiting for the end of its speech does not wait forever.
    std::deque<Pending> queue;
    std::deque<Written> awaiting;
    queue.swap(m_queue);
    awaiting.swap(m_awaiting);
    for (auto &w : awaiting)
        if (w.onPlayed)
            w.onPlayed();
    for (auto &p : queue)
        if (p.onPlayed)
            p.onPlayed();
}

void PulseAudioOutput::armTimer()
{
    if (m_timerArmed)
        return;
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_connection->loop());
    struct timeval tv;
    pa_timeval_add(pa_gettimeofday(&tv), kPollUsec);
    if (!m_timer)
        m_timer = api->time_new(api, &tv, &PulseAudioOutput::onTimer, this);
    else
        api->time_restart(m_timer, &tv);
    m_timerArmed = true;
}

void PulseAudioOutput::onStreamState(pa_stream *s, void *self)
{
    auto *out = static_cast<PulseAudioOutput *>(self);
    switch (pa_stream_get_state(s)) {
    case PA_STREAM_READY:
        out->writeQueued();
        break;
    case PA_STREAM_FAILED:
        nlog(QStringLiteral("[Audio] Playback stream failed: ") + out->m_connection->lastError());
        out->dropStream();
        out->failAll();
        break;
    default:
        break;
    }
}

void PulseAudioOutput::onWriteRequest(pa_stream *, size_t, void *self)
{
    static_cast<PulseAudioOutput *>(self)->writeQueued();
}

void PulseAudioOutput::onTimingUpdate(pa_stream *s, int success, void *self)
{
    auto *out = static_cast<PulseAudioOutput *>(self);
    if (success && s == out->m_stream)
        out->checkPlayed();
}

void PulseAudioOutput::onTimer(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self)
{
    auto *out = static_cast<PulseAudioOutput *>(self);
    out->m_timerArmed = false;
    if (!out->m_stream) {
        if (pa_context_get_state(out->m_connection->context()) != PA_CONTEXT_READY)
            out->failAll();
        return;
    }
    if (out->m_queue.empty() && out->m_awaiting.empty())
        return;
    if (pa_stream_get_state(out->m_stream) == PA_STREAM_READY) {
        if (pa_operation *op = pa_stream_update_timing_info(out->m_stream, &PulseAudioOutput::onTimingUpdate, out))
            pa_operation_unref(op);
    }
    out->armTimer();
}

} // namespace norvel::platform
