// SPDX-License-Identifier: MIT
#include "tool_context.h"

#include "values.h"

namespace dq76180b::tool {

// The text is parsed here, when the command runs. An empty one gives nothing, which lets the
// session take the lowest card. 0x and 0b forms work too, so "0x0f" is card 15.
std::optional<unsigned> CardOptions::card_number() const {
    if (card.empty()) return std::nullopt;
    return static_cast<unsigned>(parse_unsigned(card, "--card", 0, 15));
}

void add_card_options(CLI::App &command, CardOptions &options, ToolContext &context, bool reads) {
    command.add_option("-c,--card", options.card, "Card number 0..15 (default: the lowest card found)")
        ->type_name("CARD");
    // `ad capture` passes false and reads the json field of its stream output options instead.
    if (reads) command.add_flag("--json", options.json, "Print JSON (JSON Lines for repeated reads)");
    add_verbose_flag(command, context);
}

void add_verbose_flag(CLI::App &command, ToolContext &context) {
    command.add_flag("-v,--verbose", context.verbose, "Show the library's start-up and close lines on stderr");
}

}  // namespace dq76180b::tool
