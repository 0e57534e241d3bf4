#include "voice/LocalSpeaker.h"

#include "platform/Log.h"
#include "support/ManualClock.h"
#include "support/ScriptedAudioOutput.h"
#include "support/ScriptedSpeechEngine.h"
#include "support/TestUtil.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace norvel;
using Kind = LocalSpeaker::LoadState::Kind;

namespace {

class LogLines
{
public:
    LogLines()
    {
        platform::Log::setSink([this](const QString &line) {
            std::scoped_lock lock(m_mutex);
            m_lines.push_back(line);
        });
    }
    ~LogLines() { platform::Log::setSink(nullptr); }
    bool has(const QString &line) const
    {
        std::scoped_lock lock(m_mutex);
        return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<QString> m_lines;
};

struct Ends
{
    std::atomic<int> finished{0};
    std::mutex mutex;
    std::vector<std::pair<double, double>> progress;
    LocalSpeaker::Progress onProgress()
    {
        return [this](double played, double total) {
            std::scoped_lock lock(mutex);
            progress.emplace_back(played, total);
        };
    }
    std::function<void()> onFinish()
    {
        return [this] { ++finished; };
    }
};

class LocalSpeakerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        test::waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
        QThreadPool::globalInstance()->waitForDone();
    }

    std::unique_ptr<LocalSpeaker> loadedSpeaker()
    {
        auto speaker = std::make_unique<LocalSpeaker>(engine);
        test::await(speaker->preload());
        return speaker;
    }

    std::shared_ptr<test::ScriptedSpeechEngine> engine = std::make_shared<test::ScriptedSpeechEngine>();
    test::ScriptedAudioOutput audio;
};

TEST_F(LocalSpeakerTest, WithoutANeuralEngineLoadingFailsClearlyAndStaysNotReady)
{
    LogLines log;
    LocalSpeaker speaker; // the machine's own engine
    const auto error = test::awaitError(speaker.preload());
    ASSERT_TRUE(error);
    const QString expected = QStringLiteral("Bu sistemde cihaz üstü ses motoru yok; yanıtlar sistem sesiyle okunacak.");
    EXPECT_EQ(describeException(error), expected);
    EXPECT_FALSE(speaker.isReady());
    EXPECT_EQ(speaker.loadState().kind, Kind::Failed);
    EXPECT_EQ(speaker.loadState().message, expected);
    EXPECT_TRUE(log.has(QStringLiteral("[Agent.LocalSpeaker] Yerel ses motoru yükleme hatası: ") + expected));
    // Nothing is spoken and nothing is called back without a model.
    Ends ends;
    speaker.speak(QStringLiteral("Hello."), QStringLiteral("aiden"), 0.5f, ends.onProgress(), ends.onFinish());
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(ends.finished.load(), 0);
    EXPECT_EQ(audio.opened(), 0);
}

TEST_F(LocalSpeakerTest, PreloadReportsProgressAndTimesOnlyTheLoad)
{
    LogLines log;
    test::ManualClock clock;
    engine->progressSteps = {0.25, 0.75};
    engine->gateLoad = true;
    LocalSpeaker speaker(engine);
    std::mutex m;
    std::vector<double> progress;
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
        co_await speaker.preload([&](double f) {
            std::scoped_lock lock(m);
            progress.push_back(f);
        });
        done = true;
    };
    auto task = run();
    EXPECT_EQ(speaker.loadState().kind, Kind::Downloading);
    ASSERT_TRUE(test::waitUntil([&] {
        std::scoped_lock lock(m);
        return progress.size() == 3;
    }));
    clock.advanceMs(1500); // the load takes 1.5 s
    engine->releaseLoad();
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_EQ(progress, (std::vector<double>{0.25, 0.75, 1.0}));
    EXPECT_TRUE(speaker.isReady());
    EXPECT_EQ(speaker.loadState().kind, Kind::Ready);
    EXPECT_TRUE(log.has(QStringLiteral("[Agent.Boot] tts yükleme: 1.5s")));
    EXPECT_TRUE(log.has(QStringLiteral("[Agent.LocalSpeaker] Scripted hazır: Qwen3-TTS-0.6B")));
    // Loaded: a second preload returns at once without downloading again.
    test::await(speaker.preload());
    EXPECT_EQ(engine->downloads(), 1);
}

