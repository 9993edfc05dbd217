// SPDX-License-Identifier: MIT
// `ttl get|set|dir|debounce`: the two 8-bit ports, whole or line by line.
#include <sstream>

#include "card_command.h"
#include "card_names.h"
#include "card_state.h"
#include "commands.h"
#include "document.h"
#include "errors.h"
#include "library_session.h"
#include "stop_signal.h"
#include "tool_context.h"
#include "values.h"

namespace dq76180b::tool {
namespace {

using nlohmann::json;

// Both stay text until the run function knows whether a port or a line is meant. An empty value
// means that none was given.
struct TtlOptions : CardOptions {
    std::string target, value;
};

// Accepts "1" but refuses "1.3", because these settings apply to all eight lines of a port at
// once.
PortLine whole_port(const TtlOptions &options) {
    const PortLine target = parse_port_line(options.target, "PORT");
    if (target.line)
        throw UsageError("PORT: '" + options.target + "': direction and debounce are set per port; give 0 or 1");
    return target;
}

std::string port_name(const PortLine &target) {
    return "port " + std::to_string(target.port) + (target.line ? " line " + std::to_string(*target.line) : "");
}

// A line and a port give different documents: "line" and "level" for one line, "levels" with the
// whole byte for a port.
int run_get(const TtlOptions &options, ToolContext &context) {
    const PortLine target = parse_port_line(options.target, "PORT");
    return with_card(options, context, [&](Card card) {
        json document{{"card", card.number()}, {"port", target.port}};
        std::string text;
        if (target.line) {
            const unsigned level = card.read_ttl_line(target.port, *target.line);
            document["line"] = *target.line;
            document["level"] = level;
            text = port_name(target) + ": " + std::to_string(level) + "\n";
        } else {
            const unsigned levels = card.read_ttl(target.port);
            document["levels"] = levels;
            text = port_name(target) + ": " + hex_byte(levels) + " (" + binary_byte(levels) + ")\n";
        }
        print(context, options.json, document, text);
    });
}

// The value's range depends on the target: "1.3" takes 0 or 1, while "1" takes a byte up to 255.
// Both are checked before the card is opened.
int run_set(const TtlOptions &options, ToolContext &context) {
    const PortLine target = parse_port_line(options.target, "PORT");
    if (options.value.empty()) throw UsageError("VALUE: give the port's byte (0..255) or the line's level (0 or 1)");
    const unsigned value =
        static_cast<unsigned>(target.line ? parse_unsigned(options.value, "VALUE (a line's level)", 0, 1)
                                          : parse_unsigned(options.value, "VALUE (a port's byte)", 0, 255));
    return with_card(options, context, [&](Card card) {
        if (target.line)
            card.write_ttl_line(target.port, *target.line, value);
        else
            card.write_ttl(target.port, value);
        // The write has already been made at this point. The note only explains why the lines do
        // not show it yet, and it goes to the error stream to keep standard output free of it.
        if (card.ttl_direction(target.port) == 0)
            context.err << "dq76180b: note: port " << target.port
                        << " is an input: its lines show the value once it is an output (dq76180b ttl dir "
                        << target.port << " output)\n";
    });
}

// dir and debounce: show the port's code, or set it from a name or number.
struct PortSetting {
    // Also the JSON key and the name used in parse errors, so a change here changes the output.
    const char *what;
    // A reference to a table owned elsewhere, which must outlive this struct.
    const std::vector<NamedCode> &names;
    // Pointers to the Card methods let one function serve direction and debounce alike.
    void (Card::*set)(unsigned port, unsigned code) const;
    unsigned (Card::*read)(unsigned port) const;
};

// An empty value means show, anything else means set. The name or number is turned into a code
// before the card is opened, so an unknown one changes nothing.
int run_port_setting(const TtlOptions &options, ToolContext &context, const PortSetting &setting) {
    const PortLine target = whole_port(options);
    std::optional<unsigned> code;
    if (!options.value.empty()) code = parse_named(options.value, setting.what, setting.names);
    return with_card(options, context, [&](Card card) {
        if (code) {
            (card.*setting.set)(target.port, *code);
            // Setting is silent: the code is not read back or printed.
            return;
        }
        const unsigned read = (card.*setting.read)(target.port);
        const std::string key = setting.what;
        // The name goes under the plain key and the number beside it, as in "direction": "input"
        // with "direction_code": 0.
        json document{
            {"card", card.number()}, {"port", target.port}, {key, name_of(setting.names, read)}, {key + "_code", read}};
        print(
            context, options.json, document,
            port_name(target) + ": " + key + " " + name_of(setting.names, read) + " (" + std::to_string(read) + ")\n");
    });
}

int run_dir(const TtlOptions &options, ToolContext &context) {
    // The values follow the order of PortSetting's fields: key, names, setter, reader. The
    // temporary lives until the call returns, which is long enough because with_card's result is
    // returned from within it.
    return run_port_setting(options, context,
                            {"direction", ttl_directions(), &Card::set_ttl_direction, &Card::ttl_direction});
}

int run_debounce(const TtlOptions &options, ToolContext &context) {
    return run_port_setting(options, context,
                            {"debounce", ttl_debounces(), &Card::set_ttl_debounce, &Card::ttl_debounce});
}

void add_ttl_command(CLI::App &ttl, ToolContext &context, const char *name, const char *description,
                     int (*run)(const TtlOptions &, ToolContext &), const char *target_help, const char *value_help,
                     bool value_required) {
    CLI::App *command = ttl.add_subcommand(name, description);
    // CLI11 writes the parsed text into this object later, so it must not be a local of this
    // function.
    auto options = on_run<TtlOptions>(*command, context, run);
    // Only `set` never prints: the others show what they read.
    add_card_options(*command, *options, context, !value_required);
    command->add_option("PORT", options->target, target_help)->required();
    // `get` passes no help text and so has no VALUE at all. For `dir` and `debounce` it is
    // optional, because leaving it out means show.
    if (value_help != nullptr) {
        auto *value = command->add_option("VALUE", options->value, value_help);
        if (value_required) value->required();
    }
}

}  // namespace

// The four commands differ only in the arguments given here. The last flag both makes VALUE
// required and drops the printing options, so it fits only a command that prints nothing.
void add_ttl_commands(CLI::App &app, ToolContext &context) {
    CLI::App *ttl = app.add_subcommand("ttl", "TTL ports 0 and 1: levels, direction, debounce");
    ttl->require_subcommand(1);
    add_ttl_command(*ttl, context, "get", "Read a port's levels (hex and binary) or one line's", run_get,
                    "Port 0 or 1, or PORT.LINE with a line 0..7", nullptr, false);
    add_ttl_command(*ttl, context, "set", "Write a port's byte or one line's level", run_set,
                    "Port 0 or 1, or PORT.LINE with a line 0..7", "A byte 0..255 (0x.., 0b..) or a line's 0 or 1",
                    true);
    add_ttl_command(*ttl, context, "dir", "Show or set a port's direction", run_dir, "Port 0 or 1",
                    "input or output (0, 1)", false);
    add_ttl_command(*ttl, context, "debounce", "Show or set a port's debounce time", run_debounce, "Port 0 or 1",
                    "none, 10ms, 5ms or 1ms (0, 1, 2, 3)", false);
}

}  // namespace dq76180b::tool
