#include "voice/ChunkPlayer.h"

#include "platform/Log.h"
#include "platform/TimeStretch.h"
#include "support/ScriptedAudioOutput.h"
#include "support/ScriptedSpeechEngine.h"
#include "support/TestUtil.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace norvel;

namespace {

// One step of a player's life: a chunk of n samples, finish(), stop(), or the
// sound server playing its oldest waiting buffer (or all of them).
struct Step
{
    enum Kind { Chunk, Finish, Stop, PlayOne, PlayAll } kind;
    int samples = 0;
};
Step chunk(int n)
{
    return {Step::Chunk, n};
}
const Step finish{Step::Finish};
const Step stop{Step::Stop};
const Step playOne{Step::PlayOne};
const Step playAll{Step::PlayAll};

struct Progress
{
    double played;
    double total;
    bool operator==(const Progress &o) const { return played == o.played && total == o.total; }
};

struct Case
{
    const char *name;
    std::vector<Step> steps;
    bool openFails = false;
    int opened;      // streams opened (the engine started)
    int queuedAtEnd; // buffers still waiting when the steps are done
    std::vector<Progress> progress;
    int ends; // end notices
};

class Recorder
{
public:
    void attach(ChunkPlayer &player)
    {
        player.setOnProgress([this](double played, double total) {
            std::scoped_lock lock(m_mutex);
            m_progress.push_back({played, total});
        });
        player.setOnNaturalEnd([this] { ++m_ends; });
    }
    std::vector<Progress> progress()
    {
        std::scoped_lock lock(m_mutex);
        return m_progress;
    }
    std::atomic<int> m_ends{0};

private:
    std::mutex m_mutex;
    std::vector<Progress> m_progress;
};

// 24 000 Hz: the pre-buffer is 9 600 samples (0.4 s).
const std::vector<Case> kCases = {
    {"StartsOnlyOncePrebufferIsFull", {chunk(4800), chunk(4799)}, false, 0, 0, {}, 0},
    {"PrebufferReachedStartsAllPending", {chunk(4800), chunk(4800)}, false, 1, 2, {}, 0},
    {"ShortReplyStartsAtFinishAndEndsOnce", {chunk(2400), finish, playAll}, false, 1, 0, {{0.1, 0.1}}, 1},
    {"TotalStaysZeroUntilFinishThenTrueTotal",
     {chunk(9600), playOne, chunk(2400), finish, playAll},
     false,
     1,
     0,
     {{0.4, 0.0}, {0.5, 0.5}},
     1},
    {"AllPlayedBeforeFinishGivesNoEndUntilFinish", {chunk(9600), playAll}, false, 1, 0, {{0.4, 0.0}}, 0},
    {"FinishAfterEverythingPlayedEndsAtOnce", {chunk(9600), playAll, finish}, false, 1, 0, {{0.4, 0.0}}, 1},
    {"ChunkAfterPauseIsScheduledAtOnce", {chunk(9600), playAll, chunk(1200)}, false, 1, 1, {{0.4, 0.0}}, 0},
    {"StopDuringCollectionIgnoresEverythingAfter",
     {chunk(1000), stop, chunk(20000), finish, playAll},
     false,
     0,
     0,
     {},
     0},
    {"StopWhilePlayingDropsQueueWithoutEnd",
     {chunk(9600), chunk(2400), playOne, stop, finish, playAll},
     false,
     1,
     0,
     {{0.4, 0.0}},
     0},
    {"NoAudioAtAllStillEndsOnce", {finish, finish}, false, 0, 0, {}, 1},
    {"EngineThatCannotStartEndsOnceAndIgnoresTheRest", {chunk(9600), chunk(4800), finish, playAll}, true, 0, 0, {}, 1},
    {"EmptyChunksAreIgnored", {chunk(0), finish}, false, 0, 0, {}, 1},
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class ChunkPlayerTable : public ::testing::TestWithParam<Case>
{
};

TEST_P(ChunkPlayerTable, PrebufferProgressAndSingleEnd)
{
    const Case &c = GetParam();
    test::ScriptedAudioOutput audio;
    if (c.openFails)
        audio.setOpenFailure(QStringLiteral("no sink"));
    std::vector<QString> lines;
    std::mutex linesMutex;
    platform::Log::setSink([&](const QString &line) {
        std::scoped_lock lock(linesMutex);
        lines.push_back(line);
    });

    auto player = ChunkPlayer::create(24000, 1.0f);
    ASSERT_TRUE(player);
    EXPECT_EQ(player->prebufferSamples(), 9600);
    Recorder recorder;
    recorder.attach(*player);
    for (const Step &step : c.steps) {
        switch (step.kind) {
        case Step::Chunk:
            player->enqueue(test::samplesOf(size_t(step.samples)));
            break;
        case Step::Finish:
            player->finish();
            break;
        case Step::Stop:
            player->stop();
            break;
        case Step::PlayOne:
            audio.playNext();
            break;
        case Step::PlayAll:
            audio.playAll();
            break;
        }
    }
    QThreadPool::globalInstance()->waitForDone();
    platform::Log::setSink(nullptr);

    EXPECT_EQ(audio.opened(), c.opened);
    EXPECT_EQ(audio.queued(), c.queuedAtEnd);
    const auto progress = recorder.progress();
    ASSERT_EQ(progress.size(), c.progress.size());
    for (size_t i = 0; i < progress.size(); ++i) {
        EXPECT_DOUBLE_EQ(progress[i].played, c.progress[i].played) << i;
        EXPECT_DOUBLE_EQ(progress[i].total, c.progress[i].total) << i;
    }
    EXPECT_EQ(recorder.m_ends.load(), c.ends);
    if (c.openFails) {
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), QStringLiteral("[Agent.ChunkPlayer] motor başlatılamadı: no sink"));
    }
}

