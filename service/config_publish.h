// SPDX-License-Identifier: MIT
// The [[publish]] entries of the service's configuration: jobs that publish
// a card's analog inputs or interrupts to an MQTT broker from the start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "config_faults.h"
#include "mqtt_options.h"

namespace dq76180bd {

struct PublishJobConfig {
    std::string name;
    enum Kind { kAnalog, kInterrupts } kind = kAnalog;
    unsigned card = 0;
    std::vector<unsigned> channels;  // analog
    unsigned interval_ms = 1000;     // analog
    uint16_t sources = 0;            // interrupts: the source word's bits
    dq76180b::tool::MqttOptions mqtt;
};

// Reads the array of tables `node` into `jobs`, each fault kept in `faults`.
void read_publish_jobs(const toml::node &node, dq76180b::ConfigFaults &faults, std::vector<PublishJobConfig> &jobs);

}  // namespace dq76180bd
