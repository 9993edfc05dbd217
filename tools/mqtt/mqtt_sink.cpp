/*
 * Recorded rows go to an MQTT broker through two threads: the publisher started by start(), which
 * moves messages from the buffer to the client library, and the library's own network thread,
 * which calls on_connect, on_disconnect and on_publish. The callbacks and the callers share the
 * counters and flags under mutex_, and changed_ wakes whoever waits for them to change. A message
 * counts against the buffer's bound from record() until on_publish acknowledges it. connect() must
 * succeed before record() is called, and finish() flushes, stops the publisher and sends the
 * offline status.
 */
#include "mqtt_sink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <mosquitto.h>
#include <unistd.h>

namespace dq76180b::tool {
namespace {

constexpr char kOnline[] = "online";
constexpr char kOffline[] = "offline";
// A broker gives up on a silent client after one and a half keepalives, so after 15 seconds here
// it publishes the last will.
constexpr int kKeepaliveSeconds = 10;
// Messages handed to the client library at once; the rest wait in our own
// buffer, where the bound is kept.
constexpr uint64_t kMaxInFlight = 256;

struct LibraryInit {
    LibraryInit() { mosquitto_lib_init(); }
    ~LibraryInit() { mosquitto_lib_cleanup(); }
};

// The function-local static is built on the first call only, even with several threads, and its
// destructor runs the library's cleanup when the process exits.
void init_library_once() {
    static LibraryInit init;
}

bool valid_topic_prefix(const std::string &prefix) {
    return !prefix.empty() && mosquitto_pub_topic_check(prefix.c_str()) == MOSQ_ERR_SUCCESS;
}

}  // namespace

MqttSink::MqttSink(const MqttOptions &options, std::string kind, unsigned card)
    : options_(options), kind_(std::move(kind)), card_(card),
      status_topic_(topic_prefix_for(options, card) + "/status") {}

std::unique_ptr<MqttSink> MqttSink::connect(const MqttOptions &options, const std::string &kind, unsigned card,
                                            std::string &error) {
    if (options.qos < 0 || options.qos > 2) {
        error = "--qos " + std::to_string(options.qos) + ": expected 0, 1 or 2";
        return nullptr;
    }
    if (options.buffer == 0) {
        error = "--buffer 0: expected at least 1 message";
        return nullptr;
    }
    // The check is on the prefix derived for this card, not on the raw option, because that is
    // what the topics are built from.
    if (!valid_topic_prefix(topic_prefix_for(options, card))) {
        error = "--topic '" + options.topic_prefix + "': a topic prefix must be non-empty and hold no '+' or '#'";
        return nullptr;
    }
    std::unique_ptr<MqttSink> sink(new MqttSink(options, kind, card));
    // On failure the sink is destroyed here, so the destructor has to cope with every point at
    // which start() can stop: no client yet, or a client without its network thread.
    if (!sink->start(error)) return nullptr;
    return sink;
}

bool MqttSink::start(std::string &error) {
    BrokerAddress address;
    // The parsers return their error text, so an empty string means success.
    if (error = parse_broker_url(options_.url, address); !error.empty()) return false;
    Credentials credentials;
    if (error = load_credentials(options_, credentials); !error.empty()) return false;

    init_library_once();
    // Process 4242 with card 0 becomes "dq76180b-4242-card0". A broker drops the older of two
    // clients with one id, so the id must differ between processes and cards.
    const std::string client_id = "dq76180b-" + std::to_string(getpid()) + "-card" + std::to_string(card_);
    client_ = mosquitto_new(client_id.c_str(), true, this);
    if (client_ == nullptr) {
        error = "cannot create an MQTT client";
        return false;
    }
    mosquitto_connect_callback_set(client_, on_connect);
    mosquitto_disconnect_callback_set(client_, on_disconnect);
    mosquitto_publish_callback_set(client_, on_publish);
    // Reconnection waits grow exponentially from 1 second to at most 30.
    mosquitto_reconnect_delay_set(client_, 1, 30, true);
    // The will travels in the connect request, so it has to be set before connecting. The size
    // less one leaves out the terminating zero: 7 bytes for "offline".
    mosquitto_will_set(client_, status_topic_.c_str(), sizeof kOffline - 1, kOffline, 1, true);
    if (!credentials.username.empty())
        mosquitto_username_pw_set(client_, credentials.username.c_str(), credentials.password.c_str());
    if (address.tls) {
        // Exactly one of the two is non-null: the given CA file, or the system's certificate
        // directory when none was given.
        const char *ca_file = options_.ca_file.empty() ? nullptr : options_.ca_file.c_str();
        const char *ca_path = ca_file == nullptr ? "/etc/ssl/certs" : nullptr;
        if (const int rc = mosquitto_tls_set(client_, ca_file, ca_path, nullptr, nullptr, nullptr);
            rc != MOSQ_ERR_SUCCESS) {
            error = "--mqtt-ca '" + options_.ca_file + "': " + mosquitto_strerror(rc);
            return false;
        }
    }
    // This only begins the connection. The broker's answer arrives in on_connect, on the thread
    // that mosquitto_loop_start starts.
    if (const int rc = mosquitto_connect_async(client_, address.host.c_str(), address.port, kKeepaliveSeconds);
        rc != MOSQ_ERR_SUCCESS) {
        error = "cannot reach the MQTT broker at " + options_.url + ": " +
                (rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : std::string(mosquitto_strerror(rc)));
        return false;
    }
    if (const int rc = mosquitto_loop_start(client_); rc != MOSQ_ERR_SUCCESS) {
        error = std::string("cannot start the MQTT client: ") + mosquitto_strerror(rc);
        return false;
    }
    loop_running_ = true;

    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate reads stored state, so an answer that came before this wait is not missed.
    // Afterwards -1 still means no answer, 0 accepted, and a positive code a refusal.
    changed_.wait_for(lock, options_.connect_timeout, [&] { return connect_result_ >= 0; });
    if (connect_result_ != 0) {
        error = connect_result_ < 0
                    ? "no answer from the MQTT broker at " + options_.url + " within " +
                          std::to_string(options_.connect_timeout.count()) + " ms"
                    : "the MQTT broker at " + options_.url + " refused the connection: " +
                          mosquitto_connack_string(connect_result_);
        return false;
    }
    // publish_status() takes the same mutex, which is not recursive.
    lock.unlock();
    if (!publish_status(kOnline, options_.connect_timeout)) {
        error = "the MQTT broker at " + options_.url + " did not acknowledge the status message on " + status_topic_;
        return false;
    }
    publisher_ = std::thread(&MqttSink::publish_loop, this);
    return true;
}

// The retained status, waited for: it is published only while no data
// message is in flight, so the next acknowledgement is its own.
bool MqttSink::publish_status(const char *status, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counted before the call, because on_publish may run on the network thread before
    // mosquitto_publish returns. The lock is released for the call so that the callback can take
    // it.
    ++status_in_flight_;
    lock.unlock();
    const int rc = mosquitto_publish(client_, nullptr, status_topic_.c_str(), static_cast<int>(std::strlen(status)),
                                     status, 1, true);
    lock.lock();
    if (rc != MOSQ_ERR_SUCCESS) {
        --status_in_flight_;
        return false;
    }
    return changed_.wait_for(lock, bound, [&] { return status_in_flight_ == 0; });
}

// The publisher is joined before the client goes, since it calls into it. The disconnect comes
// before mosquitto_loop_stop, which without force waits for the network thread to end by itself.
// After finish() the publisher is already joined.
MqttSink::~MqttSink() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (publisher_.joinable()) publisher_.join();
    if (client_ != nullptr) {
        mosquitto_disconnect(client_);
        if (loop_running_) mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
    }
}

