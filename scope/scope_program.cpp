// SPDX-License-Identifier: MIT
#include "scope_program.h"

#include <QApplication>
#include <QMessageBox>

#include "card.h"
#include "program_start.h"
#include "scope_window.h"

namespace scope {
namespace {

// The program ends either way: a failed close leaves nothing to do.
void close_on_the_way_out() { dq76180b::attempt(dq76180b::close_library); }

}  // namespace

// Starts the library, shows the window, then closes the library on both the failure path and the
// normal one.
int run_scope(bool calibrated) {
    if (const auto failure = dq76180b::attempt(dq76180b::start_library)) {
        const QString reason =
            dq76180b_start::start_failure_text("dq76180b-scope", failure->result(), failure->error_number());
        qWarning("%s", qPrintable(reason));
        QMessageBox::critical(nullptr, QStringLiteral("DQ76180B scope"), reason);
        close_on_the_way_out();
        return 1;
    }
    // The inner scope destroys the window before the library closes: its destructor still stops
    // recording and acquisition. The result is declared outside so that it outlives the window.
    int result = 0;
    {
        ScopeWindow window;
        window.set_calibrated(calibrated);
        window.resize(1100, 700);
        window.show();
        result = QApplication::exec();
    }
    close_on_the_way_out();
    return result;
}

}  // namespace scope
