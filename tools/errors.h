// SPDX-License-Identifier: MIT
// How the tool fails: usage errors (exit 2) are found before the card is
// touched; card and library errors (exit 1) name the function and the code.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace dq76180b::tool {

enum ExitStatus { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

class ToolError : public std::runtime_error {
public:
    ToolError(ExitStatus status, const std::string &message) : std::runtime_error(message), status_(status) {}
    ExitStatus status() const { return status_; }

private:
    ExitStatus status_;
};

// An argument the tool refuses: "--range: '0..6V' is no range; accepted: ...".
class UsageError : public ToolError {
public:
    explicit UsageError(const std::string &message) : ToolError(kExitUsage, message) {}
};

// The card or the library failed; the message is complete.
class CardError : public ToolError {
public:
    explicit CardError(const std::string &message) : ToolError(kExitFailure, message) {}
};

// "card 5: DQ76180B_AD_value_read failed: ERR_CARD_ID (-300): no such card"
std::string describe_failure(std::optional<unsigned> card, const char *function, int result);

// Throws CardError unless result is 0.
inline void check(int result, const char *function, std::optional<unsigned> card) {
    if (result != 0) throw CardError(describe_failure(card, function, result));
}

// What to do when the device node cannot be opened, from open's errno.
std::string open_device_hint(int error);

}  // namespace dq76180b::tool
