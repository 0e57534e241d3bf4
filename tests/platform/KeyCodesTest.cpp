#include "platform/KeyCodes.h"

#include <gtest/gtest.h>

namespace KeyCodes = norvel::platform::KeyCodes;

TEST(KeyCodesTest, StoredCodesMapToTheSamePhysicalKey)
{
    struct Row
    {
        std::uint32_t stored;
        std::uint32_t x11;
    };
    // X11 key codes of a standard PC keyboard (Linux input code + 8).
    const Row rows[] = {
        {0, 38},    // A
        {8, 54},    // C
        {9, 55},    // V
        {17, 28},   // T
        {40, 45},   // K
        {46, 58},   // M
        {49, 65},   // Space
        {36, 36},   // Return
        {53, 9},    // Escape
        {51, 22},   // Backspace
        {96, 71},   // F5
        {122, 67},  // F1
        {111, 96},  // F12
        {123, 113}, // Left
        {126, 111}, // Up
        {117, 119}, // Delete
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.stored);
        EXPECT_EQ(KeyCodes::x11FromStored(row.stored), row.x11);
        EXPECT_EQ(KeyCodes::storedFromX11(row.x11), row.stored);
    }
}

TEST(KeyCodesTest, EveryMappedCodeRoundTripsAndOthersUseTheExtendedRange)
{
    int mapped = 0;
    for (std::uint32_t stored = 0; stored < 128; ++stored) {
        if (const auto x11 = KeyCodes::x11FromStored(stored)) {
            ++mapped;
            EXPECT_EQ(KeyCodes::storedFromX11(*x11), stored) << stored;
        }
    }
    EXPECT_GT(mapped, 100);
    EXPECT_EQ(KeyCodes::x11FromStored(52), std::nullopt); // no key at that code
    // Print Screen (X11 key code 107) has no Mac counterpart.
    EXPECT_EQ(KeyCodes::storedFromX11(107), KeyCodes::extendedBase + 107);
    EXPECT_EQ(KeyCodes::x11FromStored(KeyCodes::extendedBase + 107), 107u);
    EXPECT_EQ(KeyCodes::x11FromStored(KeyCodes::extendedBase + 300), std::nullopt);
}
