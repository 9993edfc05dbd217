// SPDX-License-Identifier: MIT
// Records the signals between parts of the simulated card (port 0 line
// changes, ends of a timer/counter count) for tests of the card models.
// Including it registers one recorder in the test program.
#pragma once

#include <utility>
#include <vector>

#include "sim_core.h"

namespace dqtest {

class CardSignals : public dqsim::DeviceModel {
public:
    using Change = std::pair<uint8_t, uint8_t>;  // port 0 levels before, after

    void power_up(dqsim::SimCard &) override { clear_locked(); }
    void port0_lines_changed(dqsim::SimCard &, uint8_t before, uint8_t after) override {
        changes_.emplace_back(before, after);
    }
    void timer_counter_event(dqsim::SimCard &, unsigned channel) override { ++events_[channel % 2]; }

    std::vector<Change> take_changes() {
        dqsim::SimLock lock;
        std::vector<Change> taken;
        taken.swap(changes_);
        return taken;
    }
    unsigned events(unsigned channel) {
        dqsim::SimLock lock;
        return events_[channel % 2];
    }

private:
    void clear_locked() {
        changes_.clear();
        events_[0] = events_[1] = 0;
    }
    std::vector<Change> changes_;
    unsigned events_[2] = {};
};

inline CardSignals card_signals;
inline dqsim::ModelRegistration card_signals_registration{card_signals};

}  // namespace dqtest
