#pragma once

#include "platform/AudioOutput.h"
#include "platform/TimeStretch.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace norvel {

// Plays one reply of the on-device voice as its chunks arrive: collects 0.4 s
// before starting, changes speed without changing pitch, reports progress in
// seconds of generated audio and signals the end once. Safe to feed from the
// generation thread while completions arrive on the audio thread.
class ChunkPlayer : public std::enable_shared_from_this<ChunkPlayer>
{
public:
    // nullptr when no player can be made for the rate (not positive, or no
    // stretcher for it). The speed is clamped to 0.5 ... 1.5.
    static std::shared_ptr<ChunkPlayer> create(int sampleRate, float rate);
    ~ChunkPlayer();

    // Set before the first chunk. Progress: (played s, total s, 0 until finish());
    // called on the audio thread. The end is called once, on a pool thread.
    void setOnProgress(std::function<void(double played, double total)> onProgress);
    void setOnNaturalEnd(std::function<void()> onNaturalEnd);

    void enqueue(std::vector<float> samples);
    void finish();
    void stop();
    // Stops and reports the end once, for a generation that failed.
    void stopWithEnd();

    double speed() const;
    int prebufferSamples() const { return m_prebufferSamples; }

private:
    struct Buffer
    {
        std::vector<float> samples; // stretched, as played
        qint64 sourceFrames = 0;    // generated frames it stands for
    };

    ChunkPlayer(int sampleRate, std::unique_ptr<platform::TimeStretch> stretch);
    bool makeBuffer(std::vector<float> samples, Buffer &buffer);
    void startAndSchedule(std::vector<Buffer> buffers);
    void schedule(std::vector<Buffer> buffers);
    void completed(qint64 sourceFrames);
    void naturalEnd();
    void signalEnd(bool evenIfStopped);

    std::unique_ptr<platform::AudioOutput> m_output; // the "engine", opened at the start
    std::unique_ptr<platform::TimeStretch> m_stretch;
    int m_sampleRate = 0;
    int m_prebufferSamples = 0;
    mutable std::mutex m_mutex;
    bool m_started = false;
    bool m_stopped = false;
    bool m_finished = false;
    std::vector<Buffer> m_pendingBuffers;
    qint64 m_pendingSamples = 0;
    int m_inFlight = 0;
    std::function<void()> m_onNaturalEnd;
    bool m_endFired = false;
    std::function<void(double, double)> m_onProgress;
    qint64 m_playedFrames = 0;
    qint64 m_totalFrames = 0;
    double m_sampleRateHz = 0;
    // Generated frames the stretcher has taken in but not given out yet.
    qint64 m_carryFrames = 0;
    // Orders scheduling against stop(), so nothing is queued after a stop.
    std::mutex m_outputMutex;
};

} // namespace norvel
