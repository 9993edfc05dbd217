// SPDX-License-Identifier: MIT
// The entry points of the HDF5 module (hdf5_module.h).
#include "hdf5_module.h"

#include <exception>

#include "hdf5_sink.h"

#define DQ76180B_MODULE_EXPORT __attribute__((visibility("default")))

extern "C" DQ76180B_MODULE_EXPORT const char *dq76180b_hdf5_module_version() {
    return DQ76180B_HDF5_MODULE_VERSION;
}

extern "C" DQ76180B_MODULE_EXPORT dq76180b::tool::Hdf5Writer *dq76180b_hdf5_open(
    const dq76180b::tool::Hdf5Options &options, std::string &error) {
    try {
        return dq76180b::tool::Hdf5Sink::open(options, DQ76180B_HDF5_MODULE_VERSION, error).release();
    } catch (const std::exception &e) {
        // Exceptions stay on this side of the module's edge.
        error = e.what();
        return nullptr;
    }
}
