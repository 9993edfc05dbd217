// SPDX-License-Identifier: MIT
#include "config_publish.h"

#include <set>

#include "card_codes.h"

namespace dq76180bd {
namespace {

// Reads each [[publish]] table into a PublishJobConfig and appends it to the caller's list.
// JobReader takes the keys in whatever order they come, noting which were present, and only then
// checks what depends on several of them: the kind against its own keys, the credentials, the
// certificate pair and the default client id. One set of names spans the jobs, so that repeats are
// found. Jobs with faults are appended too, so the result counts only if the fault list stays
// empty.
constexpr unsigned kLastChannel = 23;
constexpr int64_t kMaxBuffer = 10000000;
constexpr int64_t kMaxIntervalMs = 3600 * 1000;

// Holds nothing but a reference to the caller's fault list, which must outlive it. What spans
// several jobs is passed to job() instead.
struct JobReader {
    dq76180b::ConfigFaults &faults;

    void fault(const toml::node &item, const std::string &what) { faults.fault(item, what); }

    // The pointer leads into the parsed tree and is valid only as long as that tree. Null means
    // the fault is already recorded, so callers just skip the value.
    const std::string *text(const toml::node &item, const std::string &key) {
        const auto *value = item.as_string();
        if (value == nullptr || value->get().empty()) {
            fault(item, "publish." + key + " must be a non-empty string");
            return nullptr;
        }
        return &value->get();
    }

    std::optional<int64_t> integer(const toml::node &item, const std::string &subject, int64_t low, int64_t high) {
        return faults.integer(item, subject, low, high);
    }

    void channels(const toml::node &item, std::vector<unsigned> &out) {
        const auto *list = item.as_array();
        if (list == nullptr || list->empty()) {
            fault(item, "publish.channels must be a non-empty array of channels 0 to 23");
            return;
        }
        // Finds repeats only. A repeated channel is reported and still appended, so the vector is
        // free of duplicates only when no fault was recorded.
        std::set<int64_t> seen;
        for (const auto &entry : *list)
            if (const auto channel = integer(entry, "each of publish.channels", 0, kLastChannel)) {
                if (!seen.insert(*channel).second)
                    fault(entry, "publish.channels names channel " + std::to_string(*channel) + " twice");
                out.push_back(static_cast<unsigned>(*channel));
            }
    }

    // Names as `irq watch --sources` takes them: ttl0.0 .. ttl0.7, ttl0 (all
    // eight lines), tc0, tc1.
    void sources(const toml::node &item, uint16_t &mask) {
        // Adds the named sources to mask by OR, so order does not matter and overlaps merge:
        // "ttl0" with "ttl0.3" still gives 0x00ff.
        const auto *list = item.as_array();
        if (list == nullptr || list->empty()) {
            fault(item, "publish.sources must be a non-empty array of source names");
            return;
        }
        for (const auto &entry : *list) {
            const auto *name = entry.as_string();
            uint16_t bit = 0;
            // The short name stands for bits 0 to 7 at once. The loop below matches single
            // sources, each of which gets the bit of its own index.
            if (name != nullptr && name->get() == "ttl0") bit = 0x00ff;
            // An entry that is not a string has a null name: the loop does not run, bit stays 0
            // and the entry is reported below.
            for (unsigned source = 0; name != nullptr && source < dq76180b::kIrqSources; ++source) {
                // The buffer must hold the longest source name with its null; "ttl0.7" takes seven
                // bytes. A longer name would need a larger buffer.
                char known[8];
                dq76180b::irq_source_name(source, known);
                if (name->get() == known) bit = static_cast<uint16_t>(1u << source);
            }
            if (bit == 0)
                fault(entry, "publish.sources: each must be ttl0.0 .. ttl0.7, ttl0 (all eight lines), tc0 or tc1");
            // After a fault bit is 0, which leaves the mask as it was.
            mask |= bit;
        }
    }

