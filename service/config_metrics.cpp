// SPDX-License-Identifier: MIT
// [metrics]: listen = "ADDRESS:PORT" switches the endpoint on; interval_ms,
// certificate with private_key, [[metrics.analog]] card and channels, and
// calibrated with calibration_dir.
#include <arpa/inet.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "config_metrics.h"

namespace dq76180bd {
namespace {

// Turns the [metrics] table into a MetricsConfig in one pass over its keys, whatever their order.
// A fault is recorded in the shared ConfigFaults and reading goes on, so one run can report
// several mistakes. What depends on more than one key, such as a missing listen or half a key
// pair, waits until the loop has seen the whole table. The result is handed over even when faults
// were found, so the fault list, not the presence of a value, tells whether it may be used.
constexpr int64_t kMinInterval = 100;
constexpr int64_t kMaxInterval = 3600000;
constexpr int64_t kLastCard = 15;
constexpr int64_t kLastAnalogChannel = 23;

// "127.0.0.1:9618" or "[::1]:9618": numeric, so that no name lookup decides
// where the values go.
bool split_listen(const std::string &text, std::string &host, uint16_t &port) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size() || colon + 6 < text.size()) return false;
    host = text.substr(0, colon);
    // At least one character must stand between the brackets; "[]" counts as unbracketed and then
    // fails as an IPv4 address.
    const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) host = host.substr(1, host.size() - 2);
    // Sized for the larger of the two families. Only inet_pton's verdict matters; the bytes are
    // dropped and host keeps the text.
    unsigned char address[sizeof(in6_addr)];
    // The brackets alone choose the family, so "::1:9618" is tried as IPv4 and refused.
    if (bracketed ? inet_pton(AF_INET6, host.c_str(), address) != 1 : inet_pton(AF_INET, host.c_str(), address) != 1)
        return false;
    unsigned long number = 0;
    for (std::size_t i = colon + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        number = number * 10 + static_cast<unsigned long>(text[i] - '0');
    }
    // Five digits reach at most 99999, so number cannot overflow before this check, and the cast
    // below loses nothing.
    if (number > 65535) return false;
    port = static_cast<uint16_t>(number);
    return true;
}

class MetricsReader {
public:
    explicit MetricsReader(dq76180b::ConfigFaults &faults) : faults_(faults) {}

    // Checks the form first, then the file itself. out is set before stat runs, so it holds the
    // path even when the file cannot be examined.
    void path(const toml::node &item, const std::string &key, std::string &out) {
        const auto *text = item.as_string();
        if (text == nullptr || text->get().empty() || text->get().front() != '/') {
            faults_.fault(item, "metrics." + key + " must be an absolute path");
            return;
        }
        out = text->get();
        struct stat file {};
        if (stat(out.c_str(), &file) != 0) {
            // errno must be read before another call can change it.
            faults_.fault(item, "metrics." + key + " " + out + ": " + std::strerror(errno));
        } else if (key == "private_key" && (file.st_mode & (S_IRGRP | S_IROTH)) != 0) {
            // Four octal digits and the terminating null fit: the mask keeps the value at 07777 or
            // below. A mode of 0640 has the group's read bit 0040 set and is reported as "0640".
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(file.st_mode & 07777));
            faults_.fault(item, "metrics.private_key " + out + " is readable by group or others (mode " + mode +
                                    "): make it 0600");
        }
    }

    // Reads one entry. seen belongs to the caller and spans all the entries, which is how a card
    // repeated in a later table is found.
    void analog(const toml::node &node, std::vector<MetricsAnalog> &entries, std::set<int64_t> &seen) {
        const auto *table = node.as_table();
        if (table == nullptr) {
            faults_.fault(node, "each [[metrics.analog]] must be a table");
            return;
        }
        MetricsAnalog entry;
        bool has_card = false;
        bool has_channels = false;
        for (const auto &[name, item] : *table) {
            const std::string field(name.str());
            if (field == "card") {
                // Set for the key's presence, not its validity, so a bad value does not also bring
                // the "needs card" fault below.
                has_card = true;
                if (const auto number = faults_.integer(item, "metrics.analog.card", 0, kLastCard)) {
                    if (!seen.insert(*number).second)
                        faults_.fault(item, "card " + std::to_string(*number) + " is declared twice in [[metrics.analog]]");
                    entry.card = static_cast<unsigned>(*number);
                }
            } else if (field == "channels") {
                has_channels = true;
                const auto *list = item.as_array();
                if (list == nullptr || list->empty()) {
                    faults_.fault(item, "metrics.analog.channels must be an array of channels 0 to 23");
                    // Goes on to the table's next key; has_channels is already set.
                    continue;
                }
                std::set<int64_t> channels;
                for (const auto &channel : *list) {
                    const auto number = faults_.integer(channel, "each of metrics.analog.channels", 0, kLastAnalogChannel);
                    if (!number) continue;
                    // The set only finds repeats, while the vector keeps the file's order: [5, 3,
                    // 5] gives 5, 3 and one fault at the second 5.
                    if (!channels.insert(*number).second)
                        faults_.fault(channel, "channel " + std::to_string(*number) + " is listed twice");
                    else
                        entry.channels.push_back(static_cast<unsigned>(*number));
                }
            } else {
                faults_.fault(item, "unknown key metrics.analog." + field);
            }
        }
        if (!has_card) faults_.fault(node, "a [[metrics.analog]] needs card = 0..15");
        if (!has_channels) faults_.fault(node, "a [[metrics.analog]] needs channels = [...]");
        entries.push_back(std::move(entry));
    }

