// SPDX-License-Identifier: MIT
#include "tool.h"

// Hands the arguments to run_tool, whose result becomes the exit status.
int main(int argc, char **argv) { return dq76180b::tool::run_tool(argc, argv); }