    // Reads one table in two steps: the loop stores and checks single values, then the checks
    // below it compare keys with each other. They cannot move into the loop, since a key they need
    // may come later.
    void job(const toml::node &node, std::vector<PublishJobConfig> &jobs, std::set<std::string> &names) {
        const auto *table = node.as_table();
        if (table == nullptr) {
            fault(node, "each [[publish]] must be a table");
            return;
        }
        PublishJobConfig job;
        // These record that a key was present, even with a bad value. The defaults could not show
        // it: card 0 may be given or merely left unset.
        bool has_kind = false, has_card = false, has_broker = false, has_channels = false, has_sources = false;
        // interval_ms has a default and is never required. Its node is kept only to place a fault
        // when an interrupts job gives it.
        const toml::node *interval = nullptr;
        for (const auto &[name, item] : *table) {
            const std::string key(name.str());
            if (key == "name") {
                if (const auto *value = text(item, key)) {
                    // The name also ends the default client id, so a repeat could give two jobs
                    // the same id at the broker.
                    if (!names.insert(*value).second) fault(item, "publish job '" + *value + "' is declared twice");
                    job.name = *value;
                }
            } else if (key == "kind") {
                const auto *value = item.as_string();
                has_kind = true;
                if (value != nullptr && (value->get() == "analog" || value->get() == "interrupts"))
                    job.kind = value->get() == "analog" ? PublishJobConfig::kAnalog : PublishJobConfig::kInterrupts;
                else
                    fault(item, "publish.kind must be \"analog\" or \"interrupts\"");
            } else if (key == "card") {
                has_card = true;
                if (const auto card = integer(item, "publish." + key, 0, 15)) job.card = static_cast<unsigned>(*card);
            } else if (key == "channels") {
                has_channels = true;
                channels(item, job.channels);
            } else if (key == "interval_ms") {
                interval = &item;
                if (const auto ms = integer(item, "publish." + key, 1, kMaxIntervalMs)) job.interval_ms = static_cast<unsigned>(*ms);
            } else if (key == "sources") {
                has_sources = true;
                sources(item, job.sources);
            } else if (key == "broker") {
                has_broker = true;
                if (const auto *value = text(item, key)) {
                    job.mqtt.url = *value;
                    dq76180b::tool::BrokerAddress address;
                    // An empty answer means the URL is good; the parsed address is dropped and the
                    // job keeps the text. Of a message shaped like "'x': bad port" only "bad port"
                    // is shown, the key being named by the fault already.
                    if (const std::string why = dq76180b::tool::parse_broker_url(*value, address); !why.empty())
                        fault(item, "publish.broker: " + why.substr(why.find("': ") + 3));
                }
            } else if (key == "qos") {
                if (const auto qos = integer(item, "publish." + key, 0, 2)) job.mqtt.qos = static_cast<int>(*qos);
            } else if (key == "buffer") {
                if (const auto count = integer(item, "publish." + key, 1, kMaxBuffer)) job.mqtt.buffer = static_cast<std::size_t>(*count);
            } else if (key == "password") {
                // The key is known only so that it can be refused with advice. The password is
                // neither stored nor repeated in the message.
                fault(item, "publish.password: no password in this file; put it alone in a file of mode 0600 and "
                            "name it with password_file");
            } else {
                // The strings that name things.
                std::string *target = key == "topic"           ? &job.mqtt.topic_prefix
                                      : key == "client_id"     ? &job.mqtt.client_id
                                      : key == "ca_file"       ? &job.mqtt.ca_file
                                      : key == "cert_file"     ? &job.mqtt.cert_file
                                      : key == "key_file"      ? &job.mqtt.key_file
                                      : key == "username"      ? &job.mqtt.username
                                      : key == "password_file" ? &job.mqtt.password_file
                                      : key == "credentials"   ? &job.mqtt.credentials_file
                                                               : nullptr;
                // A null target means that no branch above and no name in the list matched the
                // key.
                if (target == nullptr) {
                    fault(item, "unknown key publish." + key);
                } else if (const auto *value = text(item, key)) {
                    *target = *value;
                    if (key == "topic") {
                        // check_settings looks at all of job.mqtt, parts of which later keys may
                        // still fill in. So only an answer that begins with "--topic" is taken
                        // here, and the option's name is replaced by the file's key.
                        dq76180b::tool::BrokerAddress address;
                        const std::string why = dq76180b::tool::check_settings(job.mqtt, address);
                        if (why.rfind("--topic", 0) == 0) fault(item, "publish.topic: " + why.substr(why.find("': ") + 3));
                    }
                }
            }
        }
        // A name that is present but empty was reported by text() already; only a missing key is
        // reported here.
        if (job.name.empty() && table->find("name") == table->end()) fault(node, "a [[publish]] needs a name");
        if (!has_kind) fault(node, "a [[publish]] needs kind = \"analog\" or \"interrupts\"");
        if (!has_card) fault(node, "a [[publish]] needs card = 0..15");
        if (!has_broker) fault(node, "a [[publish]] needs broker = \"mqtt://HOST[:PORT]\" or \"mqtts://HOST[:PORT]\"");
        // Both branches need has_kind: without it kind is just the default, and complaints about
        // channels or sources would mislead.
        if (has_kind && job.kind == PublishJobConfig::kAnalog) {
            if (!has_channels) fault(node, "an analog [[publish]] needs channels");
            // has_sources proves that the key is in the table, so get() cannot return null here.
            // The same holds for channels below.
            if (has_sources) fault(*table->get("sources"), "publish.sources belongs to kind = \"interrupts\"");
        } else if (has_kind) {
            if (!has_sources) fault(node, "an interrupts [[publish]] needs sources");
            if (has_channels) fault(*table->get("channels"), "publish.channels belongs to kind = \"analog\"");
            if (interval != nullptr) fault(*interval, "publish.interval_ms belongs to kind = \"analog\"");
        }
        // With this check made, the next one need only compare credentials with username: a
        // password_file without a username is already a fault.
        if (!job.mqtt.password_file.empty() && job.mqtt.username.empty())
            fault(node, "publish.password_file needs a username");
        if (!job.mqtt.credentials_file.empty() && !job.mqtt.username.empty())
            fault(node, "publish: credentials or username and password_file, not both");
        if (job.mqtt.cert_file.empty() != job.mqtt.key_file.empty())
            fault(node, "publish: cert_file and key_file go together");
        // One client per job: the broker would throw off a second client
        // with the same id.
        if (job.mqtt.client_id.empty()) job.mqtt.client_id = "dq76180bd-" + dq76180b::tool::local_hostname() + "-" + job.name;
        // Set for each job alike; no key in the file changes it.
        job.mqtt.start_without_broker = true;
        jobs.push_back(std::move(job));
    }
};

}  // namespace

void read_publish_jobs(const toml::node &node, dq76180b::ConfigFaults &faults, std::vector<PublishJobConfig> &jobs) {
    const auto *list = node.as_array();
    if (list == nullptr) {
        faults.fault(node, "publish must be an array of tables: [[publish]]");
        return;
    }
    JobReader reader{faults};
    // Lives across the loop so that each job's name is compared with those before it.
    std::set<std::string> names;
    for (const auto &job : *list) reader.job(job, jobs, names);
}

}  // namespace dq76180bd
