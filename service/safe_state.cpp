// SPDX-License-Identifier: MIT
#include "safe_state.h"

#include <cstdio>
#include <string>

#include "DQ76180B.h"
#include "log.h"

namespace dq76180bd {
namespace {

// `what` names the step in the log, e.g. "port 0 value 0x0f".
bool step(int result, unsigned card, const std::string &what) {
    if (result == 0) {
        log_line("safe state: card %u: %s: done", card, what.c_str());
        return true;
    }
    log_line("safe state: card %u: %s: failed: %s", card, what.c_str(), DQ76180B_strerror(result));
    return false;
}

std::string hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

}  // namespace

bool apply_safe_state(const std::vector<CardSafeState> &cards) {
    if (cards.empty()) return true;
    log_line("applying the safe state");
    bool all = true;
    for (const auto &state : cards) {
        const auto card = static_cast<unsigned char>(state.card);
        for (unsigned char port = 0; port < 2; ++port) {
            const auto &wanted = state.ports[port];
            if (!wanted.declared) continue;
            // The value first: a port that turns to output then drives it
            // from its first moment, never the clients' last one.
            if (wanted.value)
                all &= step(DQ76180B_TTL_IO_port_set(card, port, *wanted.value), state.card,
                            "port " + std::to_string(port) + " value " + hex(*wanted.value));
            all &= step(DQ76180B_TTL_IO_config_set(card, port, wanted.output ? 1 : 0), state.card,
                        "port " + std::to_string(port) + (wanted.output ? " output" : " input"));
        }
        for (const unsigned channel : state.stop_channels)
            all &= step(DQ76180B_TC_stop(card, static_cast<unsigned char>(channel)), state.card,
                        "channel " + std::to_string(channel) + " stopped");
    }
    log_line(all ? "safe state applied" : "safe state applied in part: see the failed steps");
    return all;
}

}  // namespace dq76180bd
