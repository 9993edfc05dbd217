// SPDX-License-Identifier: MIT
// The entry points of the HDF5 module (hdf5_module.h): the tool's rows into
// the shared recording (common/hdf5).
#include "hdf5_module.h"

#include <exception>
#include <memory>

#include "hdf5_recording.h"

// Keeps the entry points visible to the tool's symbol lookup even when the module is built with
// hidden visibility as the default.
#define DQ76180B_MODULE_EXPORT __attribute__((visibility("default")))

namespace dq76180b::tool {
namespace {

// Each call's failure comes back as its message: nothing leaves the module
// as an exception.
template <typename Step>
bool caught(std::string &error, Step step) {
    // `error` is written only on failure, so after a success it keeps whatever it held before.
    try {
        step();
        return true;
    } catch (const std::exception &e) {
        error = e.what();
        return false;
    }
}

// Adapts a Recording, which reports failure by throwing, to the bool and message of Hdf5Writer. It
// owns the recording, which is destroyed with the writer.
class Hdf5Sink final : public Hdf5Writer {
public:
    explicit Hdf5Sink(std::unique_ptr<hdf5::Recording> recording) : recording_(std::move(recording)) {}
    bool begin(const nlohmann::json &header, std::string &error) override {
        return caught(error, [&] { recording_->start(header); });
    }
    bool record(const NumberRow &row, std::string &error) override {
        return caught(error, [&] {
            // The values go as a pointer and a count into the row's own storage, which stays with
            // the caller.
            recording_->append(row.sample, row.monotonic, row.realtime, row.values.data(), row.values.size());
        });
    }
    bool finish(std::string &error) override {
        return caught(error, [&] { recording_->end(); });
    }

private:
    std::unique_ptr<hdf5::Recording> recording_;
};

}  // namespace
}  // namespace dq76180b::tool

extern "C" DQ76180B_MODULE_EXPORT const char *dq76180b_hdf5_module_version() {
    return DQ76180B_HDF5_MODULE_VERSION;
}

extern "C" DQ76180B_MODULE_EXPORT dq76180b::tool::Hdf5Writer *dq76180b_hdf5_open(
    const dq76180b::tool::Hdf5Options &options, std::string &error) {
    // Stays null unless both the open and the construction succeed, because the assignment is the
    // last step. That is why the result of caught() is not needed.
    dq76180b::tool::Hdf5Writer *writer = nullptr;
    dq76180b::tool::caught(error, [&] {
        dq76180b::hdf5::RecordingOptions recording;
        recording.path = options.path;
        recording.rotate_bytes = options.rotate_bytes;
        recording.rotate_seconds = options.rotate_seconds;
        recording.card_kind = options.card_kind;
        // The same constant that dq76180b_hdf5_module_version() returns, so the recording is given
        // the version the tool can check.
        recording.version = DQ76180B_HDF5_MODULE_VERSION;
        recording.volts = options.volts;
        recording.iso8601 = options.iso8601;
        writer = new dq76180b::tool::Hdf5Sink(dq76180b::hdf5::Recording::open(recording));
    });
    return writer;
}
