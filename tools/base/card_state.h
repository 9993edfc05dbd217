// SPDX-License-Identifier: MIT
// What a card is set to, read from the card, family by family, as the JSON
// objects that `info`, `tc get` and `selftest` show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "card.h"
#include "card_names.h"

namespace dq76180b::tool {

std::vector<unsigned> read_ad_ranges(Card card);  // all 24 channels
nlohmann::json ad_channel_json(unsigned channel, unsigned range_code);

nlohmann::json read_ttl_port(Card card, unsigned port);

// Timer/counter items, with the names the tool gives them.
struct NamedTcItem {
    TcItem item;
    const char *name;
    uint32_t max;                         // what the card's register holds
    const std::vector<NamedCode> *names;  // codes with names, or null
};
const std::vector<NamedTcItem> &tc_items();
struct TcPolarities {
    unsigned gate, input, output;
};
TcPolarities read_tc_polarities(Card card, unsigned channel);
nlohmann::json read_tc_channel(Card card, unsigned channel);

nlohmann::json read_irq_state(Card card);

// "0x0108 (ttl0.3 tc0)"
std::string irq_word_text(uint16_t word);

}  // namespace dq76180b::tool
