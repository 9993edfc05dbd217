// SPDX-License-Identifier: MIT
// What the program does around its main window: the event loop and the exit
// status.
#pragma once

// Shows the main window and runs the event loop until it has closed. Returns
// the program's exit status: the event loop's, or 1 when the library could
// not start.
int run_main_window();
