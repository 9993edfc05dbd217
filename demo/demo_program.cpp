// SPDX-License-Identifier: MIT
#include "demo_program.h"

#include <QApplication>

#include "dq76180bdemo.h"

// Keeps the window alive past the event loop, so its start-failure flag can override the loop's
// result.
int run_main_window() {
    dq76180bdemo window;
    window.show();
    const int result = QApplication::exec();
    return window.start_failed() ? 1 : result;
}
