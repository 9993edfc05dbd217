// SPDX-License-Identifier: MIT
#include "sink_extensions.h"

#ifdef DQ76180B_WITH_MQTT
#include "mqtt_extension.h"
#endif

namespace dq76180b::tool {

std::vector<std::unique_ptr<SinkExtension>> make_sink_extensions() {
    std::vector<std::unique_ptr<SinkExtension>> extensions;
    // Each further output of the streams adds itself here.
#ifdef DQ76180B_WITH_MQTT
    extensions.push_back(make_mqtt_extension());
#endif
    return extensions;
}

}  // namespace dq76180b::tool
