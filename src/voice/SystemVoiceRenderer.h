#pragma once

#include "platform/SystemSynthesizer.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace norvel {

// Renders a text with a system voice into mono float samples without playing
// it, so a reply spoken with a system voice can go into the session recording.
class SystemVoiceRenderer : public std::enable_shared_from_this<SystemVoiceRenderer>
{
public:
    using Completion = std::function<void(std::vector<float> samples, double sampleRate)>;

    // onComplete runs once on the synthesizer's thread, and only when samples
    // were collected. The renderer keeps itself alive until it is over.
    static void render(const QString &text, const QString &lang, float rate,
                       const std::optional<QString> &voiceIdentifier, Completion onComplete);

    // Renderers still at work.
    static int activeCount();

private:
    explicit SystemVoiceRenderer(Completion onComplete);
    void handle(const platform::PcmBuffer &buffer);
    void complete();
    static void removeFromActive(const SystemVoiceRenderer *renderer);

    std::unique_ptr<platform::SystemSynthesizer> m_synthesizer;
    std::vector<float> m_samples;
    double m_sampleRate = 0;
    bool m_finished = false;
    Completion m_onComplete;

    static std::mutex s_lock;
    static std::vector<std::shared_ptr<SystemVoiceRenderer>> s_active;
};

} // namespace norvel
