// Settings of the launcher, from the environment variable DQ76180B_SIM:
// a list of key=value words separated by spaces or semicolons, for example
//   DQ76180B_SIM="cards=0,3 count=2"     two cards, numbered 0 and 3
//   DQ76180B_SIM="node=missing"          no device node: open fails
// Keys the core does not know are offered to the card models.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sim_core.h"

namespace dqsim {
namespace {

constexpr char kVariable[] = "DQ76180B_SIM";

template <typename Visit>
void for_each_setting(Visit visit) {
    const char *text = std::getenv(kVariable);
    if (text == nullptr) return;
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t end = rest.find_first_of(" ;\t\n");
        const std::string_view word = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (word.empty()) continue;
        const size_t equals = word.find('=');
        visit(word.substr(0, equals), equals == std::string_view::npos ? std::string_view{} : word.substr(equals + 1));
    }
}

bool parse_number(std::string_view text, uint32_t &number) {
    const std::string copy(text);
    char *end = nullptr;
    const unsigned long value = std::strtoul(copy.c_str(), &end, 0);
    if (copy.empty() || *end != '\0' || value > 0xffffffffu) return false;
    number = static_cast<uint32_t>(value);
    return true;
}

void complain(std::string_view key, std::string_view value) {
    std::fprintf(stderr, "%s: ignoring setting '%.*s=%.*s'\n", kVariable, static_cast<int>(key.size()), key.data(),
                 static_cast<int>(value.size()), value.data());
}

bool core_key(std::string_view key) {
    return key == "cards" || key == "count" || key == "node" || key == "clock";
}

}  // namespace

Setup setup_from_environment() {
    Setup setup;
    setup.real_time = true;
    for_each_setting([&](std::string_view key, std::string_view value) {
        uint32_t number = 0;
        if (key == "cards") {
            setup.cards.clear();
            std::string_view list = value;
            int index = 0;
            while (!list.empty()) {
                const size_t comma = list.find(',');
                if (parse_number(list.substr(0, comma), number) && index < static_cast<int>(kMaxSimCards))
                    setup.cards.push_back(CardSpec{index++, number, 0, 0});
                else
                    complain(key, value);
                list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
            }
        } else if (key == "count" && parse_number(value, number)) {
            setup.reported_count = static_cast<int>(number & 0xff);
        } else if (key == "node" && (value == "missing" || value == "present")) {
            setup.device_node = value == "present";
        } else if (key == "clock" && (value == "manual" || value == "real")) {
            setup.real_time = value == "real";
        } else if (core_key(key)) {
            complain(key, value);
        }
    });
    return setup;
}

void apply_environment_settings() {
    for_each_setting([](std::string_view key, std::string_view value) {
        if (!core_key(key) && !model_setting(key, value)) complain(key, value);
    });
}

}  // namespace dqsim
