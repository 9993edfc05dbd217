// SPDX-License-Identifier: MIT
// Settings of the MQTT output of streams and watches, and their checks.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace dq76180b::tool {

struct MqttOptions {
    std::string url;               // mqtt://host[:port] or mqtts://host[:port]
    std::string ca_file;           // mqtts: the CA certificates to trust; empty: the system's
    std::string topic_prefix;      // empty: dq76180b/<hostname>/card<N>
    int qos = 1;
    std::size_t buffer = 10000;    // messages held while the broker is away
    std::string credentials_file;  // first line user name, second line password
    // Or the user name given, and the password alone in a file.
    std::string username;
    std::string password_file;
    std::string client_id;         // empty: dq76180b-<hostname>-<pid>
    std::string cert_file;         // mqtts: the client's certificate chain, when the broker asks for one
    std::string key_file;          // and its private key
    std::chrono::milliseconds connect_timeout{5000};
    // A sink that runs unattended (the service's): made though the broker
    // is away at first, buffering until it comes.
    bool start_without_broker = false;
};

struct BrokerAddress {
    std::string host;
    int port = 1883;
    bool tls = false;
};

struct Credentials {
    std::string username;  // empty: none
    std::string password;
};

// Each returns an empty string on success, else a one-line message saying
// what is wrong and what is accepted.
std::string parse_broker_url(const std::string &url, BrokerAddress &address);
// The settings that need no file nor broker: QoS, buffer, topic and URL.
std::string check_settings(const MqttOptions &options, BrokerAddress &address);
// From the file when one is named (or the user name and the password file),
// else from DQ76180B_MQTT_USERNAME and
// DQ76180B_MQTT_PASSWORD: never from the command line, where `ps` shows it.
std::string load_credentials(const MqttOptions &options, Credentials &credentials);

// The topic prefix of a card: the option's, or dq76180b/<hostname>/card<N>.
std::string topic_prefix_for(const MqttOptions &options, unsigned card);
// The host's name, read once.
const std::string &local_hostname();
// The retained online/offline topic of the tool: <prefix>/status, or
// dq76180b/<hostname>/status when the prefix is the default one per card.
std::string status_topic_for(const MqttOptions &options);

}  // namespace dq76180b::tool
