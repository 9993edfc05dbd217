// SPDX-License-Identifier: MIT
// dq76180b-scope: a live chart of the analog inputs of a DQ76180B card.
#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include <optional>

#include "program_start.h"
#include "scope_program.h"
#include "stop_signals.h"

int main(int argc, char *argv[]) {
    if (!dq76180b_start::display_named("dq76180b-scope", argc, argv)) return 1;
    // The icon lives in the window library, a static archive: register it
    // by hand, or the linker would leave it out.
    Q_INIT_RESOURCE(scope);
    std::optional<dq76180b_start::DisplayCheck> display_check;
    display_check.emplace("dq76180b-scope");
    QApplication application(argc, argv);
    display_check.reset();
    QApplication::setApplicationName(QStringLiteral("dq76180b-scope"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/dq76180b-scope.png")));
    if (!scope::quit_on_stop_signals()) qWarning("dq76180b-scope: SIGTERM and SIGINT will not close the card on the way out");
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("A live chart of the analog inputs of a DQ76180B card."));
    options.addHelpOption();
    const QCommandLineOption uncalibrated(QStringLiteral("uncalibrated"),
                                          QStringLiteral("Start with the card's nominal volts, no calibration table."));
    options.addOption(uncalibrated);
    options.process(application);
    return scope::run_scope(!options.isSet(uncalibrated));
}
