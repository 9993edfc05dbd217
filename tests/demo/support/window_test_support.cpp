// SPDX-License-Identifier: MIT
#include "window_test_support.h"

#include <QAbstractEventDispatcher>
#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>

#include <dlfcn.h>

#include <chrono>

namespace demotest {
namespace {

int closes = 0;
QStringList warning_lines;
QMutex warning_lines_mutex;
// Null until install() has run, so it serves as the installed flag as well as the handler that
// messages are passed on to.
QtMessageHandler default_handler = nullptr;

void keep_message(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (type == QtWarningMsg) {
        QMutexLocker hold(&warning_lines_mutex);
        warning_lines.append(text);
    }
    // The lock ended with the block above, so the next handler runs without it.
    default_handler(type, context, text);
}

}  // namespace

int close_calls() { return closes; }
void reset_close_calls() { closes = 0; }

void WarningLog::install() {
    // A second installation would get keep_message back as the previous handler and make it call
    // itself without end, hence the test for null.
    if (default_handler == nullptr) default_handler = qInstallMessageHandler(keep_message);
}
QStringList &WarningLog::lines() { return warning_lines; }
QStringList WarningLog::snapshot() {
    QMutexLocker hold(&warning_lines_mutex);
    // The copy is made while the lock is held, so lines added later do not change the caller's
    // list.
    return warning_lines;
}
void WarningLog::clear() {
    QMutexLocker hold(&warning_lines_mutex);
    warning_lines.clear();
}

QList<int> timer_periods(QObject *object) {
    QList<int> periods;
    // This is the dispatcher of the calling thread, so ask from the thread the object lives in.
    const QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // The integer-based timer API is on its way out from 6.8 on.
    for (const QAbstractEventDispatcher::TimerInfoV2 &timer : dispatcher->timersForObject(object))
        periods.append(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(timer.interval).count()));
#else
    for (const QAbstractEventDispatcher::TimerInfo &timer : dispatcher->registeredTimers(object))
        periods.append(timer.interval);
#endif
    return periods;
}

dqsim::Setup setup_with_cards(const QList<int> &numbers) {
    std::vector<uint32_t> cards;
    for (int number : numbers) cards.push_back(static_cast<uint32_t>(number));
    return dqsim::cards(cards);
}

dqsim::Setup setup_without_node() {
    dqsim::Setup setup;
    setup.device_node = false;
    return setup;
}

std::vector<dqsim::Request> requests_of(unsigned long command) {
    std::vector<dqsim::Request> found;
    for (const dqsim::Request &request : dqsim::requests())
        if (request.command == command) found.push_back(request);
    return found;
}

}  // namespace demotest

// The program's windows call this definition, which counts each call and
// passes it on to the library's.
extern "C" int DQ76180B_close(void) {
    // Counted before the call is passed on, so a close that fails counts too.
    ++demotest::closes;
    using Close = int (*)(void);
    // RTLD_NEXT finds the next definition after this one in the search order, where a plain call
    // by name would come back here. The static keeps the result, so the lookup runs once.
    static const Close library_close = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "DQ76180B_close"));
    return library_close();
}
