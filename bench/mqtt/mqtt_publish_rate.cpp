// SPDX-License-Identifier: MIT
// The MQTT sink's side of bench/mqtt/run.sh:
//   mqtt_publish_rate rows FILE COUNT      writes COUNT rows of `ad stream
//                                          --json`'s shape, one a line
//   mqtt_publish_rate publish URL QOS FILE publishes each line of FILE as one
//                                          message, as the tool does, and
//                                          prints the seconds from the start
//                                          of the connection to the broker's
//                                          last acknowledgement
// The rows are parsed before the clock starts: the tool hands the sink
// parsed rows.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "mqtt_sink.h"

using nlohmann::json;

namespace {

int write_rows(const char *file, long count) {
    std::ofstream out(file);
    for (long i = 0; i < count; ++i) {
        json row = {{"type", "sample"}, {"card", 0}, {"sample", i}, {"monotonic_s", 13055.068927 + i * 1e-4}};
        for (int channel = 0; channel < 8; ++channel)
            row["ch" + std::to_string(channel)] = 2.5 + channel * 0.001 + (i % 1000) * 1e-6;
        out << row.dump() << '\n';
    }
    return out ? 0 : 1;
}

int publish(const char *url, int qos, const char *file) {
    std::vector<json> rows;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) rows.push_back(json::parse(line));
    dq76180b::tool::MqttOptions options;
    options.url = url;
    options.qos = qos;
    options.topic_prefix = "bench/card0";
    options.buffer = rows.size() + 1;  // the rate, not the bound, is measured
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    auto sink = dq76180b::tool::MqttSink::connect(options, "samples", error);
    if (!sink) {
        std::fprintf(stderr, "mqtt_publish_rate: %s\n", error.c_str());
        return 1;
    }
    for (const json &row : rows) sink->record(row);
    const bool complete = sink->finish(json::object(), std::chrono::seconds(120));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%.6f\n", elapsed.count());
    return complete ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "rows" && argc == 4) return write_rows(argv[2], std::atol(argv[3]));
    if (what == "publish" && argc == 5) return publish(argv[2], std::atoi(argv[3]), argv[4]);
    std::fprintf(stderr, "usage: mqtt_publish_rate rows FILE COUNT | publish URL QOS FILE\n");
    return 2;
}