std::string MqttSink::topic_for(const nlohmann::json &row) const {
    unsigned card = card_;
    // A row's own card wins: with card_ 0, a row holding "card": 2 gets the topic for card 2. A
    // card that is missing or not stored as an unsigned number falls back to card_.
    if (const auto it = row.find("card"); it != row.end() && it->is_number_unsigned()) card = it->get<unsigned>();
    return topic_prefix_for(options_, card) + "/" + kind_;
}

void MqttSink::begin(const nlohmann::json &) {}

void MqttSink::record(const nlohmann::json &row) {
    // The row is serialized before the lock is taken, so the callbacks and the publisher do not
    // wait for it.
    Message message{topic_for(row), row.dump()};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Messages in flight count too: with a buffer of 1000, 744 waiting and 256 in flight, the
        // next one is dropped.
        if (buffer_.size() + in_flight_ >= options_.buffer) {
            ++counts_.dropped;
            return;
        }
        buffer_.push_back(std::move(message));
    }
    changed_.notify_all();
}

// The only thread that hands messages to the client, so they leave in the
// order they were recorded; a message the client refuses while the
// connection drops goes back to the front and waits for the reconnection.
void MqttSink::publish_loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] {
            return stopping_ || (connected_ && !buffer_.empty() && in_flight_ < kMaxInFlight);
        });
        if (stopping_) return;
        Message message = std::move(buffer_.front());
        buffer_.pop_front();
        // Counted while the lock is still held, so that an early on_publish finds the message and
        // finish() never sees it in neither place.
        ++in_flight_;
        lock.unlock();
        const int rc = mosquitto_publish(client_, nullptr, message.topic.c_str(),
                                         static_cast<int>(message.payload.size()), message.payload.data(),
                                         options_.qos, false);
        lock.lock();
        if (rc == MOSQ_ERR_SUCCESS) continue;
        // Moving the message back leaves the sum of buffered and in flight unchanged, so the bound
        // in record() still holds.
        --in_flight_;
        buffer_.push_front(std::move(message));
        connected_ = false;  // wait for on_connect before trying again
    }
}

