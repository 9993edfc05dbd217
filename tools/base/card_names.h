// SPDX-License-Identifier: MIT
// The names the tool reads and writes for the card's codes, from the tables
// in common/ (card_codes.h), shaped for parsing, text output, JSON and
// completion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "card_codes.h"

namespace dq76180b::tool {

using NamedCode = CodeName;

// A/D input ranges: the table in card_codes.h (kAdRanges), by code.
const AdRange *ad_range_of(unsigned code);  // null for off and unknown codes
std::string ad_range_name(unsigned code);   // "off", or "code N" for an unknown one
double ad_volts(unsigned range_code, uint16_t raw);

const std::vector<NamedCode> &ttl_directions();  // 0 input, 1 output
const std::vector<NamedCode> &ttl_debounces();   // 0 none, 1 10ms, 2 5ms, 3 1ms
const std::vector<NamedCode> &tc_modes();        // register values the card knows
const std::vector<NamedCode> &tc_ti_modes();
const std::vector<NamedCode> &tc_to_modes();
const std::vector<NamedCode> &tc_retriggers();
const std::vector<NamedCode> &tc_quadrature_codes();
const std::vector<NamedCode> &irq_polarities();  // 0 rising, 1 falling

// The name of a code, or its number when the table has none.
std::string name_of(const std::vector<NamedCode> &table, unsigned code);
std::vector<std::string> names_of(const std::vector<NamedCode> &table);

// Interrupt sources, by bit of the source word: ttl0.0 .. ttl0.7, tc0, tc1.
std::string irq_source_name(unsigned bit);
std::vector<std::string> irq_source_names(uint16_t word);
std::vector<std::string> all_irq_source_names();

}  // namespace dq76180b::tool
