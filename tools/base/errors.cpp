// SPDX-License-Identifier: MIT
#include "errors.h"

#include <cerrno>
#include <cstring>

namespace dq76180b::tool {

// Takes the errno as an argument, so later calls that change errno do not matter. The system's
// text comes first and a hint follows on its own line; codes without a hint return the text alone.
std::string open_device_hint(int error) {
    std::string why = std::strerror(error);
    switch (error) {
        case ENOENT:
            return why +
                   "\nhint: is the card's driver loaded? Without a card, run the tool on the simulator: "
                   "dq76180b-sim dq76180b ...";
        case EACCES:
        case EPERM:
            return why +
                   "\nhint: this user may not open the device node (members of the group dq76180b may); see FILES "
                   "in man dq76180b";
        case ENXIO:
        case ENODEV:
            return why + "\nhint: the device node exists but no driver answers it: is the card's driver loaded?";
        default: return why;
    }
}

// Works like open_device_hint, but names the socket in every result, because the failure concerns
// the service and not the device node.
std::string service_start_hint(const std::string &socket, int error) {
    std::string why = std::string(std::strerror(error)) + " (through the card service at " + socket + ")";
    // The transport said why on the line before; the hints are the socket's.
    if (socket.find("://") != std::string::npos) return why;
    // For a Unix socket, ENOENT means that no socket file is there and ECONNREFUSED that nothing
    // listens on it; both lead to the question whether the service runs.
    switch (error) {
        case ENOENT:
        case ECONNREFUSED:
            return why +
                   "\nhint: is dq76180bd running there? (DQ76180B_SERVICE names the socket; none opens the node "
                   "itself)";
        case EACCES:
        case EPERM:
            return why +
                   "\nhint: this user may not use the service's socket (members of the group dq76180b may); see "
                   "man dq76180bd";
        default: return why;
    }
}

}  // namespace dq76180b::tool
