// SPDX-License-Identifier: MIT
// Modules that the tool loads for one option or command alone (the MQTT
// output, the simulator control), so that their libraries cost nothing to
// every other command. Their places come from the build: no user and no
// environment variable chooses the code the tool loads.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace dq76180b::tool {

// What the loader needs of a module: "mqtt" and "MQTT output" name it in
// the messages.
struct ToolModule {
    const char *prefix;
    const char *name;
    const char *version_symbol;  // const char *(): the module's build version
    const char *entry_symbol;
    const char *version;  // the tool's build version
};

// The places relative to the tool's directory (each absolute or relative).
std::vector<std::filesystem::path> beside_the_tool(const ToolModule &module, std::vector<const char *> places);

// The entry point of the first candidate that exists, dlopen'ed locally
// and left loaded; CardError when none exists, when it does not load, or
// when it is not this build's.
void *load_tool_module(const ToolModule &module, const std::vector<std::filesystem::path> &candidates,
                       std::string &loaded_from);

// The entry point of the installed module, else the build tree's, as a
// function of type `Entry`; loaded once per run, it stays for the tool's life.
template <typename Entry>
Entry load_module_beside(const ToolModule &module, const char *installed, const char *build) {
    std::string loaded_from;
    return reinterpret_cast<Entry>(load_tool_module(module, beside_the_tool(module, {installed, build}), loaded_from));
}

// A module's entry point, loaded at the first call and kept loaded for what
// it made; from `places` beside the tool, or from the path that choose()
// gave (the in-process tests').
class LoadedModule {
public:
    LoadedModule(const ToolModule &module, std::vector<const char *> places)
        : module_(module), places_(std::move(places)) {}
    void choose(const std::string &path);
    void *entry();

private:
    const ToolModule &module_;
    std::vector<const char *> places_;
    std::mutex mutex_;
    std::string chosen_, loaded_path_;
    void *entry_ = nullptr;
};

}  // namespace dq76180b::tool
