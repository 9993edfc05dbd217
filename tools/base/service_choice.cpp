// SPDX-License-Identifier: MIT
#include "service_choice.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace dq76180b::tool {

std::optional<std::string> chosen_service_socket() {
    const char *setting = std::getenv("DQ76180B_SERVICE");
    if (setting != nullptr && std::strncmp(setting, "unix:", 5) == 0) return std::string(setting + 5);
    if (setting != nullptr && std::strstr(setting, "://") != nullptr) return std::string(setting);
    if (setting != nullptr && *setting != '\0') return std::nullopt;
    struct stat status {};
    if (stat(kDefaultServiceSocket, &status) == 0 && S_ISSOCK(status.st_mode)) return std::string(kDefaultServiceSocket);
    return std::nullopt;
}

bool choose_service(const std::string &choice) {
    if (choice.empty()) return false;
    // HOST:PORT is the service on another machine, over TLS; a Unix
    // socket or a scheme of the library's is taken as it is.
    const bool named = choice.rfind("unix:", 0) == 0 || choice.find("://") != std::string::npos || choice == "none";
    return setenv("DQ76180B_SERVICE", (named ? choice : "dq76180b://" + choice).c_str(), 1) == 0;
}

}  // namespace dq76180b::tool
