// The spoken reply: the caption, the choice of voice, caption progress and
// the copy of the spoken audio into the session recording.
#include "coach/AgentController.h"

#include "coach/CaptionProgress.h"
#include "voice/LocalSpeaker.h"
#include "voice/SessionRecorder.h"
#include "voice/SpeechManager.h"
#include "voice/SystemVoiceRenderer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QUuid>

namespace norvel {
namespace {

// Reports of the voice come from its audio and worker threads. They are handed
// to the main thread through the application object, which outlives the
// controller; the receiver checks there that the controller and its caption
// are still current.
template<typename Fn>
void onMainThread(Fn fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

// The recorder is held weakly: a reply never keeps a session's recording open
// after the session has let it go, and a finished one ignores what comes late.
void speakOnDevice(AgentController &controller, const QString &text, const std::weak_ptr<SessionRecorder> &recorder,
                   bool recording)
{
    SpeechManager &speech = controller.speechManager();
    if (speech.synthesizer().isSpeaking())
        speech.synthesizer().stopSpeaking();
    speech.setSpeakingId(std::nullopt);

    LocalSpeaker &speaker = *controller.localSpeaker();
    // Replaced on every on-device reply, so a reply that is not recorded adds nothing.
    if (recording) {
        speaker.setAudioTap([recorder](const std::vector<float> &samples, double sampleRate) {
            if (auto target = recorder.lock())
                target->append(samples, sampleRate);
        });
    } else {
        speaker.setAudioTap({});
    }

    QPointer<AgentController> self(&controller);
    auto onProgress = [self, text](double played, double total) {
        onMainThread([self, text, played, total] {
            if (!self)
                return;
            AgentState &state = *self->state();
            if (!state.hudPhase().isSpeaking(text))
                return;
            const int target = CaptionProgress::target(text, played, total);
            if (state.captionProgress() < target)
                state.setCaptionProgress(target);
        });
    };
    auto onFinish = [self, text] {
        onMainThread([self, text] {
            if (self && self->state()->hudPhase().isSpeaking(text))
                self->lingerThenRest(text);
        });
    };
    const AgentState &state = *controller.state();
    speaker.speak(text, state.ttsVoice().value_or(QString()), state.speechRate(), std::move(onProgress),
                  std::move(onFinish));
}

void speakWithSystemVoice(AgentController &controller, const QString &text,
                          const std::weak_ptr<SessionRecorder> &recorder, bool recording)
{
    controller.localSpeaker()->stop();
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const AgentState &state = *controller.state();
    const float rate = state.speechRate();
    const std::optional<QString> voiceIdentifier = state.voiceIdentifier();
    const QString lang = QStringLiteral("en-US");

    if (text.trimmed().isEmpty()) {
        // Nothing is said, so no end may be reported: the caption ends as
        // after a spoken reply instead of staying on screen.
        controller.lingerThenRest(text);
        return;
    }

    SpeechManager &speech = controller.speechManager();
    if (speech.synthesizer().isSpeaking())
        speech.synthesizer().stopSpeaking();
    const auto utterance = SpeechManager::makeUtterance(text, lang, rate, voiceIdentifier);
    speech.setSpeakingId(id);
    speech.synthesizer().speak(utterance);

    if (recording) {
        SystemVoiceRenderer::render(text, lang, rate, voiceIdentifier,
                                    [recorder](std::vector<float> samples, double sampleRate) {
                                        if (auto target = recorder.lock())
                                            target->append(std::move(samples), sampleRate);
                                    });
    }
}

} // namespace

void AgentController::speakReply(const QString &text, bool recordToSession)
{
    if (m_captionLingerItem)
        m_captionLingerItem->stop();
    m_state->setHudPhase(AgentState::HUDPhase::speaking(text));
    m_state->setCaptionProgress(0);

    // Taken now: a recorder that replaces this one later does not get this reply.
    const std::shared_ptr<SessionRecorder> taken = recordToSession ? m_recorder : nullptr;
    const bool recording = bool(taken);
    const std::weak_ptr<SessionRecorder> recorder = taken;

    QPointer<AgentController> self(this);
    platform::spawn(this, [self, text, recorder, recording]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        const auto voice = self->state()->ttsVoice();
        if (voice && self->localSpeaker()->isReady())
            speakOnDevice(*self, text, recorder, recording);
        else
            speakWithSystemVoice(*self, text, recorder, recording);
    });
}

} // namespace norvel
