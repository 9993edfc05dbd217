// SPDX-License-Identifier: MIT
// What dq76180b-scope does around its window: starts the library, runs the
// event loop, closes the library.
#pragma once

namespace scope {

// Returns the program's exit status: the event loop's, or 1 when the
// library could not start (said on standard error and in a message box).
// `calibrated`: whether runs apply the card's calibration table at first.
int run_scope(bool calibrated = true);

}  // namespace scope
