// SPDX-License-Identifier: MIT
#include "card_state.h"

#include <cstdio>

#include "DQ76180B.h"
#include "card_names.h"
#include "errors.h"
#include "values.h"

namespace dq76180b::tool {
namespace {

using nlohmann::json;
using u8 = unsigned char;

// Reads the settings and live values of one card and returns them as plain numbers or JSON
// objects. Each reader follows the same path: the arguments are narrowed to the library's byte
// type, the library fills a local variable, and check() throws CardError on a nonzero result, so a
// value comes back only from a successful call. The larger readers join these single reads with
// the name tables. Only the constant item table is kept between calls, so the fields of one object
// are read one after another and may belong to slightly different moments.
constexpr unsigned kAdChannels = 24;

// A named code as two fields: "mode": "timer", "mode_code": 0.
void put_code(json &object, const std::string &key, const std::vector<NamedCode> &table, unsigned code) {
    object[key] = name_of(table, code);
    object[key + "_code"] = code;
}

}  // namespace

unsigned read_ad_range(unsigned card, unsigned channel) {
    u8 code = 0;
    check(DQ76180B_AD_config_read(static_cast<u8>(card), static_cast<u8>(channel), &code), "DQ76180B_AD_config_read",
          card);
    return code;
}

std::vector<unsigned> read_ad_ranges(unsigned card) {
    std::vector<unsigned> codes;
    // The position in the result is the channel number, 0 to 23. One failed read throws, and the
    // codes read so far are dropped.
    for (unsigned channel = 0; channel < kAdChannels; ++channel) codes.push_back(read_ad_range(card, channel));
    return codes;
}

json ad_channel_json(unsigned channel, unsigned range_code) {
    return {{"channel", channel}, {"range", ad_range_name(range_code)}, {"range_code", range_code}};
}

unsigned read_ttl_levels(unsigned card, unsigned port) {
    u8 levels = 0;
    check(DQ76180B_TTL_IO_port_read(static_cast<u8>(card), static_cast<u8>(port), &levels), "DQ76180B_TTL_IO_port_read",
          card);
    return levels;
}

json read_ttl_port(unsigned card, unsigned port) {
    u8 direction = 0, debounce = 0;
    check(DQ76180B_TTL_IO_config_read(static_cast<u8>(card), static_cast<u8>(port), &direction),
          "DQ76180B_TTL_IO_config_read", card);
    check(DQ76180B_TTL_IO_debounce_time_read(static_cast<u8>(card), static_cast<u8>(port), &debounce),
          "DQ76180B_TTL_IO_debounce_time_read", card);
    json object{{"port", port}};
    put_code(object, "direction", ttl_directions(), direction);
    put_code(object, "debounce", ttl_debounces(), debounce);
    object["levels"] = read_ttl_levels(card, port);
    return object;
}

const std::vector<TcItem> &tc_items() {
    // Built on the first call and then kept, so callers may hold the reference. It stores
    // addresses of the name tables, which therefore have to outlive it.
    static const std::vector<TcItem> items = {
        {0, "control", 0xffff, nullptr},
        {1, "mode", 0xffff, &tc_modes()},
        {2, "ti-mode", 3, &tc_ti_modes()},
        {3, "to-mode", 7, &tc_to_modes()},
        {4, "retrigger", 0xffff, &tc_retriggers()},
        {5, "preset", 0xffffffff, nullptr},
        {6, "count", 0xffffffff, nullptr},
        {7, "pulse-width", 0xffff, nullptr},
        {8, "quadrature", 0xffff, &tc_quadrature_codes()},
    };
    return items;
}

uint32_t read_tc_item(unsigned card, unsigned channel, unsigned item) {
    unsigned int value = 0;
    check(DQ76180B_TC_read(static_cast<u8>(card), static_cast<u8>(channel), static_cast<u8>(item), &value),
          "DQ76180B_TC_read", card);
    return value;
}

TcPolarities read_tc_polarities(unsigned card, unsigned channel) {
    u8 gate = 0, input = 0, output = 0;
    const u8 c = static_cast<u8>(card), ch = static_cast<u8>(channel);
    // The third argument picks the pin: 0 for the gate, 1 for the input. The output has a call of
    // its own.
    check(DQ76180B_TC_input_polarity_read(c, ch, 0, &gate), "DQ76180B_TC_input_polarity_read", card);
    check(DQ76180B_TC_input_polarity_read(c, ch, 1, &input), "DQ76180B_TC_input_polarity_read", card);
    check(DQ76180B_TC_output_polarity_read(c, ch, &output), "DQ76180B_TC_output_polarity_read", card);
    return {gate, input, output};
}

json read_tc_channel(unsigned card, unsigned channel) {
    json object{{"channel", channel}};
    for (const TcItem &item : tc_items()) {
        const uint32_t value = read_tc_item(card, channel, item.number);
        std::string key = item.name;
        // Item names are written with hyphens for the command line, JSON keys with underscores:
        // "pulse-width" becomes "pulse_width".
        for (char &c : key)
            if (c == '-') c = '_';
        if (item.names != nullptr)
            put_code(object, key, *item.names, value);
        else
            object[key] = value;
    }
    // Bit 0 of the control item means running: 3 gives true, 2 gives false. This relies on the
    // item table having an entry "control" without a name table, so that the loop stored a plain
    // number under that key.
    object["running"] = (object["control"].get<uint32_t>() & 1) != 0;
    const TcPolarities polarities = read_tc_polarities(card, channel);
    object["gate_polarity"] = polarities.gate;
    object["input_polarity"] = polarities.input;
    object["output_polarity"] = polarities.output;
    return object;
}

json read_irq_state(unsigned card) {
    unsigned short mask = 0, status = 0;
    u8 polarity = 0;
    const u8 c = static_cast<u8>(card);
    check(DQ76180B_IRQ_mask_read(c, &mask), "DQ76180B_IRQ_mask_read", card);
    check(DQ76180B_IRQ_IO_polarity_read(c, &polarity), "DQ76180B_IRQ_IO_polarity_read", card);
    check(DQ76180B_IRQ_status_read(c, &status), "DQ76180B_IRQ_status_read", card);
    json object{{"mask", mask}, {"mask_sources", irq_source_names(mask)}};
    // Only bit 0 selects the edge, and the stored code is that bit too, so a register value of 3
    // shows as code 1.
    put_code(object, "polarity", irq_polarities(), polarity & 1u);
    object["status"] = status;
    object["status_sources"] = irq_source_names(status);
    return object;
}

std::string irq_word_text(uint16_t word) {
    // A 16-bit word needs at most "0x", four digits and the terminator, seven characters in all.
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04x", word);
    const std::vector<std::string> names = irq_source_names(word);
    return std::string(hex) + " (" + (names.empty() ? "none" : join(names, " ")) + ")";
}

}  // namespace dq76180b::tool
