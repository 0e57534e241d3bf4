// No runtime for the neural voice model is packaged for Debian 12, so loading
// fails with a plain message and the coach keeps speaking with system voices.
#include "platform/SpeechSynthesisEngine.h"

namespace norvel::platform {
namespace {

class UnavailableSpeechSynthesisEngine final : public SpeechSynthesisEngine
{
public:
    QString label() const override { return QStringLiteral("Yerel ses motoru"); }
    bool isAvailable() const override { return false; }

    QString downloadModel(const QString &, const std::function<void(double)> &) override
    {
        throw MessageError(QStringLiteral("Bu sistemde cihaz üstü ses motoru yok; yanıtlar sistem sesiyle okunacak."));
    }

    std::shared_ptr<SpeechSynthesisPipeline> createPipeline(const QString &, const QString &) override
    {
        throw MessageError(QStringLiteral("Bu sistemde cihaz üstü ses motoru yok; yanıtlar sistem sesiyle okunacak."));
    }
};

} // namespace

std::shared_ptr<SpeechSynthesisEngine> makeNativeSpeechSynthesisEngine()
{
    return std::make_shared<UnavailableSpeechSynthesisEngine>();
}

} // namespace norvel::platform
