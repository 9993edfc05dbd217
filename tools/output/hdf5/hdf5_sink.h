// SPDX-License-Identifier: MIT
// A stream's rows in an HDF5 file that can be read while it is written:
// one chunked dataset "samples" of one compound row per sample (sample,
// monotonic_s, realtime_s, the channels in volts and, for --raw, their
// codes), with the run's settings as its attributes. The file is in SWMR
// mode from the first row on, and the rows are flushed at least once a
// second: a writer killed outright leaves a file that holds every row up to
// the last flush. With rotation, each file is closed whole before the next.
#pragma once

#include <hdf5.h>

#include <memory>
#include <string>
#include <vector>

#include "hdf5_module.h"

namespace dq76180b::tool {

class Hdf5Sink final : public Hdf5Writer {
public:
    // The sink with its first file created; null with `error` set.
    static std::unique_ptr<Hdf5Sink> open(const Hdf5Options &options, const std::string &version, std::string &error);
    ~Hdf5Sink() override;
    Hdf5Sink(const Hdf5Sink &) = delete;
    Hdf5Sink &operator=(const Hdf5Sink &) = delete;

    bool begin(const nlohmann::json &header, std::string &error) override;
    bool record(const NumberRow &row, std::string &error) override;
    bool finish(std::string &error) override;

private:
    void start(const nlohmann::json &header);
    void append(const NumberRow &row);
    void end();
    Hdf5Sink(const Hdf5Options &options, std::string version);
    // Where each value of a row goes in the compound row.
    struct Field {
        size_t value;           // index in NumberRow::values
        size_t volts_at;        // offset of the volts
        size_t code_at;         // offset of the code; SIZE_MAX: none
        unsigned range_code;
    };
    std::string file_name(unsigned sequence) const;
    void create_file();
    void start_dataset(double start_monotonic, double start_realtime);
    void write_rows();
    void close_file();
    [[noreturn]] void fail(const std::string &what, const std::string &reason);
    void check_room();
    [[noreturn]] void stop_full(const std::string &reason);

    Hdf5Options options_;
    std::string version_;
    nlohmann::json header_;
    unsigned sequence_ = 0;  // of the open file, from 1
    std::string name_;       // of the open file
    hid_t file_ = H5I_INVALID_HID, dataset_ = H5I_INVALID_HID, type_ = H5I_INVALID_HID;
    size_t row_bytes_ = 0;
    size_t chunk_rows_ = 0;
    std::vector<Field> fields_;
    struct Extra {
        size_t value;  // index in NumberRow::values
        size_t at;     // offset of the whole number
    };
    std::vector<Extra> extras_;
    std::vector<unsigned char> rows_;  // the rows not yet written, capacity kept
    size_t buffered_ = 0;
    double oldest_ = 0;        // monotonic time of the first buffered row
    double file_start_ = 0;    // monotonic time of the open file's first row
    hsize_t written_ = 0;      // rows in the open file
    double interval_ = 0;
    bool started_ = false;     // the open file has its dataset
    bool broken_ = false;      // a write failed: the library is not called again
};

}  // namespace dq76180b::tool
