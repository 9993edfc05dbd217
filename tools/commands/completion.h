// SPDX-License-Identifier: MIT
// What the command line itself can tell: the words that may come next (for
// bash completion) and the subcommands as man page sections. Both walk the
// parser's own tree, so they never fall behind the options.
#pragma once

#include <CLI/CLI.hpp>

#include "tool_context.h"

namespace dq76180b::tool {

// Hidden `__complete -- WORD...`: the candidates for the last word, one a
// line; "__files__" asks the shell for file names.
// Hidden `__man`: roff sections of every subcommand, for help2man.
void add_introspection_commands(CLI::App &app, ToolContext &context);

}  // namespace dq76180b::tool
