// SPDX-License-Identifier: MIT
// The MQTT output is a module that the tool loads only when --mqtt is given:
// libmosquitto and OpenSSL then cost nothing to every other command. The
// module and the tool come from one build, so the entry point speaks C++;
// the version check keeps a module of another build out.
#pragma once

#include <string>

#include "mqtt_options.h"
#include "record_sink.h"

extern "C" {
// The build's version; the tool loads no module of another.
const char *dq76180b_mqtt_module_version();
// A sink connected to the broker, which the caller owns; null with `error`
// set when it cannot be, and `usage` true when a setting is mistyped (then
// nothing was tried on the network). Throws nothing.
dq76180b::tool::RecordSink *dq76180b_mqtt_connect(const dq76180b::tool::MqttOptions &options, const char *kind,
                                                  std::string &error, bool &usage);
}
