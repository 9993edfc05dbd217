// SPDX-License-Identifier: MIT
#include "config.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <utility>

#include <toml++/toml.h>

#include "config_faults.h"
#include "config_metrics.h"
#include "remote_config_reader.h"

namespace dq76180bd {
namespace {

// 2^20 = 1048576, the largest queue_limit accepted; the smallest is 1, so the later cast to
// std::size_t keeps the value.
constexpr int64_t kMaxQueueLimit = int64_t{1} << 20;

// Holds the rules for the safe_state tables. A method that meets a bad item records a fault and
// carries on, so one load can report several mistakes; load_config decides at the end whether the
// result may be used.
class Checker : public dq76180b::ConfigFaults {
public:
    using ConfigFaults::ConfigFaults;

    // Fills `port` from one table. The direction is required; without a value, port.value stays as
    // the caller passed it.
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
                // The bounds are those of uint8_t, so the cast loses nothing.
                if (const auto value = integer(item, key + ".value", 0, 255)) port.value = static_cast<uint8_t>(*value);
            } else {
                fault(item, "unknown key " + key + "." + field);
            }
        }
        // A direction with a wrong value has already been reported and doesn't count as missing.
        if (!has_direction) fault(node, key + " needs a direction");
    }

    // Appends one entry to `cards`. The caller passes the same `seen` for each table, which is how
    // a card declared in two tables is found.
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
                    // insert() gives false when the number is already in the set: with card = 3 in
                    // two tables, the second is reported.
                    if (!seen.insert(*number).second) fault(item, "card " + std::to_string(*number) + " is declared twice");
                    state.card = static_cast<unsigned>(*number);
                }
            } else if (field == "port0" || field == "port1") {
                port(item, field, state.ports[field == "port1" ? 1 : 0]);
            } else if (field == "stop_channels") {
                const auto *list = item.as_array();
                if (list == nullptr) {
                    fault(item, "stop_channels must be an array of channels 0 and 1");
                    // Skips only this key; the table's other keys are still checked.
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
        // Appended even after a fault, since load_config drops the whole result then.
        cards.push_back(state);
    }
};

}  // namespace

// On success replaces `config` and returns true. On failure returns false, leaves `config`
// untouched and adds the reasons to `errors`, which is not cleared first.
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
        // A syntax error ends the load at once, as there is no table to check.
        errors.push_back(path + ":" + std::to_string(line) + ": " + std::string(error.description()));
        return false;
    }
    Checker check(path);
    // Keys absent from the file keep the defaults of this fresh object, not the values in the
    // caller's `config`.
    ServiceConfig read;
    std::set<int64_t> seen;
    for (const auto &[name, item] : root) {
        const std::string key(name.str());
        if (key == "socket") {
            const auto *text = item.as_string();
            // The order matters: front() on an empty string is undefined, so emptiness is tested
            // first.
            if (text == nullptr || text->get().empty() || text->get().front() != '/')
                check.fault(item, "socket must be an absolute path");
            else
                read.socket = text->get();
        } else if (key == "queue_limit") {
            if (const auto limit = check.integer(item, "queue_limit", 1, kMaxQueueLimit))
                read.queue_limit = static_cast<std::size_t>(*limit);
        } else if (key == "safe_state") {
            // Single brackets, [safe_state], make a table instead of an array and end up in the
            // fault below.
            const auto *list = item.as_array();
            if (list == nullptr) {
                check.fault(item, "safe_state must be an array of tables: [[safe_state]]");
                continue;
            }
            for (const auto &card : *list) check.card(card, read.safe_state, seen);
        } else if (key == "metrics") {
            read_metrics(item, check, read.metrics);
        } else if (key == "publish") {
            read_publish_jobs(item, check, read.publish);
        } else if (read_remote_key(key, item, check, read.remote)) {
        } else {
            // Reached only when read_remote_key has also returned false for the key.
            check.fault(item, "unknown key " + key);
        }
    }
    // Runs after the loop, when read.remote has received all its keys, whatever order they came
    // in.
    check_remote(root, read.remote, check);
    if (!check.report(errors)) return false;
    config = std::move(read);
    return true;
}

}  // namespace dq76180bd