TEST_F(LocalSpeakerTest, FailedLoadCanBeRepeated)
{
    LogLines log;
    engine->pipelineFailure = QStringLiteral("bozuk model");
    LocalSpeaker speaker(engine);
    EXPECT_TRUE(test::awaitError(speaker.preload()));
    EXPECT_EQ(speaker.loadState().kind, Kind::Failed);
    EXPECT_EQ(speaker.loadState().message, QStringLiteral("bozuk model"));
    EXPECT_TRUE(log.has(QStringLiteral("[Agent.LocalSpeaker] Scripted yükleme hatası: bozuk model")));
    engine->pipelineFailure.reset();
    test::await(speaker.preload());
    EXPECT_TRUE(speaker.isReady());
}

TEST_F(LocalSpeakerTest, WarmupRunsOnceWithoutPlayingAndSpeechWaitsForIt)
{
    LogLines log;
    test::ManualClock clock;
    engine->failPrewarm = true; // ignored: the generation still runs
    engine->gateWarmup = true;
    auto speaker = loadedSpeaker();
    bool warmed = false;
    auto warm = [&]() -> QCoro::Task<void> {
        co_await speaker->warmup();
        warmed = true;
    };
    auto task = warm();
    ASSERT_TRUE(test::waitUntil([&] { return engine->calls().size() == 1; }));
    // A second warm-up returns at once; speech waits for the first one.
    test::await(speaker->warmup());
    engine->queueGeneration({{test::samplesOf(2400)}, {}, false});
    Ends ends;
    speaker->speak(QStringLiteral("After warm-up."), QStringLiteral("aiden"), 0.5f, ends.onProgress(), ends.onFinish());
    test::spin(50);
    EXPECT_EQ(engine->calls().size(), 1u);
    clock.advanceMs(2300);
    engine->releaseLoad();
    ASSERT_TRUE(test::waitUntil([&] { return warmed && engine->calls().size() == 2; }));

    EXPECT_EQ(engine->prewarms(), 1);
    const auto calls = engine->calls();
    EXPECT_EQ(calls[0].text, QStringLiteral("Hi."));
    EXPECT_EQ(calls[0].voice, QStringLiteral("aiden"));
    EXPECT_FALSE(calls[0].language);
    EXPECT_EQ(calls[0].options.concurrentWorkerCount, 0);
    EXPECT_FALSE(calls[0].hadChunkCallback);
    EXPECT_EQ(calls[1].text, QStringLiteral("After warm-up."));
    EXPECT_TRUE(log.has(QStringLiteral("[Agent.Boot] tts warmup: 2.3s")));
    // The warm-up played nothing: the only audio is the reply's.
    ASSERT_TRUE(test::waitUntil([&] { return audio.queued() == 1; }));
    EXPECT_EQ(audio.samplesEnqueued(), 2400);
    audio.playAll();
    ASSERT_TRUE(test::waitUntil([&] { return ends.finished.load() == 1; }));
}

TEST_F(LocalSpeakerTest, SpeaksChunksToPlayerAndTapThenEndsOnce)
{
    auto speaker = loadedSpeaker();
    engine->queueGeneration({{test::samplesOf(4800), test::samplesOf(4800), test::samplesOf(2400)}, {}, false});
    std::mutex tapMutex;
    std::vector<std::pair<size_t, double>> tapped;
    speaker->setAudioTap([&](const std::vector<float> &samples, double rate) {
        std::scoped_lock lock(tapMutex);
        tapped.emplace_back(samples.size(), rate);
    });
    Ends ends;
    speaker->speak(QStringLiteral("Nice work."), QStringLiteral("ryan"), 0.5f, ends.onProgress(), ends.onFinish());
    ASSERT_TRUE(test::waitUntil([&] { return audio.queued() == 3; }));
    audio.playAll();
    ASSERT_TRUE(test::waitUntil([&] { return ends.finished.load() == 1; }));
    {
        std::scoped_lock lock(tapMutex);
        EXPECT_EQ(tapped, (std::vector<std::pair<size_t, double>>{{4800, 24000}, {4800, 24000}, {2400, 24000}}));
    }
    const auto calls = engine->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, QStringLiteral("Nice work."));
    EXPECT_EQ(calls[0].voice, QStringLiteral("ryan"));
    EXPECT_EQ(calls[0].language, QStringLiteral("english"));
    EXPECT_EQ(calls[0].options.concurrentWorkerCount, 1);
    EXPECT_DOUBLE_EQ(calls[0].options.temperature, 0.9);
    EXPECT_EQ(calls[0].options.topK, 50);
    EXPECT_DOUBLE_EQ(calls[0].options.repetitionPenalty, 1.05);
    EXPECT_EQ(calls[0].options.maxNewTokens, 245);
    // The totals are the player's (its own tests); here every chunk was played.
    std::scoped_lock lock(ends.mutex);
    ASSERT_FALSE(ends.progress.empty());
    EXPECT_DOUBLE_EQ(ends.progress.back().first, 0.5);
}

