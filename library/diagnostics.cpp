// SPDX-License-Identifier: MIT
// Texts for the results of the library, and its version.
#include "DQ76180B.h"
#include "lock_rules.h"

namespace {

// Looks up a fixed text for a result code by scanning one table from the top, and hands out the
// version string. The locked code alone takes a further step: its table text is passed to
// refusal_text, whose answer is returned instead.
struct ResultText {
    int result;
    const char *text;
};

constexpr ResultText kResultTexts[] = {
    {0, "success"},
    {-1, "driver request failed"},
    {DQ76180B_ERR_NO_CARD, "the driver reports no card"},
    {DQ76180B_ERR_OPEN_DEVICE, "cannot open /dev/DQ76180B"},
    {DQ76180B_ERR_CARD_ID, "no such card"},
    {DQ76180B_ERR_PARAMETER, "unknown mode, range code or selector"},
    {DQ76180B_ERR_AD_CHANNEL, "no such A/D channel"},
    {DQ76180B_ERR_AD_TIMEOUT, "A/D data did not become ready"},
    {DQ76180B_ERR_TTL_PORT, "no such TTL port"},
    {DQ76180B_ERR_TC_CHANNEL, "no such timer/counter channel or quadrature code"},
    {DQ76180B_ERR_VALUE, "value out of range"},
    {DQ76180B_ERR_NOT_AVAILABLE, "A/D channel stopped, or no such timer/counter item"},
    {DQ76180B_ERR_LOCKED, "locked by another program"},
};

}  // namespace

DQ76180B_API const char *DQ76180B_strerror(int result) {
    // A code without a row, such as -999, falls out of the loop to "unknown result", so a new
    // error code needs its row here too.
    for (const ResultText &entry : kResultTexts)
        if (entry.result == result)
            return result == DQ76180B_ERR_LOCKED ? dq76180b::refusal_text(entry.text) : entry.text;
    return "unknown result";
}

DQ76180B_API const char *DQ76180B_version(void) {
    return DQ76180B_VERSION_STRING;
}
