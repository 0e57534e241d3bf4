// The system voice on the real espeak-ng, playing into the PulseAudio null
// sink that the test wrapper starts.
#include "voice/SpeechManager.h"
#include "voice/SystemVoiceRenderer.h"

#include "support/ScriptedAudioOutput.h"
#include "support/TestUtil.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace norvel;
using platform::SpeechRange;
using platform::SystemSynthesizer;

namespace {

struct Rendered
{
    std::mutex mutex;
    std::vector<float> samples;
    double rate = 0;
    std::atomic<int> completions{0};
};

void render(Rendered &out, const QString &text, float rate)
{
    SystemVoiceRenderer::render(text, QStringLiteral("en-US"), rate, std::nullopt,
                                [&out](std::vector<float> samples, double sampleRate) {
                                    std::scoped_lock lock(out.mutex);
                                    out.samples = std::move(samples);
                                    out.rate = sampleRate;
                                    ++out.completions;
                                });
    ASSERT_TRUE(test::waitUntil([&] { return out.completions.load() == 1; }, 15000));
}

bool espeakMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libespeak-ng");
}

TEST(EspeakVoices, EnglishVoicesAndLanguageLookup)
{
    // The library and its audio libraries arrive with the first voice, not
    // at start (as this test's only case, nothing else can have asked first).
    if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
        EXPECT_FALSE(espeakMapped());
    }
    const auto english = SpeechManager::availableEnglishVoices();
    EXPECT_TRUE(espeakMapped());
    ASSERT_FALSE(english.empty());
    for (const auto &voice : english) {
        EXPECT_TRUE(voice.language.startsWith(QLatin1String("en")));
        EXPECT_EQ(voice.quality, platform::SpeechVoice::Quality::Default);
    }
    EXPECT_EQ(english.front().name, QStringLiteral("English (America)"));
    EXPECT_EQ(english.front().language, QStringLiteral("en-US"));
    const auto us = SystemSynthesizer::voiceForLanguage(QStringLiteral("en-US"));
    ASSERT_TRUE(us);
    EXPECT_EQ(us->identifier, english.front().identifier);
    const auto turkish = SystemSynthesizer::voiceForLanguage(QStringLiteral("tr-TR"));
    ASSERT_TRUE(turkish);
    EXPECT_EQ(turkish->language, QStringLiteral("tr"));
}

TEST(EspeakVoices, RenderedReplyHasRateAndPlausibleLength)
{
    Rendered normal;
    render(normal, QStringLiteral("Hello there, how are you today?"), 0.5f);
    EXPECT_DOUBLE_EQ(normal.rate, 22050.0);
    const double seconds = double(normal.samples.size()) / normal.rate;
    EXPECT_GT(seconds, 0.8);
    EXPECT_LT(seconds, 4.0);
    const auto peak = *std::max_element(normal.samples.begin(), normal.samples.end());
    EXPECT_GT(peak, 0.05f);
    EXPECT_LE(peak, 1.0f);
    // The rate scale is linear in speed: 0.25 is about half as fast as 0.5.
    Rendered slow;
    render(slow, QStringLiteral("Hello there, how are you today?"), 0.25f);
    EXPECT_GT(double(slow.samples.size()), 1.5 * double(normal.samples.size()));
    // Each renderer lets go of itself on the synthesizer's thread just after
    // it has handed its samples over.
    EXPECT_TRUE(test::waitUntil([] { return SystemVoiceRenderer::activeCount() == 0; }));
}

struct Heard
{
    std::vector<std::pair<SpeechRange, QString>> ranges;
    int finishes = 0;
};

class EspeakSpeaking : public ::testing::Test
{
protected:
    EspeakSpeaking()
    {
        manager.setOnDidFinish([this] { ++heard.finishes; });
        manager.setOnSpeakRange([this](SpeechRange r, const QString &text) { heard.ranges.emplace_back(r, text); });
    }
    SpeechManager manager;
    Heard heard;
};

