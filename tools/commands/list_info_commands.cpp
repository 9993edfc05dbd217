// SPDX-License-Identifier: MIT
// `list`: the cards the driver reports. `info`: everything one card is set
// to, read from the card.
#include <cstdio>
#include <sstream>

#include "card_names.h"
#include "card_state.h"
#include "commands.h"
#include "document.h"
#include "library_session.h"
#include "stop_signal.h"
#include "tool_context.h"
#include "values.h"

namespace dq76180b::tool {
namespace {

using nlohmann::json;

// The digits are a minimum width, not a limit: 0xd00 gives "0x0d00", while 0x12345 is printed in
// full.
std::string hex(uint32_t value, int digits = 4) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

struct ListOptions {
    bool json = false;
};

// Builds the JSON array and the text in one pass over the session's cards, and prints the chosen
// form only after the session is closed, so a slow reader of the output does not keep it open.
int run_list(const ListOptions &options, ToolContext &context) {
    StopSignal stop;
    LibrarySession session(context.verbose, context.err, true);
    json cards = json::array();
    std::ostringstream text;
    for (const CardFound &card : session.cards()) {
        // A card without a TC address still gets the key, set to null, so the objects keep the
        // same shape; the text just leaves the part out.
        cards.push_back({{"card", card.number},
                         {"base_address", card.base_address},
                         {"tc_address", card.tc_address ? json(*card.tc_address) : json(nullptr)}});
        text << "card " << card.number << ": base address " << hex(card.base_address);
        if (card.tc_address) text << ", TC address " << hex(*card.tc_address);
        text << '\n';
    }
    // The notice goes to the error stream, so with --json the output is still a valid, empty
    // array. Finding no card is not a failure: the exit status stays 0.
    if (session.cards().empty()) context.err << "dq76180b: no card found\n";
    session.close();
    print(context, options.json, cards, text.str());
    return 0;
}

// Needs 24 entries in channel order and lays them out as three rows of eight. The entry is found
// by group * 8 + position: group 2, position 3 is channel 19.
std::string ad_text(const json &channels) {
    std::ostringstream text;
    text << "A/D ranges:\n";
    for (unsigned group = 0; group < 3; ++group) {
        char label[16];
        std::snprintf(label, sizeof label, "ch%u-%u", group * 8, group * 8 + 7);
        char line[128];
        // snprintf returns the length it wanted to write, which after a cut exceeds the buffer.
        // The loop therefore checks used against the size before each call; otherwise the
        // subtraction would wrap to a huge size.
        int used = std::snprintf(line, sizeof line, "  %-8s", label);
        // The last column is not padded, which avoids trailing blanks. With range names of up to 7
        // characters, the first seven columns end at 10 + 7 * 8 = 66 characters.
        for (unsigned position = 0; position < 8 && used > 0 && static_cast<size_t>(used) < sizeof line; ++position)
            used += std::snprintf(line + used, sizeof line - static_cast<size_t>(used), position < 7 ? " %-7s" : " %s",
                                  channels[group * 8 + position]["range"].get<std::string>().c_str());
        text << line << '\n';
    }
    return text.str();
}

std::string ttl_text(const json &ports) {
    std::ostringstream text;
    text << "TTL ports:\n";
    for (const json &port : ports) {
        // Converted to a number once, then shown twice, in hexadecimal and in binary, so both
        // forms come from the same reading.
        const unsigned levels = port["levels"];
        char line[128];
        std::snprintf(line, sizeof line, "  port %u  %-6s  debounce %-4s  levels %s (%s)\n",
                      port["port"].get<unsigned>(), port["direction"].get<std::string>().c_str(),
                      port["debounce"].get<std::string>().c_str(), hex_byte(levels).c_str(),
                      binary_byte(levels).c_str());
        text << line;
    }
    return text.str();
}

// Names are extracted as strings because streaming a JSON string would print its quotes. The
// values streamed directly, such as preset and count, appear just as JSON writes them.
std::string tc_channel_text(const json &tc) {
    std::ostringstream text;
    text << "  tc" << tc["channel"].get<unsigned>() << "  " << (tc["running"].get<bool>() ? "running" : "stopped")
         << "  mode " << tc["mode"].get<std::string>() << "  ti-mode " << tc["ti_mode"].get<std::string>()
         << "  to-mode " << tc["to_mode"].get<std::string>() << "  retrigger " << tc["retrigger"].get<std::string>()
         << "\n       preset " << tc["preset"] << "  count " << tc["count"] << "  pulse-width " << tc["pulse_width"]
         << "  quadrature " << tc["quadrature"].get<std::string>() << "\n       polarities: gate "
         << tc["gate_polarity"] << "  input " << tc["input_polarity"] << "  output " << tc["output_polarity"] << '\n';
    return text.str();
}

// Mask and status go through the same formatter, so a source is written alike in both.
std::string irq_text(const json &irq) {
    return "Interrupts:\n  mask " + irq_word_text(irq["mask"]) + "  polarity " + irq["polarity"].get<std::string>() +
           "  status " + irq_word_text(irq["status"]) + "\n";
}

// Adds nothing to CardOptions: the choice of card and the JSON flag are all that run_info() reads.
struct InfoOptions : CardOptions {};

// Reads the card into one JSON object, closes the session and then renders the text from that
// object, so both output forms describe the same readings. The card number is evaluated before the
// session is opened.
int run_info(const InfoOptions &options, ToolContext &context) {
    const std::optional<unsigned> asked = options.card_number();
    StopSignal stop;
    LibrarySession session(context.verbose, context.err);
    const Card card = session.card_or_lowest(asked);
    json info{{"card", card.number()}};
    // The addresses come from the session's list of found cards, not from the card itself. If the
    // card is not in that list, both keys stay absent, which the text part below has to allow for.
    for (const CardFound &found : session.cards()) {
        if (found.number != card.number()) continue;
        info["base_address"] = found.base_address;
        info["tc_address"] = found.tc_address ? json(*found.tc_address) : json(nullptr);
    }
    json ad = json::array();
    const std::vector<unsigned> ranges = read_ad_ranges(card);
    // The position in the vector is the channel number, and ad_text() relies on this order.
    for (unsigned channel = 0; channel < ranges.size(); ++channel)
        ad.push_back(ad_channel_json(channel, ranges[channel]));
    info["ad"] = ad;
    // Two objects in braces make a JSON array, so the index is the port number; the timer/counter
    // channels below work the same way.
    info["ttl"] = {read_ttl_port(card, 0), read_ttl_port(card, 1)};
    info["tc"] = {read_tc_channel(card, 0), read_tc_channel(card, 1)};
    info["irq"] = read_irq_state(card);
    session.close();

    std::ostringstream text;
    text << "card " << card.number();
    // On this non-const object, operator[] would insert a missing key as null, which hex() cannot
    // take. Testing with contains() first also keeps such a key out of the JSON printed below.
    if (info.contains("base_address")) text << ": base address " << hex(info["base_address"]);
    // Two cases are skipped here: the card was not listed, or it was listed without a TC address.
    if (info.contains("tc_address") && !info["tc_address"].is_null())
        text << ", TC address " << hex(info["tc_address"]);
    text << '\n' << ad_text(info["ad"]) << ttl_text(info["ttl"]) << "Timer/counter channels:\n";
    for (const json &tc : info["tc"]) text << tc_channel_text(tc);
    text << irq_text(info["irq"]);
    print(context, options.json, info, text.str());
    return 0;
}

}  // namespace

void add_list_info_commands(CLI::App &app, ToolContext &context) {
    CLI::App *list = app.add_subcommand("list", "List the cards found: card number, base address, TC address");
    // on_run() returns the options object that run_list() later receives, so the flag has to be
    // bound to this object and not to a separate one.
    auto list_options = on_run<ListOptions>(*list, context, run_list);
    list->add_flag("--json", list_options->json, "Print JSON");
    add_verbose_flag(*list, context);

    CLI::App *info = app.add_subcommand(
        "info", "Show everything a card is set to: A/D ranges, TTL ports, timer/counters, interrupts");
    auto info_options = on_run<InfoOptions>(*info, context, run_info);
    // The options are registered on the same object that run_info() is given, here through the
    // helper shared with other card commands.
    add_card_options(*info, *info_options, context);
}

}  // namespace dq76180b::tool
