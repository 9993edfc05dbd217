// SPDX-License-Identifier: MIT
// Settings of the simulator: the text of DQ76180B_SIM, or one handed to the
// control API. Words key=value, separated by spaces or semicolons; a word
// cardN.KEY=VALUE concerns card N alone and wins over KEY=VALUE for it;
// otherwise a later word of the same key wins over an earlier one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "replay.h"
#include "sim_core.h"

namespace dqsim {

struct Settings {
    Setup setup;
    std::vector<CardSettings> cards;  // one per card of setup.cards
    std::shared_ptr<const Replay> replay;  // replay=FILE; null: none
    double replay_speed = 1;
};

// The set-up of a program that sets nothing: one card, number 0, on the
// real-time clock.
Settings default_settings();

// Parses a whole settings text. A text with any refused word is refused
// whole: false, and `message` says in one line which word, why, and what is
// accepted. Allocates; never call it on the request path.
bool parse_settings(std::string_view text, Settings &settings, std::string &message);

// Powers the cards up afresh from parsed settings.
void apply_settings(const Settings &settings);

}  // namespace dqsim
