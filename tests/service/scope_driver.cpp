// SPDX-License-Identifier: MIT
// Preloaded into dq76180b-scope by the service's tests: once the window is
// up, ticks channel 0 and presses Run, so that the scope samples through
// the service as a user would have it.
#include <QApplication>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>

namespace {

template <typename T>
T *find_widget(const char *name) {
    for (QWidget *window : QApplication::topLevelWidgets())
        if (T *found = window->findChild<T *>(QString::fromLatin1(name))) return found;
    return nullptr;
}

// Polls for the window, at most a minute.
void start_when_shown(int attempts_left) {
    auto *table = find_widget<QTableWidget>("channel_table");
    auto *run = find_widget<QPushButton>("run_button");
    if (table == nullptr || run == nullptr || table->rowCount() == 0) {
        if (attempts_left > 0)
            QTimer::singleShot(100, qApp, [attempts_left] { start_when_shown(attempts_left - 1); });
        else
            std::fprintf(stderr, "scope driver: no scope window\n");
        return;
    }
    table->item(0, 0)->setCheckState(Qt::Checked);
    run->setChecked(true);
    std::fprintf(stderr, "scope driver: running\n");
}

void start_driver() {
    QTimer::singleShot(0, qApp, [] { start_when_shown(600); });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start_driver)
