#pragma once

#include "platform/AudioOutput.h"
#include "platform/linux/PulseConnection.h"

#include <deque>

namespace norvel::platform {

// A playback stream of float mono samples on the sound server. The stream is
// made on the first buffer and again after stop(), so stop() can drop it at
// once without waiting for the server to flush.
class PulseAudioOutput : public AudioOutput
{
public:
    static std::unique_ptr<PulseAudioOutput> open(int sampleRate, QString *error);
    ~PulseAudioOutput() override;

    int sampleRate() const override { return m_rate; }
    void enqueue(std::vector<float> samples, std::function<void()> onPlayed = {}) override;
    void stop() override;

private:
    PulseAudioOutput(std::unique_ptr<PulseConnection> connection, int sampleRate);

    struct Pending
    {
        std::vector<float> samples;
        size_t offset = 0; // in samples
        std::function<void()> onPlayed;
    };
    struct Written
    {
        qint64 endByte;
        pa_usec_t heardAt; // 0 until the server has read past endByte
        std::function<void()> onPlayed;
    };

    bool makeStream();
    void dropStream();
    void writeQueued();
    void checkPlayed();
    void failAll();
    void armTimer();

    static void onStreamState(pa_stream *s, void *self);
    static void onWriteRequest(pa_stream *s, size_t bytes, void *self);
    static void onTimingUpdate(pa_stream *s, int success, void *self);
    static void onTimer(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self);

    std::unique_ptr<PulseConnection> m_connection;
    int m_rate;
    pa_stream *m_stream = nullptr;
    pa_time_event *m_timer = nullptr;
    bool m_timerArmed = false;
    qint64 m_writtenBytes = 0;
    std::deque<Pending> m_queue;    // not yet fully handed to the server
    std::deque<Written> m_awaiting; // handed over, not yet heard
};

} // namespace norvel::platform