// Word ranges cover the sentence's words in order, in UTF-16 units, also when
// a character outside the Basic Multilingual Plane or a combining mark comes
// before them.
TEST_F(EspeakSpeaking, SpeaksSentenceWithWordRangesInOrder)
{
    struct Row
    {
        QString text;
        std::vector<QString> words;
    };
    const std::vector<Row> rows = {
        {QStringLiteral("Practice makes every lesson easier."),
         {QStringLiteral("Practice"), QStringLiteral("makes"), QStringLiteral("every"), QStringLiteral("lesson"),
          QStringLiteral("easier")}},
        {QString::fromUtf8("Great \xF0\x9F\x98\x80 job, \xF0\x9D\x84\x9E keep going."),
         {QStringLiteral("Great"), QStringLiteral("job"), QStringLiteral("keep"), QStringLiteral("going")}},
        // Decomposed accents: each combining mark is a code point of its own.
        {QString::fromUtf8("Cafe\xCC\x81 de\xCC\x81ja\xCC\x80 vu."),
         {QString::fromUtf8("Cafe\xCC\x81"), QString::fromUtf8("de\xCC\x81ja\xCC\x80"), QStringLiteral("vu")}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        heard = {};
        Rendered rendered;
        render(rendered, row.text, 0.5f);
        const double spokenMs = 1000.0 * double(rendered.samples.size()) / rendered.rate;

        QElapsedTimer timer;
        timer.start();
        manager.speak(row.text, QStringLiteral("reply"), QStringLiteral("en-US"), 0.5f);
        EXPECT_TRUE(manager.synthesizer().isSpeaking());
        ASSERT_TRUE(test::waitUntil([&] { return heard.finishes == 1; }, 20000));
        // Ended by playback, not by synthesis, which takes a fraction of this.
        EXPECT_GT(double(timer.elapsed()), 0.6 * spokenMs);
        EXPECT_FALSE(manager.speakingId());

        int last = -1;
        std::vector<QString> spoken;
        for (const auto &[range, text] : heard.ranges) {
            EXPECT_EQ(text, row.text);
            EXPECT_GE(range.location, last);
            EXPECT_GT(range.length, 0);
            EXPECT_LE(range.location + range.length, row.text.size());
            last = range.location;
            spoken.push_back(row.text.mid(range.location, range.length));
        }
        auto it = spoken.begin();
        for (const QString &word : row.words) {
            it = std::find(it, spoken.end(), word);
            ASSERT_NE(it, spoken.end()) << word.toStdString();
        }
    }
}

TEST_F(EspeakSpeaking, SecondUtteranceIsNotClearedByTheFirstOnesCancel)
{
    manager.speak(QStringLiteral("This first sentence is long enough to be interrupted."), QStringLiteral("a"),
                  QStringLiteral("en-US"), 0.5f);
    test::spin(200);
    manager.speak(QStringLiteral("Second one."), QStringLiteral("b"), QStringLiteral("en-US"), 0.5f);
    heard.ranges.clear(); // the first utterance's notices still queued must be dropped from here on
    test::spin(200);      // the first utterance's cancel has arrived by now
    EXPECT_EQ(manager.speakingId(), QStringLiteral("b"));
    ASSERT_TRUE(test::waitUntil([&] { return heard.finishes == 1; }, 20000));
    EXPECT_FALSE(manager.speakingId());
    EXPECT_FALSE(heard.ranges.empty());
    for (const auto &range : heard.ranges)
        EXPECT_TRUE(range.second == QStringLiteral("Second one.")) << range.second.toStdString();
}

TEST_F(EspeakSpeaking, StopEndsAtOnceWithoutFinish)
{
    manager.speak(QStringLiteral("Stop me before I reach the end of this rather long sentence."), QStringLiteral("x"),
                  QStringLiteral("en-US"), 0.5f);
    test::spin(300);
    manager.synthesizer().stopSpeaking();
    manager.setSpeakingId(std::nullopt);
    EXPECT_FALSE(manager.synthesizer().isSpeaking());
    const auto rangesAtStop = heard.ranges.size();
    test::spin(800);
    EXPECT_EQ(heard.finishes, 0);
    EXPECT_EQ(heard.ranges.size(), rangesAtStop);
}

// Once a speaker has replaced (or dropped) its notices, none of the old ones
// may still be running: whatever they point at can be gone right after.
TEST(EspeakNotices, ReplacingNoticesWaitsForOneStillRunning)
{
    test::ScriptedAudioOutput audio; // playback runs when this test says so
    auto synth = SystemSynthesizer::create();
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool replaced = false;
    bool replacedWhileRunning = false;
    SystemSynthesizer::Notices notices;
    notices.didFinish = [&](SystemSynthesizer::UtteranceId, const QString &) {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        // Linger inside the notice; a replacement must wait until it returns.
        changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return replaced; });
        replacedWhileRunning = replaced;
    };
    synth->setNotices(notices);
    platform::SpeechUtterance utterance;
    utterance.text = QStringLiteral("Hi.");
    synth->speak(utterance);
    // The engine's one worker runs jobs in order: once this render is over,
    // the utterance has been synthesised and queued with its end.
    std::atomic<bool> rendered{false};
    synth->write(utterance, [&](const platform::PcmBuffer &b) {
        if (b.frameLength == 0)
            rendered = true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return rendered.load(); }, 15000));
    ASSERT_GT(audio.queued(), 0);

    std::thread player([&] { audio.playAll(); }); // the sound server's thread
    bool wasEntered = false;
    {
        std::unique_lock lock(mutex);
        wasEntered = changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; });
    }
    EXPECT_TRUE(wasEntered);
    synth->setNotices({});
    {
        std::scoped_lock lock(mutex);
        replaced = true;
        changed.notify_all();
    }
    player.join();
    EXPECT_FALSE(replacedWhileRunning);
}

} // namespace
