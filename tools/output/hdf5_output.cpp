// SPDX-License-Identifier: MIT
#include "hdf5_output.h"

#include "errors.h"
#include "values.h"

#ifdef DQ76180B_WITH_HDF5
#include <dlfcn.h>


#include "card_names.h"
#include "clock.h"
#include "file_sinks.h"
#include "hdf5_module.h"
#include "tool_module.h"
#endif

namespace dq76180b::tool {
namespace {

// 100MB, 2GB, 512KB (powers of 1000, as disks are sold), or plain bytes
// with B; 0 when `text` names no size.
uint64_t parse_size(const std::string &text) {
    // The suffixes are tried in this order, and "B" has to stay last because the other three end
    // in it too. Matching is case-sensitive.
    static const struct {
        const char *suffix;
        uint64_t factor;
    } kUnits[] = {{"KB", 1000}, {"MB", 1000 * 1000}, {"GB", 1000 * 1000 * 1000}, {"B", 1}};
    for (const auto &unit : kUnits) {
        const std::string suffix = unit.suffix;
        // The number before the suffix must have at least one character, so a bare "B" matches
        // nothing and gives 0, which sends the caller on to read a time.
        if (text.size() <= suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        // For "100MB" the number is "100" and the result 100 * 1000000 bytes. The lower bound is
        // 4096 bytes rounded up to whole units, (4096 + 999) / 1000 = 5 for KB and 1 for MB; the
        // upper bound keeps the product within 64 bits.
        const std::string number = text.substr(0, text.size() - suffix.size());
        // A file holds at least a header and a chunk of rows.
        return parse_unsigned(number, "--rotate", (4096 + unit.factor - 1) / unit.factor, UINT64_MAX / unit.factor) *
               unit.factor;
    }
    return 0;
}

#ifdef DQ76180B_WITH_HDF5
constexpr ToolModule kModule = {"hdf5", "HDF5 output", "dq76180b_hdf5_module_version", "dq76180b_hdf5_open",
                                DQ76180B_HDF5_MODULE_VERSION};

LoadedModule module(kModule, {DQ76180B_HDF5_INSTALLED_PATH, DQ76180B_HDF5_BUILD_PATH});

// The simulator, when the tool runs on it, is in the process (preloaded or
// linked in).
std::string card_kind() { return dlsym(RTLD_DEFAULT, "dq76180b_sim_now") != nullptr ? "simulated" : "real"; }

// These two are plain functions so that their addresses fit in Hdf5Options, through which the
// module gets the tool's own conversions.
double volts_of(unsigned range_code, uint16_t code) { return ad_volts(range_code, code); }
std::string iso8601_of(double realtime) { return iso8601_utc(realtime); }

// The writer's failures as the other file sinks' (the tool exits 1 with the
// reason).
class Hdf5OutputSink final : public RecordSink {
public:
    explicit Hdf5OutputSink(std::unique_ptr<Hdf5Writer> writer) : writer_(std::move(writer)) {}
    void begin(const nlohmann::json &header) override {
        // The order of the columns fixes each value's index in NumberRow::values for the rest of
        // the run, so begin() must come before the first JSON row.
        columns_ = header.value("columns", std::vector<std::string>{});
        whole_ = header.value("raw", false);
        check(writer_->begin(header, error_));
    }
    void record(const nlohmann::json &row) override {
        NumberRow numbers;
        numbers.sample = row.value("sample", uint64_t{0});
        numbers.monotonic = row.value("monotonic", 0.0);
        numbers.realtime = row.value("realtime", 0.0);
        numbers.whole = whole_;
        for (const std::string &column : columns_) {
            const auto value = row.find(column);
            // A column that is absent or not a number still takes its place as 0.0, or the later
            // ones would shift: columns a, b, c and a row without b give {a, 0.0, c}.
            numbers.values.push_back(value != row.end() && value->is_number() ? value->get<double>() : 0.0);
        }
        record_numbers(numbers);
    }
    bool record_numbers(const NumberRow &row) override {
        // A failure leaves as check()'s exception, so the return value is true whenever there is
        // one.
        check(writer_->record(row, error_));
        return true;
    }
    bool finish(const nlohmann::json &, std::chrono::milliseconds) override {
        // The time bound is not passed on: finishing the file takes as long as the writer needs.
        check(writer_->finish(error_));
        return true;
    }

private:
    void check(bool done) const {
        // Each writer call is an argument of check(), so it has already run and filled error_ when
        // the message is read here.
        if (!done) throw OutputError(error_, false);
    }
    std::unique_ptr<Hdf5Writer> writer_;
    std::vector<std::string> columns_;
    bool whole_ = false;
    std::string error_;
};
#endif

}  // namespace

std::unique_ptr<RecordSink> make_hdf5_sink(const std::string &path, const std::string &rotate) {
    // Checked also where the build has no HDF5: the usage error comes first.
    [[maybe_unused]] uint64_t rotate_bytes = 0;
    [[maybe_unused]] double rotate_seconds = 0;
    if (!rotate.empty()) {
        // A size is tried first and a time only when that gives 0: "2GB" sets 2000000000 bytes and
        // leaves the seconds at 0, "10min" goes to parse_seconds(). Both stay 0 when no rotation
        // is asked for.
        rotate_bytes = parse_size(rotate);
        if (rotate_bytes == 0) rotate_seconds = parse_seconds(rotate, "--rotate", false);
    }
    if (path.empty() || path == "-")
        throw UsageError("--format hdf5: give the file with -o FILE (an HDF5 file cannot go to a pipe)");
#ifdef DQ76180B_WITH_HDF5
    Hdf5Options options;
    options.path = path;
    options.rotate_bytes = rotate_bytes;
    options.rotate_seconds = rotate_seconds;
    options.card_kind = card_kind();
    options.volts = volts_of;
    options.iso8601 = iso8601_of;
    // The cast takes its type from the declared prototype, so it follows any change there.
    // decltype does not evaluate its operand, so the tool needs no link to the module.
    const auto open = reinterpret_cast<decltype(&dq76180b_hdf5_open)>(module.entry());
    std::string error;
    std::unique_ptr<Hdf5Writer> writer(open(options, error));
    if (!writer) throw CardError(error);
    return std::make_unique<Hdf5OutputSink>(std::move(writer));
#else
    throw UsageError("--format hdf5: this build of dq76180b has no HDF5 output (it was built without libhdf5-dev)");
#endif
}

void use_hdf5_module([[maybe_unused]] const std::string &path) {
#ifdef DQ76180B_WITH_HDF5
    // A build without HDF5 accepts the call and does nothing, so callers need no #ifdef of their
    // own.
    module.choose(path);
#endif
}

}  // namespace dq76180b::tool
