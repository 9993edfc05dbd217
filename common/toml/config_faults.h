// SPDX-License-Identifier: MIT
// The faults of a TOML file the project reads (the service's configuration,
// a card's calibration table), one "path:line: what" each, kept for every
// section's reader and reported in the file's order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <toml++/toml.h>

namespace dq76180b {

class ConfigFaults {
public:
    explicit ConfigFaults(const std::string &path) : path_(path) {}

    void fault(const toml::node &node, const std::string &what) { fault_at(node.source().begin.line, what); }
    void fault_at(toml::source_index line, const std::string &what) {
        faults_.emplace_back(line, path_ + ":" + std::to_string(line) + ": " + what);
    }

    // The faults in the file's order: its tables keep no order of their own.
    bool report(std::vector<std::string> &errors) {
        std::stable_sort(faults_.begin(), faults_.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        for (auto &fault : faults_) errors.push_back(std::move(fault.second));
        return faults_.empty();
    }

    // An integer in [low, high], or a fault naming `key`.
    std::optional<int64_t> integer(const toml::node &node, const std::string &key, int64_t low, int64_t high) {
        const auto *value = node.as_integer();
        if (value == nullptr || value->get() < low || value->get() > high) {
            fault(node, key + " must be an integer from " + std::to_string(low) + " to " + std::to_string(high));
            return std::nullopt;
        }
        return value->get();
    }

private:
    const std::string &path_;
    std::vector<std::pair<toml::source_index, std::string>> faults_;
};

}  // namespace dq76180b
