// A stream's rows or a watch's events published to an MQTT broker, one
// message per row or event, with the JSON the JSON Lines output writes.
//
// record() never waits for the network: messages go into a bounded buffer
// that a publishing thread drains while the broker is connected. While the
// broker is away the client reconnects with backoff and the buffer holds what
// the card measured; beyond the bound new messages are dropped and counted.
// A retained status topic says "online", and the broker says "offline" (the
// last will) when the tool goes away without saying so itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "mqtt_options.h"
#include "record_sink.h"

struct mosquitto;

namespace dq76180b::tool {

class MqttSink final : public RecordSink {
public:
    // Connects to the broker and waits for it to accept, within the connect
    // timeout. `kind` names the messages' topic under the card's prefix
    // ("samples", "interrupts", "counts"); `card` gives the default prefix
    // and the status topic. Null with `error` set when it cannot connect.
    static std::unique_ptr<MqttSink> connect(const MqttOptions &options, const std::string &kind, unsigned card,
                                             std::string &error);
    ~MqttSink() override;

    void begin(const nlohmann::json &header) override;
    void record(const nlohmann::json &row) override;
    bool finish(const nlohmann::json &summary, std::chrono::milliseconds bound) override;

    struct Counts {
        uint64_t published = 0;  // acknowledged by the broker (QoS 1, 2) or written (QoS 0)
        uint64_t lost = 0;       // QoS 0 messages not yet written when the connection dropped
        uint64_t dropped = 0;    // not buffered: the bound was reached
        uint64_t unsent = 0;     // still buffered when finish() gave up
    };
    Counts counts() const;

private:
    struct Message {
        std::string topic;
        std::string payload;
    };

    MqttSink(const MqttOptions &options, std::string kind, unsigned card);
    bool start(std::string &error);
    void publish_loop();
    bool publish_status(const char *status, std::chrono::milliseconds bound);
    std::string topic_for(const nlohmann::json &row) const;

    static void on_connect(mosquitto *, void *self, int code);
    static void on_disconnect(mosquitto *, void *self, int code);
    static void on_publish(mosquitto *, void *self, int mid);

    MqttOptions options_;
    std::string kind_;
    unsigned card_;
    std::string status_topic_;
    mosquitto *client_ = nullptr;
    bool loop_running_ = false;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Message> buffer_;
    uint64_t in_flight_ = 0;  // handed to the client, not yet acknowledged
    int status_in_flight_ = 0;
    bool connected_ = false;
    int connect_result_ = -1;  // CONNACK code of the latest attempt; -1 none yet
    bool stopping_ = false;
    Counts counts_;
    std::thread publisher_;
};

}  // namespace dq76180b::tool
