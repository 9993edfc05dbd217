// SPDX-License-Identifier: MIT
#include "card.h"

#include <cstring>

namespace dq76180b {
namespace {

// Turns a failed library call into an exception whose message can be read as it stands. The
// LibraryError constructor hands its arguments to failure_text, which asks result_name for the
// symbolic name and adds the library's own text for the result. The raw values are kept beside the
// message, so callers can test the result without parsing what().
struct ResultName {
    int result;
    const char *name;
};

constexpr ResultName kResultNames[] = {
    {DQ76180B_ERR_NO_CARD, "ERR_NO_CARD"},       {DQ76180B_ERR_OPEN_DEVICE, "ERR_OPEN_DEVICE"},
    {DQ76180B_ERR_CARD_ID, "ERR_CARD_ID"},       {DQ76180B_ERR_PARAMETER, "ERR_PARAMETER"},
    {DQ76180B_ERR_AD_CHANNEL, "ERR_AD_CHANNEL"}, {DQ76180B_ERR_AD_TIMEOUT, "ERR_AD_TIMEOUT"},
    {DQ76180B_ERR_TTL_PORT, "ERR_TTL_PORT"},     {DQ76180B_ERR_TC_CHANNEL, "ERR_TC_CHANNEL"},
    {DQ76180B_ERR_VALUE, "ERR_VALUE"},           {DQ76180B_ERR_NOT_AVAILABLE, "ERR_NOT_AVAILABLE"},
    {DQ76180B_ERR_LOCKED, "ERR_LOCKED"},
};

// A result outside the table, such as -1, prints as "result -1" in place of a name with the number
// in brackets.
std::string failure_text(std::optional<unsigned> card, const char *function, int result, int error_number) {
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
    // A failed request says why: the driver's errno, or the card service gone.
    if (result == -1 && error_number != 0) text += std::string(" (") + std::strerror(error_number) + ")";
    return text;
}

}  // namespace

const char *result_name(int result) {
    for (const ResultName &entry : kResultNames)
        if (entry.result == result) return entry.name;
    return nullptr;
}

// Keeps the pointer `function`, not a copy, so the string must outlive the exception; a literal
// does.
LibraryError::LibraryError(std::optional<unsigned> card, const char *function, int result, int error_number)
    : std::runtime_error(failure_text(card, function, result, error_number)),
      card_(card),
      function_(function),
      result_(result),
      error_number_(error_number) {}

}  // namespace dq76180b
