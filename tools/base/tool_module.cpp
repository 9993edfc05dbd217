// SPDX-License-Identifier: MIT
#include "tool_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include "errors.h"

namespace dq76180b::tool {

// /proc/self/exe links to the running executable, so the working directory and PATH have no say in
// the result. Whether a candidate exists is left to load_tool_module().
std::vector<std::filesystem::path> beside_the_tool(const ToolModule &module, std::vector<const char *> places) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        throw CardError(std::string(module.prefix) + ": cannot tell where the tool is (/proc/self/exe): " +
                        error.message());
    std::vector<std::filesystem::path> candidates;
    // An absolute place replaces the tool's directory. A relative one is joined and tidied as
    // text: "../lib/m.so" beside /opt/x/bin/tool becomes /opt/x/lib/m.so.
    for (const char *place : places) candidates.push_back((self.parent_path() / place).lexically_normal());
    return candidates;
}

// Only a missing file moves the search to the next candidate. One that exists but does not load or
// match throws at once, so a broken installed module is not hidden by a later one. loaded_from is
// set on success alone.
void *load_tool_module(const ToolModule &module, const std::vector<std::filesystem::path> &candidates,
                       std::string &loaded_from) {
    const std::string prefix = std::string(module.prefix) + ": ";
    std::string looked;
    for (const std::filesystem::path &candidate : candidates) {
        if (access(candidate.c_str(), F_OK) != 0) {
            looked += (looked.empty() ? "" : " or ") + candidate.string();
            continue;
        }
        // RTLD_LOCAL: its libraries' symbols stay out of the tool's.
        void *handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) throw CardError(prefix + "cannot load the " + module.name + ": " + dlerror());
        auto version = reinterpret_cast<const char *(*)()>(dlsym(handle, module.version_symbol));
        void *entry = dlsym(handle, module.entry_symbol);
        // Both symbols must be there before version() is called through its pointer.
        if (version == nullptr || entry == nullptr) {
            dlclose(handle);
            throw CardError(prefix + candidate.string() + " is not the tool's " + module.name);
        }
        if (std::string(version()) != module.version) {
            // The message is built before dlclose(), because version() and the text it returns
            // belong to the module and may be unmapped with it.
            const std::string message = prefix + candidate.string() + " is of version " + version() +
                                        ", the tool of " + module.version + ": reinstall the tool";
            dlclose(handle);
            throw CardError(message);
        }
        loaded_from = candidate.string();
        return entry;
    }
    throw CardError(prefix + "the " + module.name + " is not installed (no " + looked + ")");
}

// Takes effect at the next entry(); a module loaded earlier is not unloaded.
void LoadedModule::choose(const std::string &path) {
    std::lock_guard<std::mutex> lock(mutex_);
    chosen_ = path;
}

// The lock is held through the load, so two threads that call first do not both load.
void *LoadedModule::entry() {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<std::filesystem::path> candidates =
        chosen_.empty() ? beside_the_tool(module_, places_) : std::vector<std::filesystem::path>{chosen_};
    // The cached entry counts only while its path is among the present candidates. After choose()
    // names another path, that one is loaded and replaces the cached entry.
    for (const std::filesystem::path &candidate : candidates)
        if (entry_ != nullptr && candidate == loaded_path_) return entry_;
    entry_ = load_tool_module(module_, candidates, loaded_path_);
    return entry_;
}

}  // namespace dq76180b::tool
