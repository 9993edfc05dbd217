// SPDX-License-Identifier: MIT
// How the tool fails: usage errors (exit 2) are found before the card is
// touched; card errors and the library's (dq76180b::LibraryError, which
// names the function and the code) exit 1.
#pragma once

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

// What to do when the device node cannot be opened, from open's errno.
std::string open_device_hint(int error);
// The same when a start through the card service at `socket` failed.
std::string service_start_hint(const std::string &socket, int error);

}  // namespace dq76180b::tool