bool MqttSink::finish(const nlohmann::json &, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool flushed = changed_.wait_for(lock, bound, [&] { return buffer_.empty() && in_flight_ == 0; });
    // Taken before the publisher stops: 10 buffered and 5 in flight give 15 unsent, and a complete
    // flush gives 0.
    counts_.unsent = buffer_.size() + in_flight_;
    stopping_ = true;
    const Counts final_counts = counts_;
    lock.unlock();
    changed_.notify_all();
    // Joined before the offline status goes out, so that no data message is published alongside it
    // and takes its acknowledgement.
    if (publisher_.joinable()) publisher_.join();
    // Without the flush the broker is away: its last will says offline.
    if (flushed) publish_status(kOffline, std::chrono::milliseconds(1000));
    if (final_counts.dropped > 0)
        std::fprintf(stderr, "mqtt: %llu messages dropped: the buffer of %zu was full while the broker was away\n",
                     static_cast<unsigned long long>(final_counts.dropped), options_.buffer);
    if (final_counts.lost > 0)
        std::fprintf(stderr, "mqtt: %llu QoS 0 messages lost when the connection to the broker dropped\n",
                     static_cast<unsigned long long>(final_counts.lost));
    if (final_counts.unsent > 0)
        std::fprintf(stderr, "mqtt: %llu messages not delivered to %s within %lld ms\n",
                     static_cast<unsigned long long>(final_counts.unsent), options_.url.c_str(),
                     static_cast<long long>(bound.count()));
    return final_counts.dropped == 0 && final_counts.lost == 0 && final_counts.unsent == 0;
}

MqttSink::Counts MqttSink::counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

// Runs again after each reconnection, and setting connected_ is what lets publish_loop() resume.
// `self` is the pointer given to mosquitto_new.
void MqttSink::on_connect(mosquitto *, void *self, int code) {
    auto *sink = static_cast<MqttSink *>(self);
    {
        std::lock_guard<std::mutex> lock(sink->mutex_);
        sink->connect_result_ = code;
        sink->connected_ = code == 0;
    }
    sink->changed_.notify_all();
}

void MqttSink::on_disconnect(mosquitto *, void *self, int) {
    auto *sink = static_cast<MqttSink *>(self);
    std::lock_guard<std::mutex> lock(sink->mutex_);
    sink->connected_ = false;
    // The client keeps QoS 1 and 2 messages and sends them again after the
    // reconnection; QoS 0 messages not yet written are gone.
    if (sink->options_.qos == 0) {
        // With 3 messages in flight, lost grows by 3 and their places in the buffer's bound become
        // free.
        sink->counts_.lost += sink->in_flight_;
        sink->in_flight_ = 0;
    }
}

void MqttSink::on_publish(mosquitto *, void *self, int) {
    auto *sink = static_cast<MqttSink *>(self);
    {
        std::lock_guard<std::mutex> lock(sink->mutex_);
        // The message id is ignored: an acknowledgement goes to the status first if one is
        // pending. The check on in_flight_ keeps the unsigned count from wrapping below zero after
        // on_disconnect has cleared it.
        if (sink->status_in_flight_ > 0) {
            --sink->status_in_flight_;
        } else if (sink->in_flight_ > 0) {
            --sink->in_flight_;
            ++sink->counts_.published;
        }
    }
    sink->changed_.notify_all();
}

}  // namespace dq76180b::tool
