// SPDX-License-Identifier: MIT
// The start-up display check lends Qt's message handler and gives it back.
#include <QtTest>

#include "program_start.h"

namespace {

// Both handlers append here with their own prefix, so the list tells which of them received each
// message, and in what order.
QStringList seen;

void previous_handler(QtMsgType, const QMessageLogContext &, const QString &text) { seen << "previous: " + text; }
void later_handler(QtMsgType, const QMessageLogContext &, const QString &text) { seen << "later: " + text; }

}  // namespace

class ProgramStartTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        seen.clear();
        qInstallMessageHandler(previous_handler);
    }
    void cleanup() { qInstallMessageHandler(nullptr); }

    void the_check_passes_messages_on_and_gives_the_handler_back() {
        {
            // The inner block ends the check's life before "after" is sent, so the second line in
            // the list shows that the earlier handler is back.
            dq76180b_start::DisplayCheck check("program");
            qWarning("during");
        }
        qWarning("after");
        QCOMPARE(seen, QStringList({"previous: during", "previous: after"}));
    }

    void a_handler_installed_while_the_check_lives_stays() {
        {
            dq76180b_start::DisplayCheck check("program");
            // The check must notice that the current handler is no longer its own and leave it in
            // place.
            qInstallMessageHandler(later_handler);
        }
        qWarning("after");
        QCOMPARE(seen, QStringList({"later: after"}));
    }
};

QTEST_GUILESS_MAIN(ProgramStartTest)
#include "program_start_test.moc"
