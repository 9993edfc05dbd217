// SPDX-License-Identifier: MIT
#include "mqtt_extension.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "errors.h"
#include "mqtt_module.h"
#include "values.h"

namespace dq76180b::tool {
namespace {

// Relative to the tool's directory unless absolute: the installed module
// (<libdir>/dq76180b/), then the build tree's. Both come from the build: no
// user and no environment variable chooses the code the tool loads.
const char *const kModulePlaces[] = {DQ76180B_MQTT_INSTALLED_PATH, DQ76180B_MQTT_BUILD_PATH};

std::mutex module_mutex;
std::string chosen_module;  // use_mqtt_module()'s; empty: beside the tool
std::string loaded_path;
decltype(&dq76180b_mqtt_connect) loaded_connect = nullptr;

std::vector<std::filesystem::path> module_candidates() {
    if (!chosen_module.empty()) return {chosen_module};
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw CardError("mqtt: cannot tell where the tool is (/proc/self/exe): " + error.message());
    std::vector<std::filesystem::path> candidates;
    for (const char *place : kModulePlaces) candidates.push_back((self.parent_path() / place).lexically_normal());
    return candidates;
}

// The module's entry point, loaded once; it stays loaded for the sinks it
// makes.
decltype(&dq76180b_mqtt_connect) load_module() {
    std::lock_guard<std::mutex> lock(module_mutex);
    const std::vector<std::filesystem::path> candidates = module_candidates();
    std::string looked;
    for (const std::filesystem::path &candidate : candidates) {
        if (loaded_connect != nullptr && candidate == loaded_path) return loaded_connect;
        if (access(candidate.c_str(), F_OK) != 0) {
            looked += (looked.empty() ? "" : " or ") + candidate.string();
            continue;
        }
        // RTLD_LOCAL: its libraries' symbols stay out of the tool's.
        void *module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) throw CardError(std::string("mqtt: cannot load the MQTT output: ") + dlerror());
        // The header's declarations give the types, so they cannot drift apart.
        auto version = reinterpret_cast<decltype(&dq76180b_mqtt_module_version)>(
            dlsym(module, "dq76180b_mqtt_module_version"));
        auto connect = reinterpret_cast<decltype(&dq76180b_mqtt_connect)>(dlsym(module, "dq76180b_mqtt_connect"));
        if (version == nullptr || connect == nullptr) {
            dlclose(module);
            throw CardError("mqtt: " + candidate.string() + " is not the tool's MQTT output");
        }
        if (std::string(version()) != DQ76180B_MQTT_MODULE_VERSION) {
            const std::string message = "mqtt: " + candidate.string() + " is of version " + version() +
                                        ", the tool of " + DQ76180B_MQTT_MODULE_VERSION + ": reinstall the tool";
            dlclose(module);
            throw CardError(message);
        }
        loaded_path = candidate.string();
        loaded_connect = connect;
        return connect;
    }
    throw CardError("mqtt: the MQTT output is not installed (no " + looked + ")");
}

// The topic under the card's prefix that each command publishes to.
const char *topic_kind(const std::string &command) {
    if (command == "ad stream") return "samples";
    if (command == "irq watch") return "interrupts";
    return "counts";
}

class MqttExtension final : public SinkExtension {
public:
    void add_options(CLI::App &command) override {
        CLI::Option *url = command.add_option("--mqtt", options_.url,
                                              "Also publish every row or event to the MQTT broker at URL "
                                              "(mqtt://HOST[:PORT], mqtts://HOST[:PORT])")
                               ->type_name("URL")
                               ->group("MQTT");
        command.add_option("--topic", options_.topic_prefix,
                           "Topic prefix (default dq76180b/<hostname>/card<N>)")
            ->type_name("PREFIX")->group("MQTT")->needs(url);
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
        if (options_.url.empty()) return nullptr;
        if (!qos_text_.empty()) options_.qos = static_cast<int>(parse_unsigned(qos_text_, "--qos", 0, 2));
        if (!buffer_text_.empty())
            options_.buffer = static_cast<std::size_t>(parse_unsigned(buffer_text_, "--buffer", 1, 10000000));
        const auto connect = load_module();
        std::string error;
        bool usage = false;
        std::unique_ptr<RecordSink> sink(connect(options_, topic_kind(command), error, usage));
        // Mistyped settings are usage errors, like those of other options.
        if (!sink && usage) throw UsageError("mqtt: " + error);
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

void use_mqtt_module(const std::string &path) {
    std::lock_guard<std::mutex> lock(module_mutex);
    chosen_module = path;
}

}  // namespace dq76180b::tool
