#include "platform/SystemSounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace norvel::platform;

TEST(SystemSounds, OurCuesDecodeAndUnknownNamesAreEmpty)
{
    for (const char *name : {"Tink", "Pop", "Basso", "Glass", "Beep"}) {
        SCOPED_TRACE(name);
        int rate = 0;
        const auto pcm = SystemSounds::samples(QString::fromLatin1(name), &rate);
        EXPECT_EQ(rate, 24000);
        ASSERT_FALSE(pcm.empty());
        EXPECT_LT(pcm.size(), 24000u); // short cues, under a second
        float peak = 0;
        for (float v : pcm)
            peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.05f);
        EXPECT_LE(peak, 1.0f);
    }
    EXPECT_TRUE(SystemSounds::samples(QStringLiteral("Sosumi")).empty());
    EXPECT_TRUE(SystemSounds::samples(QStringLiteral("../sounds/Tink")).empty());
}
