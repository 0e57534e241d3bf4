#include "ReadyCoach.h"

#include "coach/CaptionProgress.h"
#include "voice/SystemVoiceRenderer.h"

#include <QFileInfo>
#include <QProcess>

using namespace norvel;
using namespace norvel::test;

namespace {

using Phase = AgentState::HUDPhase;

// ---- caption progress arithmetic ------------------------------------------------

struct ProgressRow
{
    QString caption;
    double played;
    double total;
    int expected;
};

TEST(CaptionProgressTest, FollowsPlaybackByUtf16Units)
{
    const QString fortyUnits = QString(40, QLatin1Char('a'));
    const ProgressRow rows[] = {
        // Total still unknown: 17 units a second, at most the whole text.
        {fortyUnits, 2.0, 0.0, 34},
        {QStringLiteral("Hi!"), 2.0, 0.0, 3},
        {fortyUnits, 0.5, 0.0, 8}, // 8.5 truncated
        {fortyUnits, 1.0, 0.1, 17}, // 0.1 s does not count as known
        // Total known: the played share of the text.
        {fortyUnits, 1.0, 4.0, 10},
        {fortyUnits, 1.0, 3.0, 13}, // 13.3 truncated
        {fortyUnits, 5.0, 4.0, 40},
        {fortyUnits, 0.0, 4.0, 0},
        // A character outside the Basic Multilingual Plane counts 2.
        {QStringLiteral("\U0001F600\U0001F600ab"), 1.0, 2.0, 3},
        {QStringLiteral("\U0001F600\U0001F600ab"), 9.0, 0.0, 6},
    };
    for (const auto &row : rows)
        EXPECT_EQ(CaptionProgress::target(row.caption, row.played, row.total), row.expected)
            << row.caption.toStdString() << " played " << row.played << " of " << row.total;
}

class SpokenReplyTest : public ReadyCoachFixture
{
protected:
    void TearDown() override
    {
        ScriptedSystemSynthesizer::clearRenders();
        ReadyCoachFixture::TearDown();
    }
    // Chunks of the on-device voice (0.1 s each at 24 kHz).
    static ScriptedSpeechEngine::Generation chunks(int count, bool gated = false)
    {
        ScriptedSpeechEngine::Generation generation;
        for (int i = 0; i < count; ++i)
            generation.chunks.push_back(samplesOf(2400));
        generation.gated = gated;
        return generation;
    }
    int replyGenerations() const
    {
        int n = 0;
        for (const auto &call : voiceEngine->calls())
            if (call.hadChunkCallback)
                ++n;
        return n;
    }
    // Waits for the reply's end to start the caption linger. The on-device
    // voice's end is the sound server's: the audio plus the sink's latency
    // (about 2 s on the test's null sink) in real time, which a loaded
    // machine stretches; the bound only ends a wait that would never end.
    bool waitForLinger(int timeoutMs = 30000)
    {
        return waitFor(
            [this] {
                settle();
                return controller->hasPendingCaptionLinger();
            },
            timeoutMs);
    }
    // A recorder of a new session, given to the controller.
    std::shared_ptr<SessionRecorder> giveRecorder()
    {
        auto recorder = std::make_shared<SessionRecorder>(QUuid::createUuid());
        AgentControllerTestAccess::setRecorder(*controller, recorder);
        return recorder;
    }
    // The recording's length once every segment is written, or nothing.
    static std::optional<qint64> finishedLength(SessionRecorder &recorder)
    {
        const auto finished = test::await(recorder.finish());
        if (!finished)
            return std::nullopt;
        return finished->durationMs;
    }
};

// ---- the choice of voice ----------------------------------------------------------

struct VoiceRow
{
    const char *name;
    std::optional<QString> ttsVoice;
    bool modelLoaded;
    bool onDevice;
};

void PrintTo(const VoiceRow &row, std::ostream *os)
{
    *os << row.name;
}

class VoiceChoiceTest : public SpokenReplyTest, public ::testing::WithParamInterface<VoiceRow>
{
};

TEST_P(VoiceChoiceTest, PicksTheOnDeviceVoiceOnlyWhenChosenAndLoaded)
{
    const VoiceRow &row = GetParam();
    makeController();
    if (row.modelLoaded)
        test::await(controller->localSpeaker()->preload());
    state().setTtsVoice(row.ttsVoice);
    state().setSpeechRate(0.5f);
    voiceEngine->queueGeneration(chunks(1));

    const QString reply = QStringLiteral("Good morning to you.");
    controller->speakReply(reply, false);
    // The caption is up at once; the voice starts on a later turn.
    EXPECT_EQ(state().hudPhase(), Phase::speaking(reply));
    EXPECT_EQ(state().captionProgress(), 0);
    EXPECT_TRUE(systemSynth->spoken.empty());
    settle();

    if (row.onDevice) {
        ASSERT_TRUE(waitFor([this] { return replyGenerations() == 1; }));
        EXPECT_EQ(voiceEngine->calls().back().text, reply);
        EXPECT_EQ(voiceEngine->calls().back().voice, *row.ttsVoice);
        EXPECT_TRUE(systemSynth->spoken.empty());
        EXPECT_EQ(speech->speakingId(), std::nullopt);
        EXPECT_TRUE(waitForLinger());
    } else {
        ASSERT_EQ(systemSynth->spoken.size(), 1u);
        const auto &utterance = systemSynth->spoken.front();
        EXPECT_EQ(utterance.text, reply);
        // The system voice gets the rate itself, not doubled.
        EXPECT_FLOAT_EQ(utterance.rate, 0.5f);
        EXPECT_FLOAT_EQ(utterance.pitchMultiplier, 1.0f);
        ASSERT_TRUE(utterance.voice);
        EXPECT_EQ(utterance.voice->language, QStringLiteral("en-US"));
        EXPECT_TRUE(speech->speakingId().has_value());
        EXPECT_EQ(replyGenerations(), 0);
    }
}

const VoiceRow voiceRows[] = {
    {"SystemVoiceChosen", std::nullopt, true, false},
    {"OnDeviceVoiceLoaded", QStringLiteral("aiden"), true, true},
    {"OnDeviceVoiceNotLoaded", QStringLiteral("aiden"), false, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, VoiceChoiceTest, ::testing::ValuesIn(voiceRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SpokenReplyTest, UnknownSystemVoiceFallsBackToAmericanEnglish)
{
    makeController();
    state().setTtsVoice(std::nullopt);
    state().setVoiceIdentifier(QStringLiteral("no-such-voice"));
    controller->speakReply(QStringLiteral("Hello."), false);
    settle();
    ASSERT_EQ(systemSynth->spoken.size(), 1u);
    ASSERT_TRUE(systemSynth->spoken.front().voice);
    EXPECT_EQ(systemSynth->spoken.front().voice->identifier, QStringLiteral("en-us-1"));
}

// ---- progress, the end of speech and the newest reply --------------------------------

TEST_F(SpokenReplyTest, SystemVoiceProgressAndOnlyTheNewestReplyLingers)
{
    startReadyCoach();
    state().setTtsVoice(std::nullopt);
    const QString first = QStringLiteral("First reply, a long one.");
    const QString second = QStringLiteral("Second reply.");

    controller->speakReply(first, false);
    settle();
    systemSynth->sayRange({0, 5});
    settle();
    EXPECT_EQ(state().captionProgress(), 5);

    controller->speakReply(second, false);
    EXPECT_EQ(state().captionProgress(), 0);
    settle();
    ASSERT_EQ(systemSynth->spoken.size(), 2u);
    // The stopped first reply reports no end.
    systemSynth->deliverCancels();
    settle();
    EXPECT_FALSE(controller->hasPendingCaptionLinger());
    EXPECT_EQ(state().hudPhase(), Phase::speaking(second));

    systemSynth->sayRange({7, 6});
    settle();
    EXPECT_EQ(state().captionProgress(), 13);
    systemSynth->finishCurrent();
    settle();
    EXPECT_TRUE(controller->hasPendingCaptionLinger());
    advance(2500);
    EXPECT_EQ(state().hudPhase(), Phase::idle());
}

TEST_F(SpokenReplyTest, OnDeviceProgressAndOnlyTheNewestReplyLingers)
{
    startReadyCoach();
    ASSERT_EQ(state().ttsVoice(), QStringLiteral("aiden"));
    const QString first = QStringLiteral("The first reply is stopped.");
    const QString second = QStringLiteral("The second reply plays to its end.");
    voiceEngine->queueGeneration(chunks(3, true));
    voiceEngine->queueGeneration(chunks(4));

    controller->speakReply(first, false);
    ASSERT_TRUE(waitFor([this] {
        settle();
        return voiceEngine->generationsRunning() == 1;
    }));
    // A system voice still speaking is stopped for the on-device voice.
    speech->speak(QStringLiteral("chip"), QStringLiteral("en"), QStringLiteral("en-US"), 0.5f);
    controller->speakReply(second, false);
    settle();
    EXPECT_FALSE(systemSynth->isSpeaking());
    EXPECT_EQ(speech->speakingId(), std::nullopt);

    QList<int> progress;
    QObject::connect(&state(), &AgentState::captionProgressChanged, &state(),
                     [this, &progress] { progress << state().captionProgress(); });
    ASSERT_TRUE(waitForLinger());
    EXPECT_EQ(replyGenerations(), 2);
    EXPECT_EQ(state().hudPhase(), Phase::speaking(second));
    // The caption moved forward only, up to the whole text.
    ASSERT_FALSE(progress.isEmpty());
    for (qsizetype i = 1; i < progress.size(); ++i)
        EXPECT_GT(progress[i], progress[i - 1]);
    EXPECT_EQ(progress.last(), second.size());

    advance(6000);
    EXPECT_EQ(state().hudPhase(), Phase::idle());
}

TEST_F(SpokenReplyTest, EmptyReplyEndsTheSpeakingPhaseOnEitherVoice)
{
    startReadyCoach();
    for (const QString &reply : {QString(), QStringLiteral(" \n ")})
        for (const std::optional<QString> &voice :
             {std::optional<QString>(), std::optional<QString>(QStringLiteral("aiden"))}) {
            SCOPED_TRACE(voice.value_or(QStringLiteral("system voice")).toStdString() + " '" + reply.toStdString() + "'");
            state().setTtsVoice(voice);
            controller->speakReply(reply, true);
            EXPECT_EQ(state().hudPhase(), Phase::speaking(reply));
            ASSERT_TRUE(waitForLinger());
            advance(2500);
            EXPECT_EQ(state().hudPhase(), Phase::idle());
        }
    EXPECT_TRUE(systemSynth->spoken.empty());
}

// ---- the session recording ------------------------------------------------------------

TEST_F(SpokenReplyTest, OnDeviceReplyIsRecordedChunkByChunkAndAPreviewIsNot)
{
    startReadyCoach();
    auto recorder = giveRecorder();
    voiceEngine->queueGeneration(chunks(5)); // 0.5 s
    controller->speakReply(QStringLiteral("Recorded reply."), true);
    ASSERT_TRUE(waitForLinger());

    // A preview after it: its audio stays out of the recording.
    voiceEngine->queueGeneration(chunks(10));
    const QString preview = QStringLiteral("Hi! I'm your English coach. Let's practice together.");
    controller->speakReply(preview, false);
    ASSERT_TRUE(waitForLinger());
    EXPECT_TRUE(state().hudPhase().isSpeaking(preview));

    // Each chunk is a segment of its own, 0.3 s of silence before all but the first.
    const auto length = finishedLength(*recorder);
    ASSERT_TRUE(length);
    EXPECT_NEAR(double(*length), 5 * 100.0 + 4 * 300.0, 60.0);
}

TEST_F(SpokenReplyTest, SystemVoiceReplyIsRecordedWholeAfterRendering)
{
    makeController();
    runSetup();
    state().setTtsVoice(std::nullopt);
    state().setSpeechRate(0.6f);
    auto recorder = giveRecorder();

    platform::PcmBuffer rendered;
    rendered.format = platform::PcmBuffer::Format::Int16;
    rendered.sampleRate = 22050;
    rendered.frameLength = 22050;
    rendered.int16.assign(22050, 8000);
    platform::PcmBuffer end;
    end.sampleRate = 22050;
    ScriptedSystemSynthesizer::queueRender({rendered, end});

    controller->speakReply(QStringLiteral("A system voice reply."), true);
    settle();
    ASSERT_TRUE(waitFor([] { return SystemVoiceRenderer::activeCount() == 0; }));
    // The second synthesizer rendered the same text, voice and rate.
    ASSERT_EQ(systemSynth->spoken.size(), 1u);
    // Not recorded: a reply without a session recording.
    controller->speakReply(QStringLiteral("Not recorded."), false);
    settle();

    const auto length = finishedLength(*recorder);
    ASSERT_TRUE(length);
    EXPECT_NEAR(double(*length), 1000.0, 60.0);
}

TEST_F(SpokenReplyTest, ReplyWithoutRecordingWritesNothing)
{
    startReadyCoach();
    auto recorder = giveRecorder();
    voiceEngine->queueGeneration(chunks(2));
    controller->speakReply(QStringLiteral("Preview only."), false);
    ASSERT_TRUE(waitForLinger());
    state().setTtsVoice(std::nullopt);
    controller->speakReply(QStringLiteral("Preview again."), false);
    settle();
    EXPECT_FALSE(finishedLength(*recorder));
}

// ---- real speech: espeak-ng through PulseAudio into the recording ----------------------

class RealSystemVoiceTest : public SpokenReplyTest
{
protected:
    void SetUp() override
    {
        SpokenReplyTest::SetUp();
        // The desktop's synthesizer and voices instead of the scripted ones.
        speech.reset();
        systemVoices.reset();
        speech = std::make_unique<SpeechManager>();
        systemSynth = nullptr;
    }
};

TEST_F(RealSystemVoiceTest, SpokenReplyEndsAndLandsInTheRecording)
{
    makeController();
    runSetup();
    state().setTtsVoice(std::nullopt);
    auto recorder = giveRecorder();
    const QString reply = QStringLiteral("Nice work. Let us try one more sentence.");

    controller->speakReply(reply, true);
    ASSERT_TRUE(waitForLinger(20000)) << "the spoken reply never ended";
    // Up to the end of the last word spoken.
    EXPECT_GE(state().captionProgress(), reply.size() - 1);
    advance(6000);
    EXPECT_FALSE(state().hudPhase().isSpeaking());
    ASSERT_TRUE(waitFor([] { return SystemVoiceRenderer::activeCount() == 0; }, 20000));

    const auto finished = test::await(recorder->finish());
    ASSERT_TRUE(finished);
    EXPECT_GT(finished->durationMs, 1000);
    ASSERT_TRUE(QFileInfo::exists(finished->url));

    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                 QStringLiteral("stream=codec_name,sample_rate,channels:format=duration"), QStringLiteral("-of"),
                 QStringLiteral("default=noprint_wrappers=1"), finished->url});
    ASSERT_TRUE(probe.waitForFinished(30000));
    ASSERT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral("codec_name=aac"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("sample_rate=24000"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("channels=1"))) << out.toStdString();
    const auto durationLine = out.section(QStringLiteral("duration="), 1, 1).section(QLatin1Char('\n'), 0, 0);
    EXPECT_NEAR(durationLine.toDouble() * 1000.0, double(finished->durationMs), 150.0) << out.toStdString();
}

} // namespace
