#include "platform/AudioInput.h"

#include "platform/linux/PulseAudioInput.h"

#include <QCoreApplication>

namespace norvel::platform {

namespace {
AudioInput *g_override = nullptr;
}

QCoro::Task<bool> AudioInput::requestAccess()
{
    co_return authorizationStatus() == Authorized;
}

AudioInput &AudioInput::instance()
{
    if (g_override)
        return *g_override;
    // Process lifetime: the listeners that hang on it are never removed.
    static PulseAudioInput *pulse = new PulseAudioInput(QCoreApplication::instance());
    return *pulse;
}

void AudioInput::setInstance(AudioInput *input)
{
    g_override = input;
}

} // namespace norvel::platform
