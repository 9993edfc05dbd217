// SPDX-License-Identifier: MIT
// The families of subcommands, one file each: each adds its subcommands,
// with their options and actions, to the command line.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "tool_context.h"

namespace dq76180b::tool {

void add_list_info_commands(CLI::App &app, ToolContext &context);
// `only`, when it names one of the family's subcommands, asks for that
// one alone: a command line that names it needs no other.
void add_ad_commands(CLI::App &app, ToolContext &context, const std::string &only);
void add_ttl_commands(CLI::App &app, ToolContext &context);
void add_tc_commands(CLI::App &app, ToolContext &context);
void add_irq_commands(CLI::App &app, ToolContext &context);
void add_selftest_command(CLI::App &app, ToolContext &context);
void add_sim_commands(CLI::App &app, ToolContext &context);
void add_lock_commands(CLI::App &app, ToolContext &context);
void add_service_commands(CLI::App &app, ToolContext &context);
void add_cal_commands(CLI::App &app, ToolContext &context);

}  // namespace dq76180b::tool
