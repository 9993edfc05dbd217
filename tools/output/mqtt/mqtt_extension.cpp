// SPDX-License-Identifier: MIT
#include "mqtt_extension.h"

#include <string>
#include <vector>

#include "errors.h"
#include "mqtt_module.h"
#include "tool_module.h"
#include "values.h"

namespace dq76180b::tool {
namespace {

// Relative to the tool's directory unless absolute: the installed module
// (<libdir>/dq76180b/), then the build tree's.
constexpr ToolModule kModule = {"mqtt", "MQTT output", "dq76180b_mqtt_module_version", "dq76180b_mqtt_connect",
                                DQ76180B_MQTT_MODULE_VERSION};

// make_sink() and use_mqtt_module() work on this one object, so a path chosen there is the one
// that entry() uses.
LoadedModule module(kModule, {DQ76180B_MQTT_INSTALLED_PATH, DQ76180B_MQTT_BUILD_PATH});

// The topic under the card's prefix that each command publishes to.
const char *topic_kind(const std::string &command) {
    // Any command other than these two, such as `tc watch`, publishes under "counts". With the
    // prefix "lab/a", rows of `ad stream` go to "lab/a/samples". The results are string literals,
    // so the pointer stays valid after the call.
    if (command == "ad stream") return "samples";
    if (command == "irq watch") return "interrupts";
    return "counts";
}

class MqttExtension final : public SinkExtension {
public:
    void add_options(CLI::App &command) override {
        // The parser writes straight into the members, so this object must live until the command
        // line is parsed. The other options need this one: giving them without --mqtt is a parse
        // error.
        CLI::Option *url = command.add_option("--mqtt", options_.url,
                                              "Also publish every row or event to the MQTT broker at URL "
                                              "(mqtt://HOST[:PORT], mqtts://HOST[:PORT])")
                               ->type_name("URL")
                               ->group("MQTT");
        command.add_option("--topic", options_.topic_prefix,
                           "Topic prefix (default dq76180b/<hostname>/card<N>)")
            ->type_name("PREFIX")->group("MQTT")->needs(url);
        // Kept as text, like --buffer, so that parse_unsigned() checks the range under the
        // option's name, and so that an empty string can mean "not given".
        command.add_option("--qos", qos_text_, "MQTT quality of service: 0, 1 or 2 (default 1)")
            ->type_name("N")->group("MQTT")->needs(url);
        command.add_option("--buffer", buffer_text_,
                           "Messages held while the broker is away (default 10000); beyond it they are dropped "
                           "and counted")
            ->type_name("N")->group("MQTT")->needs(url);
        command.add_option("--mqtt-ca", options_.ca_file, "CA certificates for mqtts:// (default: the system's)")
            ->type_name("FILE")->group("MQTT")->needs(url);
        command.add_option("--mqtt-credentials", options_.credentials_file,
                           "File with the user name on its first line and the password on its second "
                           "(else DQ76180B_MQTT_USERNAME and DQ76180B_MQTT_PASSWORD)")
            ->type_name("FILE")->group("MQTT")->needs(url);
    }

    std::unique_ptr<RecordSink> make_sink(const std::string &command) override {
        // Without --mqtt there is no sink, and the module is not loaded.
        if (options_.url.empty()) return nullptr;
        // Options that were not given leave the defaults of MqttOptions in place: QoS 1 and 10000
        // messages.
        if (!qos_text_.empty()) options_.qos = static_cast<int>(parse_unsigned(qos_text_, "--qos", 0, 2));
        if (!buffer_text_.empty())
            options_.buffer = static_cast<std::size_t>(parse_unsigned(buffer_text_, "--buffer", 1, 10000000));
        // The pointer's type comes from the declaration in mqtt_module.h; nothing checks it at run
        // time.
        const auto connect = reinterpret_cast<decltype(&dq76180b_mqtt_connect)>(module.entry());
        std::string error;
        bool usage = false;
        // The sink comes back as a raw pointer that the caller owns, hence the immediate
        // unique_ptr. `usage` is true only when check_settings() refused a value.
        std::unique_ptr<RecordSink> sink(connect(options_, topic_kind(command), error, usage));
        // Mistyped settings are usage errors, like those of other options.
        if (!sink && usage) throw UsageError("mqtt: " + error);
        // What is left are failures met after the settings passed: an unreadable credentials file,
        // a CA file that does not load, or a broker that cannot be reached.
        if (!sink) throw CardError("mqtt: " + error);
        return sink;
    }

private:
    MqttOptions options_;
    std::string qos_text_;
    std::string buffer_text_;
};

}  // namespace

std::unique_ptr<SinkExtension> make_mqtt_extension() {
    return std::make_unique<MqttExtension>();
}

void use_mqtt_module(const std::string &path) { module.choose(path); }

}  // namespace dq76180b::tool
