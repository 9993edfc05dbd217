// SPDX-License-Identifier: MIT
#include "replay_hdf5.h"

#include <dlfcn.h>

#include <string>

namespace dqsim {
namespace {

// Beside the simulator: the installed module (<libdir>/dq76180b/), then the
// build tree's.
constexpr const char *kPlaces[] = {"dq76180b/dq76180b-sim-hdf5.so", "replay_hdf5/dq76180b-sim-hdf5.so"};

}  // namespace

std::shared_ptr<Replay> load_hdf5_replay(const std::string &path, std::string &why) {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void *>(&load_hdf5_replay), &self) == 0 || self.dli_fname == nullptr) {
        why = "cannot tell where the simulator is, to load its HDF5 reader";
        return nullptr;
    }
    const std::string library = self.dli_fname;
    const std::string directory = library.substr(0, library.rfind('/') + 1);
    std::string looked;
    for (const char *place : kPlaces) {
        const std::string module = directory + place;
        // RTLD_LOCAL: the HDF5 library's symbols stay out of the program's.
        void *handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            looked += (looked.empty() ? "" : " or ") + module;
            continue;
        }
        const auto read = reinterpret_cast<decltype(&dq76180b_sim_read_hdf5)>(dlsym(handle, "dq76180b_sim_read_hdf5"));
        if (read == nullptr) {
            why = module + " is not the simulator's HDF5 reader";
            return nullptr;
        }
        auto replay = std::make_shared<Replay>();
        if (!read(path.c_str(), *replay, why)) return nullptr;
        return replay;
    }
    why = "an HDF5 recording, and the simulator's HDF5 reader is not installed (no " + looked + ")";
    return nullptr;
}

}  // namespace dqsim
