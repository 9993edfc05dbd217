// SPDX-License-Identifier: MIT
#include "card_signals.h"

#include "sim_core.h"

namespace dqtest {

namespace {

// The card argument is ignored, so signals from every card land in one list and one pair of
// counters, and any card's power-up clears both.
class Recorder : public dqsim::DeviceModel {
public:
    void power_up(dqsim::SimCard &) override {
        changes.clear();
        ends[0] = ends[1] = 0;
    }
    void port0_lines_changed(dqsim::SimCard &, uint8_t before, uint8_t after) override {
        changes.emplace_back(before, after);
    }
    void timer_counter_event(dqsim::SimCard &, unsigned channel) override { ++ends[channel % 2]; }

    std::vector<card_signals::Change> changes;
    unsigned ends[2] = {};
};

Recorder &recorder = dqsim::register_model<Recorder>();

}  // namespace

std::vector<card_signals::Change> card_signals::take_changes() {
    dqsim::SimLock lock;
    std::vector<Change> taken;
    // Swapping with an empty vector hands over the changes and leaves the recorder empty, so the
    // next call returns only newer ones.
    taken.swap(recorder.changes);
    return taken;
}

unsigned card_signals::events(unsigned channel) {
    dqsim::SimLock lock;
    return recorder.ends[channel % 2];
}

void register_idle_models(unsigned count) {
    // Static, so the one object shared by all `count` registrations outlives this call.
    static dqsim::DeviceModel idle;
    for (unsigned i = 0; i < count; ++i) dqsim::ModelRegistration{idle};
}

}  // namespace dqtest
