// SPDX-License-Identifier: MIT
#include "service_choice.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace dq76180b::tool {

std::optional<std::string> chosen_service_socket() {
    const char *setting = std::getenv("DQ76180B_SERVICE");
    if (setting != nullptr && std::strncmp(setting, "unix:", 5) == 0) return std::string(setting + 5);
    if (setting != nullptr && *setting != '\0') return std::nullopt;
    struct stat status {};
    if (stat(kDefaultServiceSocket, &status) == 0 && S_ISSOCK(status.st_mode)) return std::string(kDefaultServiceSocket);
    return std::nullopt;
}

}  // namespace dq76180b::tool
