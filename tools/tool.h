// SPDX-License-Identifier: MIT
// The dq76180b command as a library: main() is one call of run_tool, and
// tests run the same code in their own process.
#pragma once

#include <ostream>

namespace dq76180b::tool {

// Runs one command line. Data goes to `out`, diagnostics to `err`; a
// progress line is drawn on `err` only when it is a terminal that `out`
// does not write to (the rows and the line would run together). Returns
// the exit status: 0 success, 1 the card or the library failed, 2 usage.
int run_tool(int argc, const char *const *argv, std::ostream &out, std::ostream &err, bool err_is_terminal = false,
             bool out_is_err_terminal = false);

// The process's standard output and error.
int run_tool(int argc, const char *const *argv);

}  // namespace dq76180b::tool
