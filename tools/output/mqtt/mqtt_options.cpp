// SPDX-License-Identifier: MIT
#include "mqtt_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <fstream>

#include <mosquitto.h>
#include <sys/stat.h>

#include <unistd.h>

namespace dq76180b::tool {
namespace {

constexpr char kUrlForms[] = "mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";

bool parse_port(const std::string &text, int &port) {
    // Five digits at most keep std::stoi within range, and the digit test refuses the signs and
    // spaces that it would accept. "99999" gets through here and is refused by the range below.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    port = std::stoi(text);
    return port >= 1 && port <= 65535;
}

bool valid_topic_prefix(const std::string &prefix) {
    // The client library's check refuses the wildcards '+' and '#'; emptiness is tested
    // separately.
    return !prefix.empty() && mosquitto_pub_topic_check(prefix.c_str()) == MOSQ_ERR_SUCCESS;
}

}  // namespace

// Read once: topics are made for every message.
const std::string &local_hostname() {
    static const std::string name = [] {
        // The zeroed array and the length of one less guarantee a terminator even when the name is
        // cut short, which gethostname() does not promise.
        char text[256] = {};
        if (gethostname(text, sizeof text - 1) != 0 || text[0] == '\0') return std::string("localhost");
        return std::string(text);
    }();
    return name;
}

std::string parse_broker_url(const std::string &url, BrokerAddress &address) {
    BrokerAddress parsed;
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        parsed.tls = true;
        // Set before the port is parsed, so that a port in the URL replaces it.
        parsed.port = 8883;
    } else {
        return "--mqtt '" + url + "': unknown scheme; expected " + kUrlForms;
    }
    // One trailing slash is tolerated; a second one is left in place and refused as a path.
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.find_first_of("/@?#") != std::string::npos)
        return "--mqtt '" + url + "': no path, user or query allowed; expected " + kUrlForms +
               " (credentials go in --mqtt-credentials FILE or the environment)";
    std::string host = rest;
    if (!rest.empty() && rest.front() == '[') {  // [IPv6]:port
        const size_t close = rest.find(']');
        if (close == std::string::npos) return "--mqtt '" + url + "': unclosed '[' in the host";
        // In "[::1]:1884" the bracket closes at index 4: the host is the 3 characters from index
        // 1, "::1", and ":1884" is left for the port. Anything else than a colon and a port after
        // the bracket is refused.
        host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty() && (after[0] != ':' || !parse_port(after.substr(1), parsed.port)))
            return "--mqtt '" + url + "': the port must be 1..65535";
    } else if (const size_t colon = rest.rfind(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        // A colon with nothing after it is an error too, not a request for the default port.
        if (!parse_port(rest.substr(colon + 1), parsed.port))
            return "--mqtt '" + url + "': the port must be 1..65535";
    }
    if (host.empty()) return "--mqtt '" + url + "': no host; expected " + kUrlForms;
    parsed.host = host;
    address = parsed;
    return {};
}

// Runs twice for a sink made through the module: first in dq76180b_mqtt_connect(), to tell usage
// errors from the others, then in MqttSink::connect(), which keeps the address.
std::string check_settings(const MqttOptions &options, BrokerAddress &address) {
    if (options.qos < 0 || options.qos > 2) return "--qos " + std::to_string(options.qos) + ": expected 0, 1 or 2";
    if (options.buffer == 0) return "--buffer 0: expected at least 1 message";
    // Checks the prefix that will be used, so the default one with the host's name is covered too.
    // Card 0 stands for any card, as the number cannot make a topic invalid.
    if (!valid_topic_prefix(topic_prefix_for(options, 0)))
        return "--topic '" + options.topic_prefix + "': a topic prefix must be non-empty and hold no '+' or '#'";
    // Topics starting with '$' are the broker's own ($SYS): no subscriber
    // to '#' receives them, and brokers refuse clients' messages there.
    if (options.topic_prefix.front() == '$')
        return "--topic '" + options.topic_prefix + "': topics starting with '$' belong to the broker";
    return parse_broker_url(options.url, address);
}

std::string load_credentials(const MqttOptions &options, Credentials &credentials) {
    Credentials loaded;
    // The first source that is set wins, and the later ones are not consulted: the password file,
    // the user name alone, the credentials file, the environment.
    if (!options.password_file.empty()) {
        std::ifstream file(options.password_file);
        if (!file) return "password_file '" + options.password_file + "': cannot read the file";
        if (!std::getline(file, loaded.password) || loaded.password.empty())
            return "password_file '" + options.password_file + "': the first line must hold the password";
        // A file with Windows line ends leaves a carriage return, which would otherwise become
        // part of the password.
        if (loaded.password.back() == '\r') loaded.password.pop_back();
        loaded.username = options.username;
    } else if (!options.username.empty()) {
        loaded.username = options.username;
    } else if (!options.credentials_file.empty()) {
        std::ifstream file(options.credentials_file);
        if (!file) return "--mqtt-credentials '" + options.credentials_file + "': cannot read the file";
        struct stat status {};
        // Any permission bit for group or others triggers the warning: mode 0644 does, 0600 does
        // not. It is only a warning, and the file is used all the same.
        if (stat(options.credentials_file.c_str(), &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
            std::fprintf(stderr,
                         "mqtt: warning: --mqtt-credentials '%s' is open to other users (mode %04o); "
                         "chmod 600 it\n",
                         options.credentials_file.c_str(), static_cast<unsigned>(status.st_mode & 07777));
        if (!std::getline(file, loaded.username) || loaded.username.empty())
            return "--mqtt-credentials '" + options.credentials_file +
                   "': the first line must hold the user name, the second the password";
        // The result is not checked: a file with only a user name gives an empty password.
        std::getline(file, loaded.password);
        for (std::string *line : {&loaded.username, &loaded.password})
            if (!line->empty() && line->back() == '\r') line->pop_back();
    } else if (const char *user = std::getenv("DQ76180B_MQTT_USERNAME"); user != nullptr && *user != '\0') {
        // A password in the environment counts only with a user name. With neither, the user name
        // stays empty and the sink connects without credentials.
        loaded.username = user;
        if (const char *password = std::getenv("DQ76180B_MQTT_PASSWORD")) loaded.password = password;
    }
    credentials = loaded;
    return {};
}

std::string topic_prefix_for(const MqttOptions &options, unsigned card) {
    // A given prefix is used as it stands, without a card number, so several cards would then
    // share one topic.
    if (!options.topic_prefix.empty()) return options.topic_prefix;
    return "dq76180b/" + local_hostname() + "/card" + std::to_string(card);
}

std::string status_topic_for(const MqttOptions &options) {
    // "lab/a" gives "lab/a/status". The default leaves out the card level, because the status is
    // that of the tool and not of one card.
    if (!options.topic_prefix.empty()) return options.topic_prefix + "/status";
    return "dq76180b/" + local_hostname() + "/status";
}

}  // namespace dq76180b::tool
