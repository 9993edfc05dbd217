// SPDX-License-Identifier: MIT
// Prints the code tables of common/card_codes.h as JSON, for the Python test
// that holds the binding's enums to them.
#include <iostream>

#include <nlohmann/json.hpp>

#include "card_codes.h"

namespace {

using nlohmann::json;

json entries(const dq76180b::CodeTable &table) {
    // Starts as an array, so that an empty table prints as [] and not as null.
    json list = json::array();
    for (const dq76180b::CodeName &entry : table) list.push_back({{"code", entry.code}, {"name", entry.name}});
    return list;
}

}  // namespace

int main() {
    // Starts as null; indexing by a key turns it into an object, and push_back turns a new "names"
    // into an array.
    json document;
    for (const dq76180b::AdRange &range : dq76180b::kAdRanges)
        document["Range"]["names"].push_back({{"code", range.code}, {"name", range.name}, {"bipolar", range.bipolar},
                                              {"low_volts", range.low_volts}, {"high_volts", range.high_volts}});
    for (unsigned bit = 0; bit < dq76180b::kIrqSources; ++bit) {
        // irq_source_name gets no size, so this buffer has to be large enough for its longest name
        // and the terminator.
        char name[8];
        dq76180b::irq_source_name(bit, name);
        document["Source"]["names"].push_back({{"code", bit}, {"name", name}});
    }
    for (std::size_t index = 0; index < dq76180b::kNamedTableCount; ++index) {
        // The table's own kind becomes its key, so a table added to kNamedTables is printed
        // without a change here.
        const dq76180b::CodeTable &table = *dq76180b::kNamedTables[index];
        document[table.kind]["names"] = entries(table);
    }
    document["last_sampling_mode"] = dq76180b::kLastSamplingMode;
    std::cout << document.dump(1) << '\n';
}
