/*
 * Checks that reading a device id from text gives strtol's value cut to its low 32 bits, with null
 * and unreadable text giving 0.
 */
#include <gtest/gtest.h>

#include "common/device_id.h"

TEST(DeviceId, ReadsTextsAsStrtolCutTo32Bits) {
    struct Case {
        const char* text;
        uint32_t id;
    };
    const Case cases[] = {
        {"12", 12},
        {"0012", 12},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {nullptr, 0},
        {"  +7", 7},
        {"-1", 4294967295u},
        {"4294967295", 4294967295u},
        {"4294967296", 0},
        {"99999999999999999999999", 4294967295u},  // saturates like strtol
        {"-99999999999999999999999", 0},           // LONG_MIN's low bits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(deviceIdFromText(c.text), c.id) << (c.text ? c.text : "(null)");
    }
    // The key holds the same 32 bits as a signed number: 0xFFFFFFFF reads as -1.
    EXPECT_EQ(deviceKeyFromText("4294967295"), -1);
}
