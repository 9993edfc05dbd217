// SPDX-License-Identifier: MIT
// The entry points of the MQTT module (mqtt_module.h).
#include "mqtt_module.h"

#include <exception>

#include "mqtt_sink.h"

#define DQ76180B_MODULE_EXPORT __attribute__((visibility("default")))

extern "C" DQ76180B_MODULE_EXPORT const char *dq76180b_mqtt_module_version() {
    return DQ76180B_MQTT_MODULE_VERSION;
}

extern "C" DQ76180B_MODULE_EXPORT dq76180b::tool::RecordSink *dq76180b_mqtt_connect(
    const dq76180b::tool::MqttOptions &options, const char *kind, std::string &error, bool &usage) {
    usage = false;
    try {
        dq76180b::tool::BrokerAddress address;
        if (error = dq76180b::tool::check_settings(options, address); !error.empty()) {
            usage = true;
            return nullptr;
        }
        return dq76180b::tool::MqttSink::connect(options, kind, error).release();
    } catch (const std::exception &e) {
        // Exceptions stay on this side of the module's edge.
        error = e.what();
        return nullptr;
    }
}
