// SPDX-License-Identifier: MIT
// HDF5 recordings are read by a module of their own (replay_hdf5/), loaded
// only for one: the simulator is preloaded into every simulated program,
// which then never carries the HDF5 library.
#pragma once

#include <memory>
#include <string>

#include "replay.h"

namespace dqsim {

std::shared_ptr<Replay> load_hdf5_replay(const std::string &path, std::string &why);

}  // namespace dqsim

extern "C" {
// The module's entry point: fills `replay` from the file, or says why not.
bool dq76180b_sim_read_hdf5(const char *path, dqsim::Replay &replay, std::string &why);
}
