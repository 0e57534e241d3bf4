#include "platform/SpeechSynthesisEngine.h"

#include <mutex>

namespace norvel::platform {

std::shared_ptr<SpeechSynthesisEngine> makeNativeSpeechSynthesisEngine();

namespace {
std::mutex &factoryMutex()
{
    static std::mutex m;
    return m;
}
SpeechSynthesisEngine::Factory &factory()
{
    static SpeechSynthesisEngine::Factory f;
    return f;
}
} // namespace

std::shared_ptr<SpeechSynthesisEngine> SpeechSynthesisEngine::create()
{
    Factory f;
    {
        std::scoped_lock lock(factoryMutex());
        f = factory();
    }
    return f ? f() : makeNativeSpeechSynthesisEngine();
}

void SpeechSynthesisEngine::setFactory(Factory f)
{
    std::scoped_lock lock(factoryMutex());
    factory() = std::move(f);
}

} // namespace norvel::platform
