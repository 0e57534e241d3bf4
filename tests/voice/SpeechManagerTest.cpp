#include "voice/SpeechManager.h"
#include "voice/SystemVoiceRenderer.h"

#include "platform/Log.h"
#include "support/ScriptedSystemSynthesizer.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace norvel;
using platform::PcmBuffer;
using platform::SpeechRange;
using platform::SpeechVoice;
using Quality = SpeechVoice::Quality;

namespace {

std::vector<SpeechVoice> installedVoices()
{
    return {
        {QStringLiteral("v.samantha"), QStringLiteral("Samantha"), QStringLiteral("en-US"), Quality::Default},
        {QStringLiteral("v.yelda"), QStringLiteral("Yelda"), QStringLiteral("tr-TR"), Quality::Default},
        {QStringLiteral("v.daniel"), QStringLiteral("Daniel"), QStringLiteral("en-GB"), Quality::Enhanced},
        {QStringLiteral("v.alex"), QStringLiteral("Alex"), QStringLiteral("en-US"), Quality::Default},
        {QStringLiteral("v.zoe"), QStringLiteral("Zoe"), QStringLiteral("en-AU"), Quality::Premium},
        {QStringLiteral("v.alex2"), QStringLiteral("Alex"), QStringLiteral("en-IN"), Quality::Default},
        {QStringLiteral("v.upper"), QStringLiteral("Upper"), QStringLiteral("EN-US"), Quality::Premium},
    };
}

class SpeechManagerTest : public ::testing::Test
{
protected:
    SpeechManagerTest()
        : voices(installedVoices()), synth(new test::ScriptedSystemSynthesizer),
          manager(std::unique_ptr<platform::SystemSynthesizer>(synth))
    {
        manager.setOnDidFinish([this] { ++finishes; });
        manager.setOnSpeakRange([this](SpeechRange r, const QString &text) { ranges.emplace_back(r.location, text); });
    }

