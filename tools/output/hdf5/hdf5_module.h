// SPDX-License-Identifier: MIT
// The HDF5 output is a module that the tool loads only for --format hdf5:
// the HDF5 library then costs nothing to every other command. The module
// and the tool come from one build, so the entry point speaks C++; the
// version check keeps a module of another build out.
#pragma once

#include <cstdint>
#include <string>

#include "record_sink.h"

namespace dq76180b::tool {

// The writer of the files; its calls throw nothing and say what failed in
// `error` when they return false.
class Hdf5Writer {
public:
    virtual ~Hdf5Writer() = default;
    virtual bool begin(const nlohmann::json &header, std::string &error) = 0;
    virtual bool record(const NumberRow &row, std::string &error) = 0;
    // Writes the rest and closes the file whole.
    virtual bool finish(std::string &error) = 0;
};

struct Hdf5Options {
    std::string path;             // the file, or with rotation the name the numbered files follow
    uint64_t rotate_bytes = 0;    // a new file once this many bytes of rows are in one; 0: never
    double rotate_seconds = 0;    // a new file once the rows of one span this long; 0: never
    std::string card_kind;        // "real" or "simulated"
    // Volts of a raw code in a range: the tool's own conversion, so that a
    // recording of codes holds both.
    double (*volts)(unsigned range_code, uint16_t code) = nullptr;
    // A realtime as the other outputs write it (2026-12-24T03:10:33.123456Z).
    std::string (*iso8601)(double realtime) = nullptr;
};

}  // namespace dq76180b::tool

extern "C" {
// The build's version; the tool loads no module of another.
const char *dq76180b_hdf5_module_version();
// A writer with its (first) file created, which the caller owns; null with
// `error` set when the file cannot be made. Throws nothing.
dq76180b::tool::Hdf5Writer *dq76180b_hdf5_open(const dq76180b::tool::Hdf5Options &options, std::string &error);
}
