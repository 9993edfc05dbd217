// SPDX-License-Identifier: MIT
// What the project's Qt programs share at start-up: a clear word when there
// is no display to open windows on, and when the library cannot start.
#pragma once

#include <QString>

namespace dq76180b_start {

// Qt ends a program whose display it cannot open with a fatal message that
// advises reinstalling it. Call this first thing in main: it returns false
// after saying, on standard error, that there is no display and how to get
// one, when none is named. While a DisplayCheck lives (around the
// construction of the application object), a display that Qt cannot open
// ends the program the same way, with status 1.
bool display_named(const char *program, int argc, char *argv[]);

class DisplayCheck {
public:
    explicit DisplayCheck(const char *program);
    ~DisplayCheck();
    DisplayCheck(const DisplayCheck &) = delete;
    DisplayCheck &operator=(const DisplayCheck &) = delete;
};

// Why the library could not start and what to do, in one line: the result
// of DQ76180B_initial and the errno it left.
QString start_failure_text(const char *program, int result, int open_error);

}  // namespace dq76180b_start
