// SPDX-License-Identifier: MIT
// `dq76180b sim` reaches the simulator behind dq76180bd through a module
// that the tool loads only for `sim`: gRPC then costs nothing to every
// other command. The module and the tool come from one build, so the entry
// point speaks C++; the version check keeps a module of another build out.
#pragma once

#include <cstdint>
#include <string>

namespace dq76180b::tool {

struct SimControl {
    enum Kind { kFire, kSignal, kTtlInputs, kSettings, kAdError } kind = kFire;
    uint32_t card = 0;
    uint32_t number = 0;  // the source, channel or port
    int waveform = 0;     // 0 dc, 1 sine, 2 ramp
    double amplitude = 0, offset = 0, frequency = 0, phase = 0;
    double gain = 1, noise = 0;  // an input's error, with `offset`
    uint32_t levels = 0;
    std::string settings;
};

// What became of it: `reached` false when the service could not be asked
// (not there, or not on the simulator), else the simulator's errno (0 when
// done); `message` says why in one line.
struct SimOutcome {
    bool reached = false;
    int error_number = 0;
    std::string message;
};

}  // namespace dq76180b::tool

extern "C" {
// The build's version; the tool loads no module of another.
const char *dq76180b_sim_module_version();
// Sends one control to the service at `target` ("unix:PATH"). Throws nothing.
dq76180b::tool::SimOutcome dq76180b_sim_module_control(const char *target, const dq76180b::tool::SimControl &control);
}