INSTANTIATE_TEST_SUITE_P(ChunkPlayer, ChunkPlayerTable, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ChunkPlayer, NoPlayerForARateWithoutFormat)
{
    EXPECT_FALSE(ChunkPlayer::create(0, 1.0f));
    EXPECT_FALSE(ChunkPlayer::create(-24000, 1.0f));
}

TEST(ChunkPlayer, SpeedIsClampedToHalfAndOneAndAHalf)
{
    // The speaker asks for twice the coach's rate.
    const std::vector<std::pair<float, double>> table = {
        {0.1f, 0.5}, {0.25f, 0.5}, {0.5f, 1.0}, {0.75f, 1.5}, {1.0f, 1.5}};
    for (const auto &[rate, speed] : table) {
        auto player = ChunkPlayer::create(24000, 2.0f * rate);
        ASSERT_TRUE(player);
        EXPECT_DOUBLE_EQ(player->speed(), speed) << rate;
    }
}

// At speed 1.5 the reply plays in about two thirds of the samples, while
// progress still counts seconds of generated audio.
TEST(ChunkPlayer, FasterSpeedShortensPlaybackButNotProgress)
{
    for (const auto &[speed, expected] : std::vector<std::pair<float, double>>{{1.0f, 24000}, {1.5f, 16000}}) {
        test::ScriptedAudioOutput audio;
        auto player = ChunkPlayer::create(24000, speed);
        ASSERT_TRUE(player);
        Recorder recorder;
        recorder.attach(*player);
        for (int i = 0; i < 10; ++i)
            player->enqueue(test::samplesOf(2400));
        player->finish();
        EXPECT_NEAR(double(audio.samplesEnqueued()), expected, expected * 0.03) << speed;
        audio.playAll();
        QThreadPool::globalInstance()->waitForDone();
        const auto progress = recorder.progress();
        ASSERT_FALSE(progress.empty());
        EXPECT_DOUBLE_EQ(progress.back().played, 1.0) << speed;
        EXPECT_DOUBLE_EQ(progress.back().total, 1.0) << speed;
        EXPECT_EQ(recorder.m_ends.load(), 1) << speed;
    }
}

TEST(TimeStretch, TempoChangesLengthAndRejectsBadInput)
{
    const std::vector<std::pair<double, double>> table = {{1.0, 24000}, {1.5, 16000}, {0.5, 48000}};
    for (const auto &[tempo, expected] : table) {
        QString error;
        auto stretch = platform::TimeStretch::create(24000, tempo, &error);
        ASSERT_TRUE(stretch) << error.toStdString();
        size_t total = 0;
        for (int i = 0; i < 20; ++i)
            total += stretch->process(test::samplesOf(1200)).size();
        total += stretch->flush().size();
        EXPECT_NEAR(double(total), expected, expected * 0.03) << tempo;
    }
    QString error;
    EXPECT_FALSE(platform::TimeStretch::create(0, 1.0, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(platform::TimeStretch::create(24000, 0.1, &error));
}

} // namespace
