// SPDX-License-Identifier: MIT
// --format hdf5 of `ad stream`: the sink that writes through the HDF5
// module (hdf5/hdf5_module.h), loaded only when the format is asked for.
#pragma once

#include <memory>
#include <string>

#include "record_sink.h"

namespace dq76180b::tool {

// The sink for -o `path`, rotated as `rotate` says (empty: never; a time
// such as 1h or 10min, or a size such as 100MB or 2GB). Its first file is
// created here. UsageError for a bad --rotate or a build without HDF5.
std::unique_ptr<RecordSink> make_hdf5_sink(const std::string &path, const std::string &rotate);

// For programs that run the tool in-process from the build tree (its tests):
// the module at this path in place of the one beside the tool.
void use_hdf5_module(const std::string &path);

}  // namespace dq76180b::tool
