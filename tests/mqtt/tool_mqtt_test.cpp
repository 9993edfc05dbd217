// SPDX-License-Identifier: MIT
// The dq76180b command with --mqtt: what it measures arrives at a real
// broker one message per row, and a broker it cannot use stops it before
// the card is touched.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "broker.h"
#include "mqtt_extension.h"
#include "tool_test_support.h"

using dqtool::run_tool;
using nlohmann::json;

namespace {

// Runs the command-line tool inside the test process against simulated card 0 and a broker that
// the test starts itself. The delivery tests compare what a subscriber received with what the tool
// printed or with the interrupts that were fired. The failure tests read the simulator's count of
// sampling requests before and after a run, so an unchanged count shows that the card was left
// alone. The module path is set through a free function and outlives a single run, so the test
// that points it elsewhere puts it back.
class ToolMqtt : public dqtool::ToolTest {
protected:
    void SetUp() override {
        // The in-process tool is not beside the module, as the installed one is.
        dq76180b::tool::use_mqtt_module(DQ76180B_MQTT_MODULE);
        power_up({0}, true);
        ASSERT_EQ(dq76180b_sim_set_dc(0, 0, 2.5), 0);
    }
};

TEST_F(ToolMqtt, EveryStreamedSampleArrivesAsOneMessageInOrder) {
    dqtest::Broker broker;
    // Subscribes before the tool starts, as a message published earlier could pass with nobody
    // listening. The # also takes in the online and offline messages beside the samples.
    dqtest::Subscriber subscriber(broker.port(), "lab/stand1/#");
    const dqtool::ToolRun run = run_tool({"ad", "stream", "--mode", "0", "--channels", "0", "--samples", "40",
                                          "--interval", "5ms", "--json", "--mqtt", broker.url(), "--topic",
                                          "lab/stand1/card0"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(subscriber.wait_for(42));  // online, 40 samples, offline
    std::vector<json> published;
    // Only the samples topic is parsed as rows. The online and offline messages counted above
    // arrive under other topics and would upset the comparison.
    for (const dqtest::Received &m : subscriber.messages())
        if (m.topic == "lab/stand1/card0/samples") published.push_back(json::parse(m.payload));
    std::vector<json> written;
    for (const json &line : run.json_lines())
        if (line.at("type") == "sample") written.push_back(line);
    ASSERT_EQ(published.size(), 40u);
    // Compares whole JSON objects in order, so a lost, repeated, swapped or altered sample fails
    // here.
    EXPECT_EQ(published, written);
    for (size_t i = 0; i < published.size(); ++i) {
        EXPECT_EQ(published[i].at("sample"), i);
        EXPECT_NEAR(published[i].at("ch0").get<double>(), 2.5, 0.001);
    }
}

TEST_F(ToolMqtt, EveryInterruptFiredArrivesAsOneEventMessage) {
    constexpr int kFired = 30;
    dqtest::Broker broker;
    dqtest::Subscriber subscriber(broker.port(), "lab/stand1/card0/interrupts");
    dqtool::ToolRun run;
    // The watch runs in a thread of its own because run_tool comes back only when the command has
    // ended, and that takes interrupts fired from this thread. run belongs to that thread until
    // join; reading it earlier would be a data race.
    std::thread watch([&] {
        run = run_tool({"irq", "watch", "--sources", "ttl0.3", "--count", std::to_string(kFired), "--timeout", "20s",
                        "--mqtt", broker.url(), "--topic", "lab/stand1/card0"});
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int signalled = 0;
    // Waits until the simulator reports a signalled interrupt source, so that nothing is fired
    // before the watch listens. A nonzero return counts as not ready yet. The deadline is shared
    // with the acknowledge loop below.
    while ((dq76180b_sim_interrupts_signalled(0, &signalled) != 0 || signalled == 0) &&
           std::chrono::steady_clock::now() < deadline)
        usleep(1000);
    ASSERT_EQ(signalled, 1);
    for (int i = 0; i < kFired; ++i) {
        // One at a time, so that each fired line is an interrupt of its own.
        dq76180b_sim_interrupt_counts counts{};
        ASSERT_EQ(dq76180b_sim_fire_interrupt(0, 3), 0);
        // The acknowledged count is cumulative: after the first interrupt (i = 0) it must reach 1,
        // after the last one 30. Firing again before that could merge two interrupts into one
        // event.
        while (dq76180b_sim_get_interrupt_counts(0, &counts) == 0 && counts.acknowledged < static_cast<uint64_t>(i + 1) &&
               std::chrono::steady_clock::now() < deadline)
            usleep(200);
    }
    watch.join();
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(subscriber.wait_for(kFired));
    const std::vector<dqtest::Received> messages = subscriber.messages();
    ASSERT_EQ(messages.size(), static_cast<size_t>(kFired));
    for (int i = 0; i < kFired; ++i) {
        const json event = json::parse(messages[i].payload);
        // Events are numbered from 1, while samples in the stream test are numbered from 0.
        EXPECT_EQ(event.at("event"), i + 1);
        EXPECT_EQ(event.at("card"), 0);
        EXPECT_EQ(event.at("sources"), json::array({"ttl0.3"}));
    }
}

TEST_F(ToolMqtt, ABrokerItCannotUseFailsBeforeTheCardIsTouched) {
    // This broker is set up with credentials. The last case connects without them and gets the
    // refusal.
    dqtest::Broker broker("stand", "secret");
    const std::string closed_port = "mqtt://127.0.0.1:" + std::to_string(dqtest::free_port());
    // Each case holds the MQTT arguments, a piece of the expected error text and the exit status.
    // The failure messages print mqtt[1], so a case needs at least two arguments.
    struct Case {
        std::vector<std::string> mqtt;
        const char *fragment;
        int status;  // settings mistyped are usage errors
    } cases[] = {
        {{"--mqtt", "tcp://127.0.0.1"}, "unknown scheme", 2},
        {{"--mqtt", "localhost"}, "unknown scheme", 2},
        {{"--mqtt", broker.url(), "--topic", "$SYS/stand1"}, "belong to the broker", 2},
        {{"--mqtt", "mqtts://127.0.0.1", "--mqtt-ca", "/nonexistent.pem"}, "'/nonexistent.pem': cannot read the file: No such file", 1},
        {{"--mqtt", closed_port}, "cannot reach the MQTT broker", 1},
        {{"--mqtt", broker.url()}, "refused the connection: Not authorized", 1},
    };
    // mkstemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char kept[] = "/tmp/dq76180b-kept-XXXXXX";
    const int fd = mkstemp(kept);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "earlier data\n", 13), 13);
    close(fd);
    for (const Case &c : cases) {
        std::vector<std::string> args = {"ad", "stream", "--mode", "0", "--samples", "5", "--interval", "5ms", "-o", kept};
        args.insert(args.end(), c.mqtt.begin(), c.mqtt.end());
        // Read anew for each case, because the counter belongs to the simulator and is compared
        // only with its own earlier value.
        const uint64_t sampling_requests = dq76180b_sim_request_count(DQ76180B_SIM_REQ_SAMPLING);
        const dqtool::ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, c.status) << c.mqtt[1];
        EXPECT_NE(run.err.find(c.fragment), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << c.mqtt[1];
        EXPECT_EQ(dq76180b_sim_request_count(DQ76180B_SIM_REQ_SAMPLING), sampling_requests) << c.mqtt[1];
        // Reads the file back: a tool that opened its -o file for writing before it had checked
        // the broker would leave an empty first line.
        std::ifstream file(kept);
        std::string first_line;
        std::getline(file, first_line);
        EXPECT_EQ(first_line, "earlier data") << "the -o file was emptied: " << c.mqtt[1];
    }
    unlink(kept);
}

TEST_F(ToolMqtt, AMissingModuleSaysSoBeforeTheCardIsTouched) {
    dqtest::Broker broker;
    dq76180b::tool::use_mqtt_module("/nonexistent/dq76180b-mqtt.so");
    const uint64_t sampling_requests = dq76180b_sim_request_count(DQ76180B_SIM_REQ_SAMPLING);
    const dqtool::ToolRun run =
        run_tool({"ad", "stream", "--mode", "0", "--samples", "5", "--interval", "5ms", "--mqtt", broker.url()});
    dq76180b::tool::use_mqtt_module(DQ76180B_MQTT_MODULE);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the MQTT output is not installed (no /nonexistent/dq76180b-mqtt.so)"), std::string::npos)
        << run.err;
    EXPECT_EQ(dq76180b_sim_request_count(DQ76180B_SIM_REQ_SAMPLING), sampling_requests);
    // Without --mqtt the module is not needed.
    dq76180b::tool::use_mqtt_module("/nonexistent/dq76180b-mqtt.so");
    // The module path still points nowhere, so status 0 shows that the module is looked for only
    // when --mqtt is given.
    EXPECT_EQ(run_tool({"ad", "stream", "--mode", "0", "--samples", "2", "--interval", "5ms"}).status, 0);
    dq76180b::tool::use_mqtt_module(DQ76180B_MQTT_MODULE);
}

TEST_F(ToolMqtt, MqttSettingsWithoutABrokerAreAUsageError) {
    const dqtool::ToolRun run = run_tool({"ad", "stream", "--mode", "0", "--samples", "1", "--qos", "1"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--mqtt"), std::string::npos) << run.err;
}

}  // namespace
