// SPDX-License-Identifier: MIT
// Which card service a start of the library goes to, by the library's own
// rule: DQ76180B_SERVICE=unix:PATH, else the default socket when it exists.
#pragma once

#include <optional>
#include <string>

namespace dq76180b::tool {

inline constexpr char kDefaultServiceSocket[] = "/run/dq76180b/dq76180bd.sock";

// The socket a start uses, or nothing when it opens the node itself
// (DQ76180B_SERVICE=none, or unset without the default socket).
// A remote service is named whole (dq76180b://HOST:PORT).
std::optional<std::string> chosen_service_socket();

// --service: HOST:PORT, unix:PATH or none, for this run's starts (the
// library reads DQ76180B_SERVICE). False for an empty choice.
bool choose_service(const std::string &choice);

}  // namespace dq76180b::tool
