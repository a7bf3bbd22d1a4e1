// pilUtil_test: GUIDs fill all 16 bytes and differ from call to call.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "palServices.h"

namespace {

TEST(PilUtil, GuidsAreRandom) {
    std::set<std::string> seen;
    int zeroBytes = 0;
    for (int i = 0; i < 64; ++i) {
        uint8_t g[PAL_GUID_SIZE + 4];
        std::memset(g, 0, sizeof g);
        g[16] = 0xA5;
        ASSERT_EQ(PalCreateGUID(g), 0);
        EXPECT_EQ(g[16], 0xA5) << "wrote past 16 bytes";
        for (int k = 0; k < 16; ++k) zeroBytes += g[k] == 0;
        seen.insert(std::string(reinterpret_cast<char *>(g), 16));
    }
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_LT(zeroBytes, 64 * 16 / 16);  // random bytes are rarely zero (expected 4)
}

}  // namespace
