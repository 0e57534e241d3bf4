#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace norvel::platform {

// One playback stream of 32-bit float mono samples at a fixed rate, on the
// desktop's sound server. Buffers play back to back in the order they were
// queued; each buffer's callback runs once it has been played, on the audio
// thread (receivers hop to their own thread). stop() ends playback at once and
// drops what is still queued, without calling their callbacks.
class AudioOutput
{
public:
    virtual ~AudioOutput() = default;

    virtual int sampleRate() const = 0;
    virtual void enqueue(std::vector<float> samples, std::function<void()> onPlayed = {}) = 0;
    virtual void stop() = 0;

    using Factory = std::function<std::unique_ptr<AudioOutput>(int sampleRate, QString *error)>;
    // Opens a stream; nullptr (with *error set) when the sound server cannot be
    // reached or the rate is not positive.
    static std::unique_ptr<AudioOutput> create(int sampleRate, QString *error = nullptr);
    // Tests replace the sound server; nullptr restores the real one.
    static void setFactory(Factory factory);
};

} // namespace norvel::platform
