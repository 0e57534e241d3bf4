#pragma once

#include "platform/AudioOutput.h"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace norvel::test {

// Replaces the sound server while alive: every AudioOutput the code opens is
// a scripted stream whose buffers are "played" only when the test says so.
// Buffers of all streams wait in one queue, in the order they were enqueued.
class ScriptedAudioOutput
{
public:
    ScriptedAudioOutput();
    ~ScriptedAudioOutput();
    ScriptedAudioOutput(const ScriptedAudioOutput &) = delete;
    ScriptedAudioOutput &operator=(const ScriptedAudioOutput &) = delete;

    // Makes the next opens fail with this text (nullopt: succeed again).
    void setOpenFailure(std::optional<QString> text);
    int opened() const;
    int stops() const;
    int queued() const;
    // Samples enqueued so far, over all streams, including dropped ones.
    qint64 samplesEnqueued() const;
    std::vector<size_t> queuedSizes() const;
    // Plays the oldest waiting buffer and runs its callback here; false when none waits.
    bool playNext();
    void playAll();

    struct Hub;

private:
    std::shared_ptr<Hub> m_hub;
};

} // namespace norvel::test
