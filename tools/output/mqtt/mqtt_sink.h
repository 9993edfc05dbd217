// SPDX-License-Identifier: MIT
// A stream's rows or a watch's events published to an MQTT broker, one
// message per row or event, with the JSON the JSON Lines output writes.
//
// record() never waits for the network: messages go into a bounded buffer
// that a publishing thread drains while the broker is connected. That thread
// alone drives the client (its socket, keepalive and callbacks), so nothing
// of the client runs behind our back. While the broker is away it connects
// anew with growing pauses, and the buffer holds what the card measured;
// beyond the bound new messages are dropped and counted. A retained status
// topic says "online", and the broker says "offline" (the last will) when
// the tool goes away without saying so itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "broker_tls.h"
#include "mqtt_options.h"
#include "record_sink.h"

struct mosquitto;
struct mqtt5__property;
typedef struct mqtt5__property mosquitto_property;

namespace dq76180b::tool {

class MqttSink final : public RecordSink {
public:
    // Connects to the broker and waits for it to accept, within the connect
    // timeout. `kind` names the messages' topic under the card's prefix
    // ("samples", "interrupts", "counts"). Null with `error` set when it
    // cannot connect.
    static std::unique_ptr<MqttSink> connect(const MqttOptions &options, const std::string &kind,
                                             std::string &error);
    ~MqttSink() override;

    void begin(const nlohmann::json &header) override;
    void record(const nlohmann::json &row) override;
    bool finish(const nlohmann::json &summary, std::chrono::milliseconds bound) override;

    struct Counts {
        uint64_t published = 0;  // acknowledged by the broker (QoS 1, 2) or written (QoS 0)
        uint64_t dropped = 0;    // not buffered: the bound was reached
        uint64_t unsent = 0;     // still buffered when finish() gave up
        uint64_t refused = 0;    // acknowledged with the broker's refusal (MQTT 5 reason code)
        uint64_t in_flight = 0;  // now: handed to the client, not yet acknowledged
        uint64_t buffered = 0;   // now: recorded and not yet acknowledged
        bool connected = false;  // now: to the broker
    };
    Counts counts() const;
    // The broker's or the connection's last failure, empty while none, and
    // when it came (Unix time, seconds).
    std::string last_error(double &when) const;

private:
    struct Message {
        unsigned card;  // its topic is the card's
        std::string payload;
    };
    struct InFlight {
        int mid;
        Message message;
        bool acknowledged;
    };
    using Clock = std::chrono::steady_clock;

    MqttSink(const MqttOptions &options, std::string kind);
    void run();
    bool open_connection(std::string &error);
    void close_connection(bool clean);
    bool serve_connection();
    bool publish_pending();
    bool publish_batch();
    bool publish_status(const char *status, Clock::time_point deadline);
    bool pump(Clock::time_point until);
    void wake();
    const std::string &topic_of(unsigned card);
    bool acknowledge(int mid, int reason);
    void share_progress();
    void set_last_error(std::string error);  // with mutex_ held

    static void on_connect(mosquitto *, void *self, int code);
    static void on_disconnect(mosquitto *, void *self, int code);
    static void on_publish(mosquitto *, void *self, int mid, int reason, const mosquitto_property *);
    static void on_log(mosquitto *, void *self, int level, const char *text);

    MqttOptions options_;
    std::string kind_;
    std::string status_topic_;
    BrokerAddress address_;
    Credentials credentials_;
    std::unique_ptr<BrokerTls> tls_;  // mqtts:// only
    int wake_fd_ = -1;  // eventfd: a message was recorded, or finish() was called
    // One client per connection, used by the publishing thread only; a lost
    // connection's client goes with what it held, and its unacknowledged
    // messages are sent again, in order, on the next one.
    mosquitto *client_ = nullptr;
    bool connection_lost_ = false;  // set by the client's callbacks on the publishing thread
    int connect_result_ = -1;       // CONNACK code of the connection's attempt; -1 none yet
    std::string client_error_;      // the client's last error of the attempt (OpenSSL's, say)
    int status_in_flight_ = 0;
    bool status_refused_ = false;
    // The publishing thread's own, so that a message costs it no lock: what
    // it took from the buffer, and what it handed to the client, in order.
    std::deque<Message> batch_;
    std::deque<InFlight> in_flight_;
    size_t unacknowledged_ = 0;                   // of in_flight_
    uint64_t delivered_ = 0;                      // let go since share_progress()
    std::vector<std::pair<int, int>> early_acks_;  // mid and reason code, acknowledged before publish() returned the mid
    std::map<unsigned, std::string> topics_;      // of each card

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    unsigned card_ = 0;               // of rows that name none: the stream header's
    std::deque<Message> buffer_;      // recorded, not yet taken by the publishing thread
    size_t held_ = 0;                 // taken by it and not yet delivered: the bound counts them
    uint64_t in_flight_now_ = 0;      // for counts()
    bool started_ = false;            // the first connection was made, or failed (start_error_)
    std::string start_error_;
    bool finishing_ = false;
    Clock::time_point finish_deadline_;
    bool done_ = false;
    Counts counts_;
    std::string refusal_;             // the broker's reason for the last refusal
    std::string last_error_;          // of the last connection that failed or was lost
    double last_error_time_ = 0;
    bool connected_ = false;
    std::thread publisher_;
};

}  // namespace dq76180b::tool