TEST_F(LocalSpeakerTest, SecondSpeakStopsFirstAndWaitsForItsGeneration)
{
    auto speaker = loadedSpeaker();
    engine->queueGeneration({{test::samplesOf(9600), test::samplesOf(9600), test::samplesOf(9600)}, {}, true});
    engine->queueGeneration({{test::samplesOf(2400)}, {}, false});
    Ends first;
    Ends second;
    speaker->speak(QStringLiteral("One."), QStringLiteral("aiden"), 0.5f, first.onProgress(), first.onFinish());
    engine->releaseChunks(1);
    ASSERT_TRUE(test::waitUntil([&] { return audio.queued() == 1; }));
    const int stopsBefore = audio.stops();
    speaker->speak(QStringLiteral("Two."), QStringLiteral("aiden"), 0.5f, second.onProgress(), second.onFinish());
    EXPECT_EQ(audio.stops(), stopsBefore + 1); // the first player stopped before the second was made
    ASSERT_TRUE(test::waitUntil([&] { return audio.queued() == 1 && engine->calls().size() == 2; }));
    audio.playAll();
    ASSERT_TRUE(test::waitUntil([&] { return second.finished.load() == 1; }));
    EXPECT_EQ(engine->maxConcurrentGenerations(), 1);
    EXPECT_EQ(first.finished.load(), 0); // cancelled speech calls nothing
    std::scoped_lock lock(first.mutex);
    EXPECT_TRUE(first.progress.empty());
}

TEST_F(LocalSpeakerTest, StopEndsSilently)
{
    auto speaker = loadedSpeaker();
    engine->queueGeneration({{test::samplesOf(9600), test::samplesOf(9600)}, {}, true});
    Ends ends;
    speaker->speak(QStringLiteral("Long."), QStringLiteral("aiden"), 0.5f, ends.onProgress(), ends.onFinish());
    engine->releaseChunks(1);
    ASSERT_TRUE(test::waitUntil([&] { return audio.queued() == 1; }));
    speaker->stop();
    ASSERT_TRUE(test::waitUntil([&] { return engine->generationsRunning() == 0; }));
    audio.playAll();
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(ends.finished.load(), 0);
    EXPECT_EQ(audio.queued(), 0);
}

// Every other way a reply can end reports its end exactly once.
TEST_F(LocalSpeakerTest, EveryOtherEndIsReportedOnce)
{
    struct Row
    {
        const char *name;
        int sampleRate;
        test::ScriptedSpeechEngine::Generation generation;
        bool audioFails;
        QString logLine;
    };
    const std::vector<Row> rows = {
        {"generation fails",
         24000,
         {{test::samplesOf(4800)}, QStringLiteral("model çöktü"), false},
         false,
         QStringLiteral("[Agent.LocalSpeaker] konuşma hatası: model çöktü")},
        {"no audio at all", 24000, {{}, {}, false}, false, {}},
        {"player cannot be made",
         0,
         {{test::samplesOf(4800)}, {}, false},
         false,
         QStringLiteral("[Agent.LocalSpeaker] ChunkPlayer oluşturulamadı (format hatası)")},
        {"audio cannot start",
         24000,
         {{test::samplesOf(9600), test::samplesOf(100)}, {}, false},
         true,
         QStringLiteral("[Agent.ChunkPlayer] motor başlatılamadı: no sink")},
        {"audio cannot start, then generation fails",
         24000,
         {{test::samplesOf(9600)}, QStringLiteral("model çöktü"), false},
         true,
         QStringLiteral("[Agent.LocalSpeaker] konuşma hatası: model çöktü")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        LogLines log;
        engine = std::make_shared<test::ScriptedSpeechEngine>();
        auto speaker = loadedSpeaker();
        engine->sampleRate = row.sampleRate;
        engine->queueGeneration(row.generation);
        audio.setOpenFailure(row.audioFails ? std::optional(QStringLiteral("no sink")) : std::nullopt);
        Ends ends;
        speaker->speak(QStringLiteral("Reply."), QStringLiteral("aiden"), 0.5f, ends.onProgress(), ends.onFinish());
        ASSERT_TRUE(test::waitUntil([&] { return ends.finished.load() >= 1; }));
        test::waitUntil([&] { return engine->generationsRunning() == 0; });
        audio.playAll();
        QThreadPool::globalInstance()->waitForDone();
        test::spin(20);
        EXPECT_EQ(ends.finished.load(), 1);
        if (!row.logLine.isEmpty()) {
            EXPECT_TRUE(test::waitUntil([&] { return log.has(row.logLine); }));
        }
        EXPECT_EQ(ends.finished.load(), 1);
    }
}

} // namespace
