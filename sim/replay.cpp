// SPDX-License-Identifier: MIT
#include "replay.h"

#include <dlfcn.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "replay_hdf5.h"
#include "sim_core.h"

namespace dqsim {
namespace {

constexpr unsigned kChannels = dq76180b::kAdChannels;
constexpr char kCsvFirstLine[] = "# dq76180b ad stream";
constexpr char kHdf5Signature[] = "\x89HDF\r\n\x1a\n";

std::shared_ptr<const Replay> playing;
double playing_speed = 1;
bool playing_real_time = false;
size_t next_row = 0;        // manual clock: the row of the next request
bool started = false;
uint64_t origin_ns = 0;     // real clock: the time of the first request

// "ch5" or "ch5_raw": the channel, and whether it holds codes.
bool parse_column(const std::string &name, unsigned &channel, bool &raw, std::string &why) {
    raw = name.size() > 4 && name.compare(name.size() - 4, 4, "_raw") == 0;
    const std::string digits = name.substr(2, name.size() - 2 - (raw ? 4 : 0));
    if (name.compare(0, 2, "ch") != 0 || digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        why = "column '" + name + "' is not a channel (ch0 to ch23, or ch0_raw to ch23_raw)";
        return false;
    }
    channel = static_cast<unsigned>(std::stoul(digits));
    if (channel >= kChannels) {
        why = "column '" + name + "': the card has no channel " + digits + " (its channels are 0 to 23)";
        return false;
    }
    return true;
}

bool parse_number(const std::string &text, double &value) {
    if (text.empty()) return false;
    char *end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return end != nullptr && *end == '\0' && errno == 0 && std::isfinite(value);
}

std::vector<std::string> split(const std::string &line) {
    std::vector<std::string> cells;
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        cells.push_back(line.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos) return cells;
        start = comma + 1;
    }
}

// The tool's CSV: comment lines, the column names, then the rows.
std::shared_ptr<Replay> load_csv(std::ifstream &in, std::string &why) {
    auto replay = std::make_shared<Replay>();
    std::string line;
    if (!std::getline(in, line) || line != kCsvFirstLine) {
        why = std::string("not a recording of dq76180b ad stream (its first line is not '") + kCsvFirstLine + "')";
        return nullptr;
    }
    unsigned number = 1;
    std::vector<std::string> columns;
    while (std::getline(in, line)) {
        ++number;
        if (line.rfind("# card: ", 0) == 0) {
            replay->card = static_cast<uint32_t>(std::strtoul(line.c_str() + 8, nullptr, 10));
            continue;
        }
        if (line.rfind("#", 0) == 0) continue;
        columns = split(line);
        break;
    }
    if (columns.empty() || columns[0] != "monotonic_s" || columns.size() < 2) {
        why = "line " + std::to_string(number) + ": not the column names (monotonic_s,ch0,...)";
        return nullptr;
    }
    for (size_t i = 1; i < columns.size(); ++i) {
        unsigned channel = 0;
        bool raw = false;
        if (!parse_column(columns[i], channel, raw, why)) return nullptr;
        if (i > 1 && raw != replay->codes) {
            why = "the columns mix volts and codes";
            return nullptr;
        }
        replay->codes = raw;
        replay->channels.push_back(channel);
    }
    double first = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::vector<std::string> cells = split(line);
        double time = 0;
        bool good = cells.size() == columns.size() && parse_number(cells[0], time);
        for (size_t i = 1; good && i < cells.size(); ++i) {
            double value = 0;
            good = parse_number(cells[i], value) && (!replay->codes || (value >= 0 && value <= 65535));
            replay->values.push_back(value);
        }
        if (!good) {
            why = "line " + std::to_string(number) + ": not a row of " + std::to_string(columns.size()) +
                  " numbers" + (replay->codes ? " (codes 0 to 65535)" : "");
            return nullptr;
        }
        if (replay->times.empty()) first = time;
        replay->times.push_back(time - first);
    }
    return replay;
}

}  // namespace

std::shared_ptr<const Replay> load_replay(const std::string &path, std::string &why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    char signature[sizeof kHdf5Signature - 1] = {};
    in.read(signature, sizeof signature);
    const bool hdf5 = in.gcount() == sizeof signature && std::memcmp(signature, kHdf5Signature, sizeof signature) == 0;
    in.clear();
    in.seekg(0);
    std::shared_ptr<Replay> replay = hdf5 ? load_hdf5_replay(path, why) : load_csv(in, why);
    if (replay && replay->times.empty()) why = "it holds no rows";
    if (!why.empty()) {
        why = path + ": " + why;
        return nullptr;
    }
    return replay;
}

void set_replay_locked(std::shared_ptr<const Replay> replay, double speed, bool real_time) {
    playing = std::move(replay);
    playing_speed = speed;
    playing_real_time = real_time;
    next_row = 0;
    started = false;
}

const double *replay_row_locked(uint32_t number, const Replay *&replay) {
    if (!playing || playing->card != number) return nullptr;
    replay = playing.get();
    const size_t rows = playing->times.size();
    size_t row = 0;
    if (!playing_real_time) {
        row = std::min(next_row, rows - 1);
        ++next_row;
    } else {
        const uint64_t now = clock_now();
        if (!started) origin_ns = now;
        const double recorded = static_cast<double>(now - origin_ns) * 1e-9 * playing_speed;
        // The last row at or before that time of the recording.
        size_t low = 0, high = rows;
        while (high - low > 1) {
            const size_t middle = (low + high) / 2;
            (playing->times[middle] <= recorded ? low : high) = middle;
        }
        row = low;
    }
    started = true;
    return playing->values.data() + row * playing->channels.size();
}

}  // namespace dqsim
