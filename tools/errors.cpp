// SPDX-License-Identifier: MIT
#include "errors.h"

#include <cerrno>
#include <cstring>

#include "DQ76180B.h"

namespace dq76180b::tool {
namespace {

// Turns library results and errno values into the messages a user reads. The header's check()
// hands a nonzero result to describe_failure, which looks up the symbol through result_name and
// adds the library's own explanation. The table is scanned from the start, which is cheap enough
// because it is used only for failures.
struct ResultName {
    int result;
    const char *name;
};

// A code without an entry here is still reported, as "result" and its number, so an entry adds
// only the symbol.
constexpr ResultName kResultNames[] = {
    {ERR_NO_CARD, "ERR_NO_CARD"},       {ERR_OPEN_DEVICE, "ERR_OPEN_DEVICE"},
    {ERR_CARD_ID, "ERR_CARD_ID"},       {ERR_PARAMETER, "ERR_PARAMETER"},
    {ERR_AD_CHANNEL, "ERR_AD_CHANNEL"}, {ERR_AD_TIMEOUT, "ERR_AD_TIMEOUT"},
    {ERR_TTL_PORT, "ERR_TTL_PORT"},     {ERR_TC_CHANNEL, "ERR_TC_CHANNEL"},
    {ERR_VALUE, "ERR_VALUE"},           {ERR_NOT_AVAILABLE, "ERR_NOT_AVAILABLE"},
};

}  // namespace

const char *result_name(int result) {
    for (const ResultName &entry : kResultNames)
        if (entry.result == result) return entry.name;
    return nullptr;
}

std::string describe_failure(std::optional<unsigned> card, const char *function, int result) {
    std::string text;
    if (card) text = "card " + std::to_string(*card) + ": ";
    text += function;
    text += " failed: ";
    if (const char *name = result_name(result)) {
        text += name;
        text += " (" + std::to_string(result) + ")";
    } else {
        text += "result " + std::to_string(result);
    }
    text += ": ";
    text += DQ76180B_strerror(result);
    return text;
}

std::string open_device_hint(int error) {
    // Copied at once, because a later strerror call may overwrite the text it returned.
    std::string why = std::strerror(error);
    switch (error) {
        case ENOENT:
            return why +
                   "\nhint: is the card's driver loaded? Without a card, run the tool on the simulator: "
                   "dq76180b-sim dq76180b ...";
        case EACCES:
        case EPERM:
            return why + "\nhint: this user may not open the device node; see \"Access to the card\" in the README";
        case ENXIO:
        case ENODEV:
            return why + "\nhint: the device node exists but no driver answers it: is the card's driver loaded?";
        // Other errors carry no hint, only the system's text.
        default: return why;
    }
}

}  // namespace dq76180b::tool
