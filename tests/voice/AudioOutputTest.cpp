#include "platform/AudioOutput.h"

#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>

using namespace norvel;
using namespace norvel::platform;

namespace {

std::vector<float> tone(int rate, int ms)
{
    std::vector<float> v(static_cast<size_t>(rate) * ms / 1000);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = 0.3f * std::sin(2.0f * 3.14159265f * 660.0f * static_cast<float>(i) / static_cast<float>(rate));
    return v;
}

} // namespace

TEST(PulseAudioOutput, BuffersPlayInOrderAndReportWhenPlayed)
{
    QString error;
    auto out = AudioOutput::create(24000, &error);
    ASSERT_TRUE(out) << error.toStdString();
    EXPECT_EQ(out->sampleRate(), 24000);

    std::mutex m;
    std::vector<int> played;
    for (int i = 0; i < 3; ++i)
        out->enqueue(tone(24000, 60), [&, i] {
            std::lock_guard lock(m);
            played.push_back(i);
        });
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(m);
        return played.size() == 3;
    }));
    EXPECT_EQ(played, (std::vector<int>{0, 1, 2}));

    // The stream plays again after it ran dry.
    std::atomic<bool> again{false};
    out->enqueue(tone(24000, 10), [&] { again = true; });
    EXPECT_TRUE(test::waitUntil([&] { return again.load(); }));
}

TEST(PulseAudioOutput, StopDropsQueuedBuffersWithoutCallbacksAndPlaysOnAfterwards)
{
    auto out = AudioOutput::create(16000);
    ASSERT_TRUE(out);
    std::atomic<int> calls{0};
    out->enqueue(tone(16000, 3000), [&] { ++calls; });
    out->enqueue(tone(16000, 3000), [&] { ++calls; });
    out->stop();
    std::atomic<bool> after{false};
    out->enqueue(tone(16000, 20), [&] { after = true; });
    ASSERT_TRUE(test::waitUntil([&] { return after.load(); }));
    EXPECT_EQ(calls.load(), 0);
}

TEST(PulseAudioOutput, RefusesBadRateAndMissingServer)
{
    QString error;
    EXPECT_FALSE(AudioOutput::create(0, &error));
    EXPECT_FALSE(error.isEmpty());

    test::ScopedEnv server("PULSE_SERVER", QByteArray("unix:/nonexistent/norvel-native"));
    error.clear();
    EXPECT_FALSE(AudioOutput::create(24000, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Ses sunucusuna bağlanılamadı"))) << error.toStdString();
}

TEST(PulseAudioOutput, FactoryReplacesTheServer)
{
    int asked = 0;
    AudioOutput::setFactory([&](int, QString *) -> std::unique_ptr<AudioOutput> {
        ++asked;
        return nullptr;
    });
    EXPECT_FALSE(AudioOutput::create(24000));
    AudioOutput::setFactory(nullptr);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(AudioOutput::create(24000));
}
