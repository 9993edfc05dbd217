// SPDX-License-Identifier: MIT
#include "card_state.h"

#include <cstdio>

#include "card_names.h"
#include "values.h"

namespace dq76180b::tool {
namespace {

using nlohmann::json;

// A named code as two fields: "mode": "timer", "mode_code": 0.
void put_code(json &object, const std::string &key, const std::vector<NamedCode> &table, unsigned code) {
    // The name field is text even for a code outside the table: an unknown mode 9 gives "mode":
    // "9" beside the number "mode_code": 9.
    object[key] = name_of(table, code);
    object[key + "_code"] = code;
}

}  // namespace

std::vector<unsigned> read_ad_ranges(Card card) {
    std::vector<unsigned> codes;
    // The position in the vector is the channel number, so the codes must be appended in channel
    // order.
    for (unsigned channel = 0; channel < kAdChannels; ++channel) codes.push_back(card.ad_range(channel));
    return codes;
}

json ad_channel_json(unsigned channel, unsigned range_code) {
    return {{"channel", channel}, {"range", ad_range_name(range_code)}, {"range_code", range_code}};
}

json read_ttl_port(Card card, unsigned port) {
    const unsigned direction = card.ttl_direction(port);
    const unsigned debounce = card.ttl_debounce(port);
    json object{{"port", port}};
    put_code(object, "direction", ttl_directions(), direction);
    put_code(object, "debounce", ttl_debounces(), debounce);
    object["levels"] = card.read_ttl(port);
    return object;
}

// This table drives read_tc_channel: an item added here is read from the card and appears in the
// JSON without further code. The pointers to the name tables stay valid because those vectors are
// function statics that live until the program ends.
const std::vector<NamedTcItem> &tc_items() {
    static const std::vector<NamedTcItem> items = {
        {TcItem::control, "control", 0xff, nullptr},
        {TcItem::mode, "mode", 0xff, &tc_modes()},
        {TcItem::ti_mode, "ti-mode", 3, &tc_ti_modes()},
        {TcItem::to_mode, "to-mode", 7, &tc_to_modes()},
        {TcItem::retrigger, "retrigger", 1, &tc_retriggers()},
        {TcItem::preset, "preset", 0xffffffff, nullptr},
        {TcItem::count, "count", 0xffffffff, nullptr},
        {TcItem::pulse_width, "pulse-width", 0xffff, nullptr},
        {TcItem::quadrature, "quadrature", 2, &tc_quadrature_codes()},
    };
    return items;
}

TcPolarities read_tc_polarities(Card card, unsigned channel) {
    const unsigned gate = card.tc_input_polarity(channel, TcInput::gate);
    const unsigned input = card.tc_input_polarity(channel, TcInput::input);
    return {gate, input, card.tc_output_polarity(channel)};
}

json read_tc_channel(Card card, unsigned channel) {
    json object{{"channel", channel}};
    for (const NamedTcItem &item : tc_items()) {
        const uint32_t value = card.tc_item(channel, item.item);
        // The key is a copy, since the table's names keep their hyphens: "ti-mode" becomes
        // "ti_mode", and put_code then adds "ti_mode_code".
        std::string key = item.name;
        for (char &c : key)
            if (c == '-') c = '_';
        if (item.names != nullptr)
            put_code(object, key, *item.names, value);
        else
            object[key] = value;
    }
    // Bit 0 of the control value tells whether the channel runs: 3 gives true, 2 gives false. This
    // relies on the item being called "control" and having no name table, so that the field holds
    // a plain number; text there would make get throw.
    object["running"] = (object["control"].get<uint32_t>() & 1) != 0;
    const TcPolarities polarities = read_tc_polarities(card, channel);
    object["gate_polarity"] = polarities.gate;
    object["input_polarity"] = polarities.input;
    object["output_polarity"] = polarities.output;
    return object;
}

json read_irq_state(Card card) {
    const uint16_t mask = card.irq_mask();
    const unsigned polarity = card.irq_polarity();
    const uint16_t status = card.irq_status();
    json object{{"mask", mask}, {"mask_sources", irq_source_names(mask)}};
    // Bit 0 alone selects the edge, so a polarity word of 3 is shown as code 1, falling.
    put_code(object, "polarity", irq_polarities(), polarity & 1u);
    object["status"] = status;
    object["status_sources"] = irq_source_names(status);
    return object;
}

std::string irq_word_text(uint16_t word) {
    // A 16-bit word prints as exactly six characters, which fit with the terminator.
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04x", word);
    const std::vector<std::string> names = irq_source_names(word);
    // A word with no known source bit gets "none" in the brackets, so 0 reads "0x0000 (none)".
    return std::string(hex) + " (" + (names.empty() ? "none" : join(names, " ")) + ")";
}

}  // namespace dq76180b::tool
