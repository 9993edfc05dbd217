// SPDX-License-Identifier: MIT
// The reader of the configuration's [metrics] section.
#pragma once

#include <optional>

#include "config_faults.h"
#include "metrics_config.h"

namespace dq76180bd {

// Reads `node`, the [metrics] table, into `metrics`; each fault goes to `faults`.
void read_metrics(const toml::node &node, dq76180b::ConfigFaults &faults, std::optional<MetricsConfig> &metrics);

}  // namespace dq76180bd
