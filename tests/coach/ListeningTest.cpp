#include "ReadyCoach.h"

#include "platform/Preferences.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

using namespace norvel;
using namespace norvel::test;

namespace {

using Phase = AgentState::HUDPhase;

const QString signInFirst = QStringLiteral("Sesli koçu kullanmak için önce Norvel'ya giriş yap.");

class ListeningTest : public ReadyCoachFixture
{
protected:
    // Voiced microphone input, loud enough to count as speech.
    void speak(size_t samples = 16000) { audioInput.push(std::vector<float>(samples, 0.1f)); }
    // Lets the finish's grace period pass and the transcription run.
    void letTranscriptionRun()
    {
        for (int i = 0; i < 10; ++i)
            advance(100);
        waitFor([this] {
            settle();
            return state().micState() == MicState::processing || recognition.transcriptions > 0;
        });
        settle();
    }
};

// ---- startMic(): the refusals in their order ---------------------------------

struct Refusal
{
    const char *name;
    std::function<void(ListeningTest &)> arrange;
    MicState micState;
    std::optional<QString> message;
    bool basso;
};

void PrintTo(const Refusal &row, std::ostream *os)
{
    *os << row.name;
}

class StartMicRefusalTest : public ListeningTest, public ::testing::WithParamInterface<Refusal>
{
};

TEST_P(StartMicRefusalTest, RefusesOrStartsWithTheRightText)
{
    const Refusal &row = GetParam();
    startReadyCoach();
    state().setErrorMessage(QStringLiteral("eski"));
    row.arrange(*this);

    controller->startMic();
    settle();

    EXPECT_EQ(state().micState(), row.micState);
    EXPECT_EQ(state().errorMessage(), row.message);
    EXPECT_EQ(sounds.contains(QStringLiteral("Basso")), row.basso);
    const bool started = row.micState == MicState::listening;
    EXPECT_EQ(controller->mic().state() == MicState::listening, started);
}

// Each arrangement breaks exactly one condition of an otherwise ready coach;
// the first rows also break the later conditions, to show the order.
const Refusal refusals[] = {
    {"SignedOutComesFirst",
     [](ListeningTest &t) {
         t.auth->signOut();
         t.settle();
         t.state().setMicPermission(MicPermission::denied);
         t.state().setModelStatus(QStringLiteral("Konuşma modeli hazırlanıyor…"));
         t.state().setErrorMessage(QStringLiteral("eski"));
     },
     MicState::idle, signInFirst, false},
    {"DoNotDisturbIsSilent",
     [](ListeningTest &t) {
         t.state().setIsDndMode(true);
         t.state().setMicPermission(MicPermission::denied);
     },
     MicState::idle, QStringLiteral("eski"), false},
    {"GreetingIsSilent", [](ListeningTest &t) { t.state().setIsGreeting(true); }, MicState::idle,
     QStringLiteral("eski"), false},
    {"BusyMicrophoneIsSilent", [](ListeningTest &t) { t.state().setMicState(MicState::processing); },
     MicState::processing, QStringLiteral("eski"), false},
    {"PermissionBeforeModels",
     [](ListeningTest &t) {
         t.state().setMicPermission(MicPermission::denied);
         t.state().setModelStatus(QStringLiteral("Konuşma modeli hazırlanıyor…"));
     },
     MicState::idle, QStringLiteral("Önce mikrofon iznini ver."), false},
    {"ModelStatusIsTheReason",
     [](ListeningTest &t) {
         t.state().setModelStatus(QStringLiteral("Konuşma modeli hazırlanıyor…"));
         t.state().setTtsStatus(QStringLiteral("Ses modeli yükleniyor…"));
     },
     MicState::idle, QStringLiteral("Konuşma modeli hazırlanıyor… Hazır olunca haber vereceğim."), true},
    {"VoiceStatusWhileWarmingUp",
     [](ListeningTest &t) {
         AgentControllerTestAccess::setWhisperWarmupDone(*t.controller, false);
         t.state().setTtsStatus(QStringLiteral("Modeller ısınıyor…"));
     },
     MicState::idle, QStringLiteral("Modeller ısınıyor… Hazır olunca haber vereceğim."), true},
    {"GenericReasonWithoutStatus",
     [](ListeningTest &t) { AgentControllerTestAccess::setWhisperWarmupDone(*t.controller, false); },
     MicState::idle, QStringLiteral("Modeller hazırlanıyor… Hazır olunca haber vereceğim."), true},
    {"CaptureFailure", [](ListeningTest &t) { t.audioInput.startError = QStringLiteral("cihaz meşgul"); },
     MicState::idle, QStringLiteral("Ses motoru başlatılamadı: cihaz meşgul"), false},
    {"Starts", [](ListeningTest &) {}, MicState::listening, std::nullopt, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, StartMicRefusalTest, ::testing::ValuesIn(refusals),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ListeningTest, RefusalsLogTheirReason)
{
    startReadyCoach();
    state().setModelStatus(QStringLiteral("Konuşma modeli hazırlanıyor…"));
    controller->startMic();
    EXPECT_TRUE(logs.contains(QStringLiteral(
        "[Agent.Controller] kısayol reddedildi — modeller hazır değil: Konuşma modeli hazırlanıyor…")));

    state().setModelStatus(std::nullopt);
    audioInput.startError = QStringLiteral("cihaz meşgul");
    controller->startMic();
    EXPECT_TRUE(logs.contains(QStringLiteral("[Agent.Controller] Mic start error: Ses motoru başlatılamadı: cihaz meşgul")));
}

// ---- push-to-talk: the toggle and enableListening() ----------------------------

TEST_F(ListeningTest, TwoPressesGoIdleListeningProcessingAndHandTheTranscriptOver)
{
    startReadyCoach();
    controller->pushToTalkToggle();
    // A press never acts inside the key event.
    EXPECT_EQ(state().micState(), MicState::idle);
    settle();
    EXPECT_EQ(state().micState(), MicState::listening);
    EXPECT_EQ(state().errorMessage(), std::nullopt);
    EXPECT_TRUE(state().isSessionActive());
    EXPECT_TRUE(logs.contains(
        QStringLiteral("[Agent.Controller] enableListening: micPermission=granted sessionActive=false micState=idle")));

    speak();
    settle();
    controller->pushToTalkToggle();
    EXPECT_EQ(state().hudPhase(), Phase::processing());
    EXPECT_EQ(state().micState(), MicState::idle);
    EXPECT_FALSE(controller->skipPasteForNextUtterance());

    recognition.holdTranscription = true;
    letTranscriptionRun();
    EXPECT_EQ(state().micState(), MicState::processing);
    // A press while transcribing does nothing.
    controller->pushToTalkToggle();
    settle();
    EXPECT_EQ(state().micState(), MicState::processing);
    EXPECT_EQ(audioInput.streamsCreated, 1);

    recognition.releaseTranscription();
    EXPECT_TRUE(waitFor([this] {
        settle();
        return recognition.transcriptions == 1;
    }));
}

// The second press comes before the first has started the capture (both in
// one turn, as after a moment the main thread was busy): it is the stop, not
// a second start, so the capture does not run on unended.
TEST_F(ListeningTest, APressWhileTheCaptureStartsIsItsStop)
{
    startReadyCoach();
    controller->pushToTalkToggle();
    controller->pushToTalkToggle();
    settle();
    EXPECT_EQ(audioInput.streamsCreated, 1);
    EXPECT_NE(state().micState(), MicState::listening);
    // The finish's grace period passes; nothing was said, so nothing is heard.
    for (int i = 0; i < 10; ++i)
        advance(100);
    settle();
    EXPECT_NE(controller->mic().state(), MicState::listening);

    // The next press starts again.
    controller->pushToTalkToggle();
    settle();
    EXPECT_EQ(state().micState(), MicState::listening);
}

TEST_F(ListeningTest, PermissionIsAskedWhenUnknownAndRefusedWhenDenied)
{
    startReadyCoach();
    // Denied: the text says where to allow it; the overlay rests.
    state().setMicPermission(MicPermission::denied);
    state().setHudPhase(Phase::processing());
    state().setMicLevel(0.5f);
    test::await(controller->enableListening());
    EXPECT_EQ(state().errorMessage(),
              QStringLiteral("Mikrofon/konuşma izni reddedilmiş. Ayarlar → Gizlilik → Mikrofon altından Norvel'yı aç."));
    EXPECT_EQ(state().micState(), MicState::idle);
    EXPECT_FALSE(state().isSessionActive());
    // Resting: nothing can listen without the permission.
    EXPECT_EQ(state().hudPhase(), Phase::hidden());
    EXPECT_EQ(state().micLevel(), 0.0f);

    // Unknown and refused at the prompt: denied, no text of our own.
    state().setErrorMessage(std::nullopt);
    state().setHudPhase(Phase::processing());
    state().setMicLevel(0.5f);
    state().setMicPermission(MicPermission::unknown);
    audioInput.grant = false;
    test::await(controller->enableListening());
    EXPECT_EQ(state().micPermission(), MicPermission::denied);
    EXPECT_EQ(state().errorMessage(), std::nullopt);
    EXPECT_EQ(state().micState(), MicState::idle);
    EXPECT_EQ(state().hudPhase(), Phase::hidden());
    EXPECT_EQ(state().micLevel(), 0.0f);

    // Unknown and granted: listening.
    state().setMicPermission(MicPermission::unknown);
    audioInput.grant = true;
    test::await(controller->enableListening());
    EXPECT_EQ(state().micPermission(), MicPermission::granted);
    EXPECT_EQ(state().micState(), MicState::listening);
    EXPECT_TRUE(state().isSessionActive());
}

TEST_F(ListeningTest, SignedOutPressSaysToSignIn)
{
    startReadyCoach();
    auth->signOut();
    settle();
    state().setIsAuthorized(true);
    controller->pushToTalkToggle();
    settle();
    EXPECT_FALSE(state().isAuthorized());
    EXPECT_EQ(state().errorMessage(), signInFirst);
    EXPECT_EQ(state().micState(), MicState::idle);
    EXPECT_EQ(audioInput.streamsCreated, 0);
}

TEST_F(ListeningTest, PressDuringTheGreetingSilencesItAndListens)
{
    startReadyCoach();
    speech->speak(QStringLiteral("Ready when you are."), QStringLiteral("greeting"), QStringLiteral("en-US"), 0.5f);
    state().setIsGreeting(true);
    controller->setCloseSessionWhenIdle(true);
    ASSERT_TRUE(systemSynth->isSpeaking());

    controller->pushToTalkToggle();
    settle();
    EXPECT_FALSE(systemSynth->isSpeaking());
    EXPECT_EQ(speech->speakingId(), std::nullopt);
    EXPECT_FALSE(state().isGreeting());
    EXPECT_FALSE(controller->closeSessionWhenIdle());
    EXPECT_EQ(state().micState(), MicState::listening);
}

TEST_F(ListeningTest, PressDuringAnOnDeviceReplyStopsItAndListens)
{
    startReadyCoach();
    ScriptedSpeechEngine::Generation held;
    held.chunks = {samplesOf(2400), samplesOf(2400)};
    held.gated = true;
    voiceEngine->queueGeneration(held);
    controller->speakReply(QStringLiteral("Ready when you are."), true);
    ASSERT_TRUE(waitFor([this] {
        settle();
        return voiceEngine->generationsRunning() == 1;
    }));

    controller->pushToTalkToggle();
    settle();
    // The generation notices the stop without being let go.
    EXPECT_TRUE(waitFor([this] { return voiceEngine->generationsRunning() == 0; }));
    EXPECT_EQ(state().micState(), MicState::listening);
    settle();
    EXPECT_FALSE(controller->hasPendingCaptionLinger());
}

TEST_F(ListeningTest, PressWhileModelsWarmUpIsRefusedWithTheStatus)
{
    recognition.holdWarmup = true;
    signIn();
    chooseModel();
    installModel();
    makeController();
    runSetup();
    ASSERT_FALSE(controller->whisperWarmupDone());

    controller->pushToTalkToggle();
    settle();
    EXPECT_EQ(sounds, QStringList{QStringLiteral("Basso")});
    EXPECT_EQ(state().errorMessage(), QStringLiteral("Modeller ısınıyor… Hazır olunca haber vereceğim."));
    EXPECT_EQ(state().micState(), MicState::idle);
    // The refused start leaves the overlay resting.
    EXPECT_EQ(state().hudPhase(), Phase::idle());
    recognition.releaseWarmup();
    settle();
}

// ---- the overlay's and the panel's controls ------------------------------------

TEST_F(ListeningTest, FinishForTheCoachOnlyAndCancelClearsTheMark)
{
    startReadyCoach();
    controller->startFromHUD();
    settle();
    ASSERT_EQ(state().micState(), MicState::listening);
    // Only from idle.
    controller->startFromHUD();
    settle();
    EXPECT_EQ(audioInput.streamsCreated, 1);

    controller->finishListening(false);
    EXPECT_TRUE(controller->skipPasteForNextUtterance());
    EXPECT_EQ(state().micState(), MicState::idle);
    // Not listening any more: a second finish does nothing.
    state().setHudPhase(Phase::idle());
    controller->finishListening(true);
    EXPECT_TRUE(controller->skipPasteForNextUtterance());
    EXPECT_EQ(state().hudPhase(), Phase::idle());

    // A cancel drops the capture without a transcript and clears the mark.
    advance(1000); // the silent capture is discarded
    controller->toggleMic();
    settle();
    ASSERT_EQ(state().micState(), MicState::listening);
    speak();
    settle();
    controller->toggleMic();
    EXPECT_EQ(state().micState(), MicState::idle);
    EXPECT_EQ(controller->mic().state(), MicState::idle);
    EXPECT_EQ(state().hudPhase(), Phase::idle());
    EXPECT_FALSE(controller->skipPasteForNextUtterance());
    advance(5000);
    EXPECT_EQ(recognition.transcriptions, 0);
}

TEST_F(ListeningTest, StopReadingSilencesTheReplyAndRests)
{
    startReadyCoach();
    state().setTtsVoice(std::nullopt);
    controller->speakReply(QStringLiteral("Nice to meet you."), false);
    settle();
    ASSERT_TRUE(systemSynth->isSpeaking());
    systemSynth->finishCurrent();
    settle();
    ASSERT_TRUE(controller->hasPendingCaptionLinger());
    controller->speakReply(QStringLiteral("And again."), false);
    settle();
    ASSERT_TRUE(systemSynth->isSpeaking());

    controller->stopReading();
    EXPECT_EQ(state().hudPhase(), Phase::idle());
    EXPECT_FALSE(systemSynth->isSpeaking());
    EXPECT_EQ(speech->speakingId(), std::nullopt);
    EXPECT_FALSE(controller->hasPendingCaptionLinger());
    settle();
    EXPECT_EQ(state().hudPhase(), Phase::idle());
}

TEST_F(ListeningTest, ComposerSendsOnlyTrimmedTextWhenNotBusy)
{
    // Only the coach is asked, so the text it gets is the text sent.
    platform::Preferences::standard().setBool(QStringLiteral("norvel.agent.pasteAtCursor"), false);
    const QString chatPath = QStringLiteral("/api/v1/agent/chat");
    const auto chats = [&] {
        QStringList messages;
        for (const auto &request : web.requests())
            if (request.path == chatPath)
                messages << QJsonDocument::fromJson(request.body).object().value(QStringLiteral("message")).toString();
        return messages;
    };
    startReadyCoach();
    // Blank: nothing changes.
    state().setComposerText(QStringLiteral("  \n\t "));
    controller->submitComposer();
    EXPECT_EQ(state().composerText(), QStringLiteral("  \n\t "));

    // A reply in progress: the composer keeps its text.
    state().setComposerText(QStringLiteral(" hello "));
    state().setIsProcessing(true);
    controller->submitComposer();
    EXPECT_EQ(state().composerText(), QStringLiteral(" hello "));
    state().setIsProcessing(false);
    settle();

    // While listening: the capture is dropped without a transcript, the
    // composer is emptied and the trimmed text goes to the coach.
    controller->toggleMic();
    settle();
    ASSERT_EQ(controller->mic().state(), MicState::listening);
    speak();
    controller->submitComposer();
    EXPECT_EQ(state().composerText(), QString());
    EXPECT_EQ(controller->mic().state(), MicState::idle);
    ASSERT_TRUE(waitFor([&] {
        settle();
        return !chats().isEmpty();
    }));
    advance(5000);
    EXPECT_EQ(recognition.transcriptions, 0);
    EXPECT_EQ(chats(), QStringList{QStringLiteral("hello")});
    EXPECT_EQ(state().history().value(0).value(QStringLiteral("content")).toString(), QStringLiteral("hello"));
}

// Quit while an utterance's transcription waits for a newly chosen model,
// which is still downloading: the quit's first step ends the transcription
// itself (nothing is pasted or sent), and leaves the load to its own step.
TEST_F(ListeningTest, TheQuitsFirstStepEndsATranscriptionWaitingForANewModel)
{
    startReadyCoach();
    controller->pushToTalkToggle();
    settle();
    ASSERT_EQ(state().micState(), MicState::listening);
    speak();
    settle();
    recognition.holdDownload = true;
    controller->selectWhisperModel(secondVariant());
    settle();
    ASSERT_EQ(recognition.downloadsRunning, 1);
    controller->pushToTalkToggle();
    letTranscriptionRun();
    ASSERT_TRUE(controller->mic().isRecognizing());

    controller->endTranscriptionOnTerminate();
    EXPECT_FALSE(controller->mic().isRecognizing());
    EXPECT_TRUE(logs.contains(
        QStringLiteral("[Agent.Controller] çıkış — süren yazıya dökme durduruldu, söylenenler gönderilmedi")));
    // The load still runs: it was not what ended the transcription.
    EXPECT_EQ(recognition.downloadsRunning, 1);
    EXPECT_EQ(recognition.cancelledDownloads, 0);

    controller->endModelLoadOnTerminate();
    EXPECT_EQ(recognition.downloadsRunning, 0);
    settle();
    EXPECT_EQ(recognition.transcriptions, 0);
}

} // namespace
