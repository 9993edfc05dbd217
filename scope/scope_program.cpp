// SPDX-License-Identifier: MIT
#include "scope_program.h"

#include <QApplication>
#include <QMessageBox>

#include <cerrno>

#include "DQ76180B.h"
#include "program_start.h"
#include "scope_window.h"

namespace scope {

// Wraps the window's lifetime between DQ76180B_initial() and DQ76180B_close(), which is also
// called after a failed start.
int run_scope() {
    const int started = DQ76180B_initial();
    const int open_error = errno;  // why the device node could not be opened
    if (started != 0) {
        const QString reason = dq76180b_start::start_failure_text("dq76180b-scope", started, open_error);
        qWarning("%s", qPrintable(reason));
        QMessageBox::critical(nullptr, QStringLiteral("DQ76180B scope"), reason);
        DQ76180B_close();
        return 1;
    }
    int result = 0;
    {
        // The inner block destroys the window before the library closes, because its destructor
        // may still have to stop the card's sampling.
        ScopeWindow window;
        window.resize(1100, 700);
        window.show();
        result = QApplication::exec();
    }
    DQ76180B_close();
    return result;
}

}  // namespace scope
