#include "platform/SystemSynthesizer.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace norvel::platform {

std::vector<SpeechVoice> nativeSpeechVoices();
std::unique_ptr<SystemSynthesizer> makeNativeSystemSynthesizer();

namespace {
std::mutex &backendMutex()
{
    static std::mutex m;
    return m;
}
std::optional<SystemSynthesizer::Backend> &backend()
{
    static std::optional<SystemSynthesizer::Backend> b;
    return b;
}
std::optional<SystemSynthesizer::Backend> currentBackend()
{
    std::scoped_lock lock(backendMutex());
    return backend();
}
QString baseLanguage(const QString &code)
{
    return code.section(QLatin1Char('-'), 0, 0).toLower();
}
} // namespace

std::vector<SpeechVoice> SystemSynthesizer::speechVoices()
{
    const auto b = currentBackend();
    return b && b->voices ? b->voices() : nativeSpeechVoices();
}

std::optional<SpeechVoice> SystemSynthesizer::voiceWithIdentifier(const QString &identifier)
{
    for (const auto &voice : speechVoices())
        if (voice.identifier == identifier)
            return voice;
    return std::nullopt;
}

std::optional<SpeechVoice> SystemSynthesizer::voiceForLanguage(const QString &code)
{
    const auto voices = speechVoices();
    for (const auto &voice : voices)
        if (voice.language.compare(code, Qt::CaseInsensitive) == 0)
            return voice;
    const QString base = baseLanguage(code);
    if (base.isEmpty())
        return std::nullopt;
    // "tr-TR" finds the plain "tr" voice before a voice of another region.
    for (const auto &voice : voices)
        if (voice.language.compare(base, Qt::CaseInsensitive) == 0)
            return voice;
    for (const auto &voice : voices)
        if (baseLanguage(voice.language) == base)
            return voice;
    return std::nullopt;
}

std::unique_ptr<SystemSynthesizer> SystemSynthesizer::create()
{
    const auto b = currentBackend();
    return b && b->create ? b->create() : makeNativeSystemSynthesizer();
}

int SystemSynthesizer::wordsPerMinute(float rate)
{
    if (!std::isfinite(rate))
        return 175;
    const double wpm = 350.0 * double(std::clamp(rate, 0.0f, 2.0f));
    return std::clamp(int(std::lround(wpm)), 80, 450);
}

void SystemSynthesizer::setBackend(std::optional<Backend> b)
{
    std::scoped_lock lock(backendMutex());
    backend() = std::move(b);
}

} // namespace norvel::platform
