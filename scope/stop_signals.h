// SPDX-License-Identifier: MIT
// SIGTERM and SIGINT end the scope's event loop as closing its window does,
// so that the library is closed on the way out: through the service the
// session ends at once and its interrupts go off.
#pragma once

namespace scope {

// Call once, with the application made. False when the pipe or the
// handlers could not be set up (the signals then keep their defaults).
bool quit_on_stop_signals();

}  // namespace scope
