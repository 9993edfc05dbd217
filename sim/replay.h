// SPDX-License-Identifier: MIT
// Replay of a recording of `dq76180b ad stream`: its rows become what one
// card's continuous sampling reports on the recorded channels. On the manual
// clock each sampling-results request takes the next row, so a program that
// reads once a row gets the recording code for code; on the real clock the
// row is the one of the time since the first request, at the recorded speed
// or `speed` times it. After the last row the last one stays.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dqsim {

struct Replay {
    uint32_t card = 0;
    std::vector<unsigned> channels;  // as recorded, each 0..23
    bool codes = false;              // the values are 16-bit codes, else volts
    std::vector<double> times;       // seconds from the first row
    std::vector<double> values;      // row by row, one per channel
};

// The recording at `path`: a CSV or an HDF5 file of `ad stream` (the HDF5
// one of format version 1). Null with `why` set when it cannot be replayed.
// Allocates; only for the settings.
std::shared_ptr<const Replay> load_replay(const std::string &path, std::string &why);

// What replays from now on (null: nothing), with the clock it runs on.
void set_replay_locked(std::shared_ptr<const Replay> replay, double speed, bool real_time);

// The row a sampling-results request of card `number` gets now, and the
// replay it is of; null when no replay feeds the card.
const double *replay_row_locked(uint32_t number, const Replay *&replay);

}  // namespace dqsim