    test::ScriptedSystemVoices voices;
    test::ScriptedSystemSynthesizer *synth;
    SpeechManager manager;
    int finishes = 0;
    std::vector<std::pair<int, QString>> ranges;
};

TEST_F(SpeechManagerTest, ToggleStopsTheSameIdAndReplacesAnother)
{
    manager.speak(QStringLiteral("Hello"), QStringLiteral("en"), QStringLiteral("en-US"), 0.5f);
    EXPECT_EQ(manager.speakingId(), QStringLiteral("en"));
    ASSERT_EQ(synth->spoken.size(), 1u);

    // The other pane: the first reading stops and the second starts.
    manager.speak(QStringLiteral("Merhaba"), QStringLiteral("tr"), QStringLiteral("tr-TR"), 0.5f);
    EXPECT_EQ(manager.speakingId(), QStringLiteral("tr"));
    ASSERT_EQ(synth->spoken.size(), 2u);
    // The first utterance's cancel arrives after the second has started: it
    // must not clear the marker of the one now speaking.
    synth->deliverCancels();
    test::spin(10);
    EXPECT_EQ(manager.speakingId(), QStringLiteral("tr"));

    // The same pane again: stop and clear.
    manager.speak(QStringLiteral("Merhaba"), QStringLiteral("tr"), QStringLiteral("tr-TR"), 0.5f);
    EXPECT_FALSE(manager.speakingId());
    EXPECT_FALSE(synth->isSpeaking());
    EXPECT_EQ(synth->spoken.size(), 2u);
    synth->deliverCancels();
    test::spin(10);
    EXPECT_EQ(finishes, 0); // a cancel is not a finish

    // An empty text does nothing.
    manager.speak(QString(), QStringLiteral("en"), QStringLiteral("en-US"), 0.5f);
    EXPECT_EQ(synth->spoken.size(), 2u);
    EXPECT_FALSE(manager.speakingId());
}

TEST_F(SpeechManagerTest, EndAndRangesArriveOnTheMainThreadForTheCurrentUtterance)
{
    int changes = 0;
    QObject::connect(&manager, &SpeechManager::speakingIdChanged, [&] { ++changes; });
    manager.speak(QStringLiteral("Good morning"), QStringLiteral("reply-1"), QStringLiteral("en-US"), 0.5f);
    synth->sayRange({0, 4});
    synth->sayRange({5, 7});
    EXPECT_TRUE(ranges.empty()); // hopped, not called on the synthesizer's thread
    synth->finishCurrent();
    ASSERT_TRUE(test::waitUntil([&] { return finishes == 1; }));
    EXPECT_EQ(ranges, (std::vector<std::pair<int, QString>>{{0, QStringLiteral("Good morning")},
                                                            {5, QStringLiteral("Good morning")}}));
    EXPECT_FALSE(manager.speakingId());
    EXPECT_EQ(changes, 2);
}

TEST_F(SpeechManagerTest, UtteranceChoosesVoiceRateAndPitch)
{
    struct Row
    {
        const char *name;
        QString lang;
        std::optional<QString> identifier;
        float rate;
        std::optional<QString> voice;
        float expectedRate;
    };
    const std::vector<Row> rows = {
        {"installed identifier", QStringLiteral("en-US"), QStringLiteral("v.daniel"), 0.5f, QStringLiteral("v.daniel"),
         0.5f},
        {"unknown identifier falls back to the language", QStringLiteral("en-US"), QStringLiteral("com.apple.x"), 0.5f,
         QStringLiteral("v.samantha"), 0.5f},
        {"language voice", QStringLiteral("tr-TR"), std::nullopt, 0.5f, QStringLiteral("v.yelda"), 0.5f},
        {"missing language falls back to en-US", QStringLiteral("de-DE"), std::nullopt, 0.5f,
         QStringLiteral("v.samantha"), 0.5f},
        {"rate below minimum", QStringLiteral("en-US"), std::nullopt, -0.3f, QStringLiteral("v.samantha"), 0.0f},
        {"rate above maximum", QStringLiteral("en-US"), std::nullopt, 1.7f, QStringLiteral("v.samantha"), 1.0f},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto u = SpeechManager::makeUtterance(QStringLiteral("Hi"), row.lang, row.rate, row.identifier);
        ASSERT_TRUE(u.voice);
        EXPECT_EQ(u.voice->identifier, *row.voice);
        EXPECT_FLOAT_EQ(u.rate, row.expectedRate);
        EXPECT_FLOAT_EQ(u.pitchMultiplier, 1.0f);
    }
    test::ScriptedSystemVoices none({});
    EXPECT_FALSE(SpeechManager::makeUtterance(QStringLiteral("Hi"), QStringLiteral("en-US"), 0.5f, {}).voice);
}

TEST_F(SpeechManagerTest, EnglishVoicesBestQualityFirstThenByName)
{
    std::vector<QString> ids;
    for (const auto &v : SpeechManager::availableEnglishVoices())
        ids.push_back(v.identifier);
    // "EN-US" fails the case-sensitive prefix; the two Alex voices keep the system's order.
    EXPECT_EQ(ids, (std::vector<QString>{QStringLiteral("v.zoe"), QStringLiteral("v.daniel"), QStringLiteral("v.alex"),
                                         QStringLiteral("v.alex2"), QStringLiteral("v.samantha")}));
}

PcmBuffer int16Buffer(std::vector<qint16> samples, double rate = 22050)
{
    PcmBuffer b;
    b.format = PcmBuffer::Format::Int16;
    b.sampleRate = rate;
    b.frameLength = int(samples.size());
    b.int16 = std::move(samples);
    return b;
}
PcmBuffer floatBuffer(std::vector<float> samples, double rate = 24000)
{
    PcmBuffer b;
    b.format = PcmBuffer::Format::Float32;
    b.sampleRate = rate;
    b.frameLength = int(samples.size());
    b.float32 = std::move(samples);
    return b;
}
PcmBuffer otherBuffer()
{
    PcmBuffer b;
    b.format = PcmBuffer::Format::Other;
    b.sampleRate = 22050;
    b.frameLength = 4;
    return b;
}
const PcmBuffer endBuffer{};

TEST_F(SpeechManagerTest, RendererConvertsBuffersAndCompletesOnce)
{
    struct Row
    {
        const char *name;
        std::vector<PcmBuffer> buffers;
        std::optional<std::vector<float>> samples; // none: no completion
        double rate;
        bool logsFormat;
    };
    const std::vector<Row> rows = {
        {"int16 scaled",
         {int16Buffer({16384, -32768, 0}), endBuffer},
         std::vector<float>{0.5f, -1.0f, 0.0f},
         22050,
         false},
        {"float copied", {floatBuffer({0.25f, -0.75f}), endBuffer}, std::vector<float>{0.25f, -0.75f}, 24000, false},
        {"buffer after the end ignored",
         {int16Buffer({16384}), endBuffer, int16Buffer({100})},
         std::vector<float>{0.5f},
         22050,
         false},
        {"unsupported format", {int16Buffer({16384}), otherBuffer(), endBuffer}, std::nullopt, 0, true},
        {"nothing rendered", {endBuffer}, std::nullopt, 0, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<QString> lines;
        platform::Log::setSink([&](const QString &line) { lines.push_back(line); });
        test::ScriptedSystemSynthesizer::queueRender(row.buffers);
        int completions = 0;
        std::vector<float> got;
        double rate = 0;
        SystemVoiceRenderer::render(QStringLiteral("Hi"), QStringLiteral("en-US"), 0.5f, std::nullopt,
                                    [&](std::vector<float> samples, double r) {
                                        ++completions;
                                        got = std::move(samples);
                                        rate = r;
                                    });
        platform::Log::setSink(nullptr);
        EXPECT_EQ(SystemVoiceRenderer::activeCount(), 0);
        EXPECT_EQ(completions, row.samples ? 1 : 0);
        if (row.samples) {
            EXPECT_EQ(got, *row.samples);
            EXPECT_DOUBLE_EQ(rate, row.rate);
        }
        EXPECT_EQ(lines, row.logsFormat ? std::vector<QString>{QStringLiteral(
                                              "[Agent.SystemVoice] desteklenmeyen PCM formatı, kayıt atlandı")}
                                        : std::vector<QString>{});
    }
    // An empty text renders nothing.
    int completions = 0;
    SystemVoiceRenderer::render(QString(), QStringLiteral("en-US"), 0.5f, std::nullopt,
                                [&](std::vector<float>, double) { ++completions; });
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(SystemVoiceRenderer::activeCount(), 0);
}

} // namespace
