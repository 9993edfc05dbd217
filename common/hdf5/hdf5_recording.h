// SPDX-License-Identifier: MIT
// A recording's rows in an HDF5 file that can be read while it is written:
// one chunked dataset "samples" of one compound row per sample (sample,
// monotonic_s, realtime_s, the channels in volts and, with raw codes, the
// codes), with the run's settings as its attributes. The file is in SWMR
// mode from the first row on, and the rows are flushed at least once a
// second: a writer killed outright leaves a file that holds every row up to
// the last flush. With rotation, each file is closed whole before the next.
// The tool's --format hdf5 and the scope's recorder both write through it.
#pragma once

#include <hdf5.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dq76180b::hdf5 {

struct RecordingOptions {
    std::string path;             // the file, or with rotation the name the numbered files follow
    uint64_t rotate_bytes = 0;    // a new file once this many bytes of rows are in one; 0: never
    double rotate_seconds = 0;    // a new file once the rows of one span this long; 0: never
    std::string card_kind;        // "real" or "simulated"
    std::string version;          // the project's version, in the file
    // Volts of a raw code in a range, so that a recording of codes holds
    // both; without it the rows hold volts only.
    double (*volts)(unsigned range_code, uint16_t code) = nullptr;
    // A realtime as the other outputs write it (2026-12-24T03:10:33.123456Z).
    std::string (*iso8601)(double realtime) = nullptr;
};

// Its calls throw std::runtime_error with the file's name and the reason;
// after a failure the file is not touched again.
class Recording {
public:
    // The recording with its (first) file created.
    static std::unique_ptr<Recording> open(const RecordingOptions &options);
    ~Recording();
    Recording(const Recording &) = delete;
    Recording &operator=(const Recording &) = delete;

    // The run's header, as `ad stream` writes it: command, card, mode,
    // interval_s, raw, channels [{channel, range, range_code, calibration}],
    // calibration, start {monotonic, realtime}; columns beyond the channels
    // (a capture's number, its trigger mark) go after them as whole numbers.
    void start(const nlohmann::json &header);
    // One row: the channels' volts, or their codes with raw.
    void append(uint64_t sample, double monotonic, double realtime, const double *values, size_t count);
    // Writes the rest and closes the file whole.
    void end();

private:
    explicit Recording(const RecordingOptions &options);
    // Where each value of a row goes in the compound row.
    struct Field {
        size_t value;           // index in the row's values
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

    RecordingOptions options_;
    nlohmann::json header_;
    unsigned sequence_ = 0;  // of the open file, from 1
    std::string name_;       // of the open file
    hid_t file_ = H5I_INVALID_HID, dataset_ = H5I_INVALID_HID, type_ = H5I_INVALID_HID;
    size_t row_bytes_ = 0;
    size_t chunk_rows_ = 0;
    std::vector<Field> fields_;
    struct Extra {
        size_t value;  // index in the row's values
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

}  // namespace dq76180b::hdf5
