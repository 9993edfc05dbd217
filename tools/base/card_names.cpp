// SPDX-License-Identifier: MIT
#include "card_names.h"

namespace dq76180b::tool {
namespace {

// A table's names as a vector, made once.
template <const CodeTable &table>
const std::vector<NamedCode> &names() {
    // Each table is its own template instantiation and so has its own static vector, filled on the
    // first call. The references handed out stay valid for the rest of the run, which lets other
    // tables keep pointers to them.
    static const std::vector<NamedCode> list(table.begin(), table.end());
    return list;
}

}  // namespace

// Off is answered before the lookup, so null covers both off and unknown codes; ad_range_name
// looks the code up without this filter.
const AdRange *ad_range_of(unsigned code) { return code == kAdRangeOff ? nullptr : find_ad_range(code); }

std::string ad_range_name(unsigned code) {
    const AdRange *range = find_ad_range(code);
    return range != nullptr ? range->name : "code " + std::to_string(code);
}

double ad_volts(unsigned range_code, uint16_t raw) {
    const AdRange *range = find_ad_range(range_code);
    return range != nullptr ? dq76180b::ad_volts(*range, raw) : 0.0;
}

const std::vector<NamedCode> &ttl_directions() { return names<kTtlDirections>(); }
const std::vector<NamedCode> &ttl_debounces() { return names<kTtlDebounces>(); }
const std::vector<NamedCode> &tc_modes() { return names<kTcModes>(); }
const std::vector<NamedCode> &tc_ti_modes() { return names<kTcTiModes>(); }
const std::vector<NamedCode> &tc_to_modes() { return names<kTcToModes>(); }
const std::vector<NamedCode> &tc_retriggers() { return names<kTcRetriggers>(); }
const std::vector<NamedCode> &tc_quadrature_codes() { return names<kTcQuadratureCodes>(); }
const std::vector<NamedCode> &irq_polarities() { return names<kIrqEdges>(); }

// The first entry with the code wins. A code without an entry comes back as decimal text, so the
// result is never empty for lack of a match.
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
    // The longest source name, such as "ttl0.7", takes six characters and the terminator.
    char name[8];
    dq76180b::irq_source_name(bit, name);
    return name;
}

std::vector<std::string> irq_source_names(uint16_t word) {
    std::vector<std::string> names;
    // Names come out in ascending bit order: 0x0108 has bits 3 and 8 set and gives ttl0.3, then
    // tc0. Bits from kIrqSources upwards are ignored.
    for (unsigned bit = 0; bit < kIrqSources; ++bit)
        if (word >> bit & 1) names.push_back(irq_source_name(bit));
    return names;
}

std::vector<std::string> all_irq_source_names() { return irq_source_names((1u << kIrqSources) - 1); }

}  // namespace dq76180b::tool
