// SPDX-License-Identifier: MIT
// The --mqtt options of `ad stream`, `irq watch` and `tc watch`.
#pragma once

#include <memory>

#include "sink_extensions.h"

namespace dq76180b::tool {

std::unique_ptr<SinkExtension> make_mqtt_extension();

}  // namespace dq76180b::tool
