// SPDX-License-Identifier: MIT
// The dataset "samples" of the tool's HDF5 output: its format version, its
// card, and the rows of its channels (the codes where they were recorded).
#include <hdf5.h>

#include <cstdint>
#include <string>
#include <vector>

#include "replay_hdf5.h"

namespace {

constexpr int kFormatVersion = 1;
constexpr unsigned kChannels = 24;

// Closes an identifier of the library at the end of a scope.
struct Id {
    hid_t id;
    herr_t (*close)(hid_t);
    ~Id() {
        if (id >= 0) close(id);
    }
};

bool read_scalar(hid_t dataset, const char *name, hid_t type, void *value) {
    if (H5Aexists(dataset, name) <= 0) return false;
    const Id attribute{H5Aopen(dataset, name, H5P_DEFAULT), H5Aclose};
    return attribute.id >= 0 && H5Aread(attribute.id, type, value) >= 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool dq76180b_sim_read_hdf5(const char *path, dqsim::Replay &replay,
                                                                             std::string &why) {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    // A file still being written, or left so by a writer that died, opens
    // for SWMR reading.
    const Id access{H5Pcreate(H5P_FILE_ACCESS), H5Pclose};
    H5Pset_libver_bounds(access.id, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
    const Id file{H5Fopen(path, H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, access.id), H5Fclose};
    if (file.id < 0) {
        why = "not a readable HDF5 file";
        return false;
    }
    if (H5Lexists(file.id, "samples", H5P_DEFAULT) <= 0) {
        why = "no dataset 'samples': not a recording of dq76180b ad stream";
        return false;
    }
    const Id dataset{H5Dopen2(file.id, "samples", H5P_DEFAULT), H5Dclose};
    int version = 0;
    if (!read_scalar(dataset.id, "format_version", H5T_NATIVE_INT, &version)) {
        why = "no format_version: not a recording of dq76180b ad stream";
        return false;
    }
    if (version != kFormatVersion) {
        why = "format version " + std::to_string(version) + ", and this simulator replays version " +
              std::to_string(kFormatVersion);
        return false;
    }
    unsigned card = 0;
    read_scalar(dataset.id, "card", H5T_NATIVE_UINT, &card);
    replay.card = card;

    // The fields the row holds: monotonic_s, then chN (volts) or chN_raw.
    const Id type{H5Dget_type(dataset.id), H5Tclose};
    const int members = H5Tget_nmembers(type.id);
    std::vector<std::string> volts, codes;
    for (int i = 0; i < members; ++i) {
        char *name = H5Tget_member_name(type.id, static_cast<unsigned>(i));
        const std::string field = name;
        H5free_memory(name);
        if (field.rfind("ch", 0) != 0) continue;
        const bool raw = field.size() > 4 && field.compare(field.size() - 4, 4, "_raw") == 0;
        const std::string digits = field.substr(2, field.size() - 2 - (raw ? 4 : 0));
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(digits) >= kChannels) {
            why = "field '" + field + "': the card has no such channel (its channels are 0 to 23)";
            return false;
        }
        (raw ? codes : volts).push_back(field);
        if (!raw) replay.channels.push_back(static_cast<unsigned>(std::stoul(digits)));
    }
    if (replay.channels.empty()) {
        why = "no channel fields (ch0 ... ch23)";
        return false;
    }
    replay.codes = codes.size() == volts.size();
    const Id space{H5Dget_space(dataset.id), H5Sclose};
    hsize_t rows = 0;
    H5Sget_simple_extent_dims(space.id, &rows, nullptr);
    // Each field read on its own, as doubles: the time, then each channel.
    const auto read_field = [&](const std::string &field, std::vector<double> &out) {
        const Id memory{H5Tcreate(H5T_COMPOUND, sizeof(double)), H5Tclose};
        H5Tinsert(memory.id, field.c_str(), 0, H5T_NATIVE_DOUBLE);
        out.resize(rows);
        return rows == 0 || H5Dread(dataset.id, memory.id, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data()) >= 0;
    };
    std::vector<double> times;
    if (!read_field("monotonic_s", times)) {
        why = "cannot read the field monotonic_s";
        return false;
    }
    const double first = times.empty() ? 0.0 : times.front();
    for (double &time : times) time -= first;
    replay.times = times;
    replay.values.assign(rows * replay.channels.size(), 0.0);
    const std::vector<std::string> &fields = replay.codes ? codes : volts;
    std::vector<double> column;
    for (size_t c = 0; c < fields.size(); ++c) {
        if (!read_field(fields[c], column)) {
            why = "cannot read the field " + fields[c];
            return false;
        }
        for (hsize_t r = 0; r < rows; ++r) replay.values[r * fields.size() + c] = column[r];
    }
    return true;
}
