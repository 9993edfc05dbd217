// SPDX-License-Identifier: MIT
// What a card is set to, read from the card, family by family, as the JSON
// objects that `info`, `tc get` and `selftest` show. Each read names the
// library function that failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "card_names.h"

namespace dq76180b::tool {

unsigned read_ad_range(unsigned card, unsigned channel);
std::vector<unsigned> read_ad_ranges(unsigned card);  // all 24 channels
nlohmann::json ad_channel_json(unsigned channel, unsigned range_code);

unsigned read_ttl_levels(unsigned card, unsigned port);
nlohmann::json read_ttl_port(unsigned card, unsigned port);

// Timer/counter items by number, with the names the tool gives them.
struct TcItem {
    unsigned number;
    const char *name;
    uint32_t max;                         // what the card's register holds
    const std::vector<NamedCode> *names;  // codes with names, or null
};
const std::vector<TcItem> &tc_items();
uint32_t read_tc_item(unsigned card, unsigned channel, unsigned item);
struct TcPolarities {
    unsigned gate, input, output;
};
TcPolarities read_tc_polarities(unsigned card, unsigned channel);
nlohmann::json read_tc_channel(unsigned card, unsigned channel);

nlohmann::json read_irq_state(unsigned card);

// "0x0108 (ttl0.3 tc0)"
std::string irq_word_text(uint16_t word);

}  // namespace dq76180b::tool