private:
    dq76180b::ConfigFaults &faults_;
};

}  // namespace

void read_metrics(const toml::node &node, dq76180b::ConfigFaults &faults, std::optional<MetricsConfig> &metrics) {
    const auto *table = node.as_table();
    if (table == nullptr) {
        faults.fault(node, "metrics must be a table: [metrics]");
        return;
    }
    MetricsReader reader(faults);
    MetricsConfig read;
    bool has_listen = false;
    // Kept as nodes so that the pair check after the loop can place its fault at the key that is
    // present.
    const toml::node *certificate = nullptr;
    const toml::node *private_key = nullptr;
    std::set<int64_t> seen;
    for (const auto &[name, item] : *table) {
        const std::string key(name.str());
        if (key == "listen") {
            has_listen = true;
            const auto *text = item.as_string();
            if (text == nullptr || !split_listen(text->get(), read.host, read.port))
                faults.fault(item, "metrics.listen must be \"ADDRESS:PORT\" with a numeric address: "
                                   "\"127.0.0.1:9618\", \"[::1]:9618\"");
        } else if (key == "interval_ms") {
            // Without a number from integer, the interval keeps its default.
            if (const auto interval = faults.integer(item, "metrics.interval_ms", kMinInterval, kMaxInterval))
                read.interval = std::chrono::milliseconds(*interval);
        } else if (key == "certificate") {
            certificate = &item;
            reader.path(item, key, read.certificate);
        } else if (key == "private_key") {
            private_key = &item;
            reader.path(item, key, read.private_key);
        } else if (key == "calibrated") {
            if (const auto *flag = item.as_boolean())
                read.calibrated = flag->get();
            else
                faults.fault(item, "metrics.calibrated must be true or false");
        } else if (key == "calibration_dir") {
            // Only the form is checked here; unlike the certificate and key, the directory is not
            // looked up.
            const auto *text = item.as_string();
            if (text == nullptr || text->get().empty() || text->get().front() != '/')
                faults.fault(item, "metrics.calibration_dir must be an absolute path");
            else
                read.calibration_dir = text->get();
        } else if (key == "analog") {
            const auto *list = item.as_array();
            if (list == nullptr) {
                faults.fault(item, "metrics.analog must be an array of tables: [[metrics.analog]]");
                continue;
            }
            for (const auto &entry : *list) reader.analog(entry, read.analog, seen);
        } else {
            faults.fault(item, "unknown key metrics." + key);
        }
    }
    // True when exactly one of the two was given, so the node chosen for the fault is never null.
    if ((certificate == nullptr) != (private_key == nullptr))
        faults.fault(certificate != nullptr ? *certificate : *private_key,
                     "metrics.certificate and metrics.private_key go together: both or neither");
    if (!has_listen) faults.fault(node, "[metrics] needs listen = \"ADDRESS:PORT\"");
    metrics = std::move(read);
}

}  // namespace dq76180bd
