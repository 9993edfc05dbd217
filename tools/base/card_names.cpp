// SPDX-License-Identifier: MIT
#include "card_names.h"

#include <cstdio>

namespace dq76180b::tool {

const AdRange *ad_range_of(unsigned code) { return code == kAdRangeOff ? nullptr : find_ad_range(code); }

std::string ad_range_name(unsigned code) {
    const AdRange *range = find_ad_range(code);
    return range != nullptr ? range->name : "code " + std::to_string(code);
}

double ad_volts(unsigned range_code, uint16_t raw) {
    const AdRange *range = find_ad_range(range_code);
    return range != nullptr ? dq76180b::ad_volts(*range, raw) : 0.0;
}

const std::vector<NamedCode> &ttl_directions() {
    static const std::vector<NamedCode> table = {{0, "input"}, {1, "output"}};
    return table;
}

const std::vector<NamedCode> &ttl_debounces() {
    static const std::vector<NamedCode> table = {{0, "none"}, {1, "10ms"}, {2, "5ms"}, {3, "1ms"}};
    return table;
}

const std::vector<NamedCode> &tc_modes() {
    static const std::vector<NamedCode> table = {
        {0, "timer"}, {1, "counter"}, {3, "count-down"}, {4, "pwm"}, {8, "quadrature"}};
    return table;
}

const std::vector<NamedCode> &tc_ti_modes() {
    static const std::vector<NamedCode> table = {{0, "none"}, {1, "gated"}, {2, "edge-start"}};
    return table;
}

const std::vector<NamedCode> &tc_to_modes() {
    static const std::vector<NamedCode> table = {{0, "none"}, {1, "pulse"}, {2, "level"}, {4, "toggle"}};
    return table;
}

const std::vector<NamedCode> &tc_retriggers() {
    static const std::vector<NamedCode> table = {{0, "once"}, {1, "reload"}};
    return table;
}

const std::vector<NamedCode> &tc_quadrature_codes() {
    static const std::vector<NamedCode> table = {{0, "x1"}, {1, "x2"}, {2, "x4"}};
    return table;
}

const std::vector<NamedCode> &irq_polarities() {
    static const std::vector<NamedCode> table = {{0, "rising"}, {1, "falling"}};
    return table;
}

std::string name_of(const std::vector<NamedCode> &table, unsigned code) {
    for (const NamedCode &entry : table)
        if (entry.code == code) return entry.name;
    return std::to_string(code);
}

std::vector<std::string> names_of(const std::vector<NamedCode> &table) {
    std::vector<std::string> names;
    for (const NamedCode &entry : table) names.emplace_back(entry.name);
    return names;
}

std::string irq_source_name(unsigned bit) {
    if (bit < 8) return "ttl0." + std::to_string(bit);
    return "tc" + std::to_string(bit - 8);
}

std::vector<std::string> irq_source_names(uint16_t word) {
    std::vector<std::string> names;
    for (unsigned bit = 0; bit < kIrqSources; ++bit)
        if (word >> bit & 1) names.push_back(irq_source_name(bit));
    return names;
}

std::vector<std::string> all_irq_source_names() { return irq_source_names((1u << kIrqSources) - 1); }

}  // namespace dq76180b::tool
