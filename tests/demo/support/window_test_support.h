// SPDX-License-Identifier: MIT
// Shared by the demo's window tests: what the windows said, how often they
// closed the library, and simulator set-ups.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

#include "dqsim.h"

namespace demotest {

// The windows' calls of DQ76180B_close since the last reset_close_calls().
int close_calls();
void reset_close_calls();

// Every warning line (the windows' diagnostic output) from install() on.
// Lines may come from any thread (interrupt callbacks write theirs on the
// library's service threads): lines() is for tests whose windows log only
// on the GUI thread; snapshot() and clear() are safe alongside other threads.
class WarningLog {
public:
    static void install();
    static QStringList &lines();
    static QStringList snapshot();
    static void clear();
};

// The periods in milliseconds of the timers that the object has started and
// not killed, in no particular order.
QList<int> timer_periods(QObject *object);

// Cards with these numbers at enumeration indexes 0, 1, ...
dqsim::Setup setup_with_cards(const QList<int> &numbers);
dqsim::Setup setup_without_node();

// The logged requests of one command, oldest first.
std::vector<dqsim::Request> requests_of(unsigned long command);

}  // namespace demotest
