// SPDX-License-Identifier: MIT
// The --mqtt options of `ad stream`, `irq watch` and `tc watch`; the sink
// itself comes from the MQTT module, loaded when --mqtt is given.
#pragma once

#include <memory>
#include <string>

#include "sink_extensions.h"

namespace dq76180b::tool {

std::unique_ptr<SinkExtension> make_mqtt_extension();

// For programs that run the tool in-process from the build tree (its tests):
// the module at this path, fixed by their build, in place of the one beside
// the tool.
void use_mqtt_module(const std::string &path);

}  // namespace dq76180b::tool
