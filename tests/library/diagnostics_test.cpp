// SPDX-License-Identifier: MIT
#include <cstring>
#include <set>
#include <string>

#include "card_fixture.h"

namespace {

// Checks the text lookup for result codes, known and unknown, and the version string, with no card
// set up.
TEST(Diagnostics, EveryResultHasItsOwnTextAndOthersReadUnknown) {
    const int results[] = {0,           -1,           ERR_NO_CARD,   ERR_OPEN_DEVICE, ERR_CARD_ID,   ERR_PARAMETER,
                           ERR_AD_CHANNEL, ERR_AD_TIMEOUT, ERR_TTL_PORT, ERR_TC_CHANNEL, ERR_VALUE, ERR_NOT_AVAILABLE,
                           DQ76180B_ERR_LOCKED};
    std::set<std::string> texts;
    for (const int result : results) {
        const char *text = DQ76180B_strerror(result);
        ASSERT_NE(text, nullptr) << result;
        EXPECT_STRNE(text, "unknown result") << result;
        // The set drops duplicates, so two results sharing a text would make it smaller than the
        // list.
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), std::size(results));
    // Includes positive values and negative ones that no listed result uses.
    for (const int other : {1, -2, -102, -412, 0x7fffffff})
        EXPECT_STREQ(DQ76180B_strerror(other), "unknown result") << other;
}

TEST(Diagnostics, VersionIsTheProjectVersion) {
    EXPECT_STREQ(DQ76180B_version(), "1.0.0");
}

}  // namespace
