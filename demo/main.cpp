// SPDX-License-Identifier: MIT
// dq76180bdemo: exercises lib76180B on one selected card.
#include <QApplication>

#include <optional>

#include "demo_program.h"
#include "program_start.h"

int main(int argc, char *argv[]) {
    if (!dq76180b_start::display_named("dq76180bdemo", argc, argv)) return 1;
    // The icons live in the window library, a static archive: register them
    // by hand, or the linker would leave them out.
    Q_INIT_RESOURCE(res);
    int result = 0;
    {
        std::optional<dq76180b_start::DisplayCheck> display_check;
        display_check.emplace("dq76180bdemo");
        QApplication application(argc, argv);
        display_check.reset();
        result = run_main_window();
    }
    Q_CLEANUP_RESOURCE(res);
    return result;
}
