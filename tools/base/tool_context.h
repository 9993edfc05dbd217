// SPDX-License-Identifier: MIT
// What every subcommand is given: the streams, the options each takes, and
// the action that the parsed command line chose.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace dq76180b::tool {

struct ToolContext {
    std::ostream &out;
    std::ostream &err;
    bool err_is_terminal = false;
    bool out_is_err_terminal = false;  // standard output writes to that terminal too
    bool verbose = false;
    std::function<int()> action;  // set when a subcommand is chosen
};

// Options of every command that talks to one card.
struct CardOptions {
    std::string card;  // empty: the lowest card found
    bool json = false;
    std::optional<unsigned> card_number() const;  // throws UsageError
};

void add_card_options(CLI::App &command, CardOptions &options, ToolContext &context, bool reads = true);
void add_verbose_flag(CLI::App &command, ToolContext &context);

// Makes `run` the action of `command`, with options that live as long as
// the command line does.
template <typename Options>
std::shared_ptr<Options> on_run(CLI::App &command, ToolContext &context, int (*run)(const Options &, ToolContext &)) {
    auto options = std::make_shared<Options>();
    command.callback(
        [options, &context, run] { context.action = [options, &context, run] { return run(*options, context); }; });
    return options;
}

}  // namespace dq76180b::tool
