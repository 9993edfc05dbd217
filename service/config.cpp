// SPDX-License-Identifier: MIT
#include "config.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <utility>

#include <toml++/toml.h>

namespace dq76180bd {
namespace {

constexpr int64_t kMaxQueueLimit = int64_t{1} << 20;

class Checker {
public:
    explicit Checker(const std::string &path) : path_(path) {}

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

    void port(const toml::node &node, const std::string &key, PortSafeState &port) {
        const auto *table = node.as_table();
        if (table == nullptr) {
            fault(node, key + " must be a table: { direction = \"input\" or \"output\", value = 0..255 }");
            return;
        }
        port.declared = true;
        bool has_direction = false;
        for (const auto &[name, item] : *table) {
            const std::string field(name.str());
            if (field == "direction") {
                const auto *text = item.as_string();
                if (text != nullptr && (text->get() == "input" || text->get() == "output")) {
                    port.output = text->get() == "output";
                    has_direction = true;
                } else {
                    fault(item, key + ".direction must be \"input\" or \"output\"");
                    has_direction = true;  // said once
                }
            } else if (field == "value") {
                if (const auto value = integer(item, key + ".value", 0, 255)) port.value = static_cast<uint8_t>(*value);
            } else {
                fault(item, "unknown key " + key + "." + field);
            }
        }
        if (!has_direction) fault(node, key + " needs a direction");
    }

    void card(const toml::node &node, std::vector<CardSafeState> &cards, std::set<int64_t> &seen) {
        const auto *table = node.as_table();
        if (table == nullptr) {
            fault(node, "each [[safe_state]] must be a table");
            return;
        }
        CardSafeState state;
        bool has_card = false;
        for (const auto &[name, item] : *table) {
            const std::string field(name.str());
            if (field == "card") {
                has_card = true;
                if (const auto number = integer(item, "card", 0, 15)) {
                    if (!seen.insert(*number).second) fault(item, "card " + std::to_string(*number) + " is declared twice");
                    state.card = static_cast<unsigned>(*number);
                }
            } else if (field == "port0" || field == "port1") {
                port(item, field, state.ports[field == "port1" ? 1 : 0]);
            } else if (field == "stop_channels") {
                const auto *list = item.as_array();
                if (list == nullptr) {
                    fault(item, "stop_channels must be an array of channels 0 and 1");
                    continue;
                }
                for (const auto &channel : *list)
                    if (const auto number = integer(channel, "each of stop_channels", 0, 1))
                        state.stop_channels.push_back(static_cast<unsigned>(*number));
            } else {
                fault(item, "unknown key safe_state." + field);
            }
        }
        if (!has_card) fault(node, "a [[safe_state]] needs card = 0..15");
        cards.push_back(state);
    }

private:
    const std::string &path_;
    std::vector<std::pair<toml::source_index, std::string>> faults_;
};

}  // namespace

bool load_config(const std::string &path, ServiceConfig &config, std::vector<std::string> &errors) {
    std::ifstream file(path);
    if (!file) {
        errors.push_back(path + ": cannot read: " + std::strerror(errno));
        return false;
    }
    toml::table root;
    try {
        root = toml::parse(file, path);
    } catch (const toml::parse_error &error) {
        const auto line = error.source().begin.line;
        errors.push_back(path + ":" + std::to_string(line) + ": " + std::string(error.description()));
        return false;
    }
    Checker check(path);
    ServiceConfig read;
    std::set<int64_t> seen;
    for (const auto &[name, item] : root) {
        const std::string key(name.str());
        if (key == "socket") {
            const auto *text = item.as_string();
            if (text == nullptr || text->get().empty() || text->get().front() != '/')
                check.fault(item, "socket must be an absolute path");
            else
                read.socket = text->get();
        } else if (key == "queue_limit") {
            if (const auto limit = check.integer(item, "queue_limit", 1, kMaxQueueLimit))
                read.queue_limit = static_cast<std::size_t>(*limit);
        } else if (key == "safe_state") {
            const auto *list = item.as_array();
            if (list == nullptr) {
                check.fault(item, "safe_state must be an array of tables: [[safe_state]]");
                continue;
            }
            for (const auto &card : *list) check.card(card, read.safe_state, seen);
        } else {
            check.fault(item, "unknown key " + key);
        }
    }
    if (!check.report(errors)) return false;
    config = std::move(read);
    return true;
}

}  // namespace dq76180bd
