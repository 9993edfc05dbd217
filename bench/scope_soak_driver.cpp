// SPDX-License-Identifier: MIT
// Preloaded into dq76180b-scope by bench/soak.sh: once the window is up,
// ticks every channel, picks the rate SCOPE_SOAK_RATE (reads per second, if
// set) and presses Run, so that a soak measures the scope as a user would
// leave it running. It only touches the window's own widgets, by name.
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

template <typename T>
T *find_widget(const char *name) {
    for (QWidget *window : QApplication::topLevelWidgets())
        if (T *found = window->findChild<T *>(QString::fromLatin1(name))) return found;
    return nullptr;
}

// Polls for the window, at most a minute: run_scope shows it after the
// library has started, once the event loop runs.
void start_when_shown(int attempts_left) {
    auto *table = find_widget<QTableWidget>("channel_table");
    auto *rate = find_widget<QComboBox>("rate_combo");
    auto *run = find_widget<QPushButton>("run_button");
    if (table == nullptr || rate == nullptr || run == nullptr) {
        if (attempts_left > 0)
            QTimer::singleShot(100, qApp, [attempts_left] { start_when_shown(attempts_left - 1); });
        else
            std::fprintf(stderr, "scope soak driver: no scope window FAILED\n");
        return;
    }
    for (int row = 0; row < table->rowCount(); ++row) table->item(row, 0)->setCheckState(Qt::Checked);
    if (const char *wanted = std::getenv("SCOPE_SOAK_RATE")) {
        const int index = rate->findData(std::atof(wanted));
        if (index < 0) {
            std::fprintf(stderr, "scope soak driver: no rate %s FAILED\n", wanted);
            return;
        }
        rate->setCurrentIndex(index);
    }
    run->setChecked(true);
    std::fprintf(stderr, "scope soak driver: %d channels at %s /s running\n", table->rowCount(),
                 qPrintable(rate->currentData().toString()));
}

void start_driver() {
    QTimer::singleShot(0, qApp, [] { start_when_shown(600); });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start_driver)
