// SPDX-License-Identifier: MIT
#include "mqtt_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace dq76180b::tool {
namespace {

constexpr char kOnline[] = "online";
constexpr char kOffline[] = "offline";
constexpr int kKeepaliveSeconds = 10;
// Messages handed to the client at once; the rest wait in our own buffer,
// where the bound is kept.
constexpr size_t kMaxInFlight = 256;
constexpr std::chrono::milliseconds kFirstRetry{500};
constexpr std::chrono::milliseconds kLongestRetry{30000};
constexpr std::chrono::milliseconds kLongestPoll{1000};  // keepalive is looked after between polls
constexpr std::chrono::milliseconds kStatusBound{1000};

struct LibraryInit {
    LibraryInit() { mosquitto_lib_init(); }
    ~LibraryInit() { mosquitto_lib_cleanup(); }
};

void init_library_once() {
    static LibraryInit init;
}

// The card a row or header names, whether its JSON holds the number as
// signed or unsigned; `otherwise` when it names none.
unsigned card_of(const nlohmann::json &object, unsigned otherwise) {
    const auto it = object.find("card");
    if (it == object.end() || !it->is_number_integer() || it->get<int64_t>() < 0) return otherwise;
    return it->get<unsigned>();
}

std::string client_error(int rc) {
    return rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : std::string(mosquitto_strerror(rc));
}

}  // namespace

MqttSink::MqttSink(const MqttOptions &options, std::string kind)
    : options_(options), kind_(std::move(kind)), status_topic_(status_topic_for(options)) {}

std::unique_ptr<MqttSink> MqttSink::connect(const MqttOptions &options, const std::string &kind,
                                            std::string &error) {
    std::unique_ptr<MqttSink> sink(new MqttSink(options, kind));
    if (error = check_settings(options, sink->address_); !error.empty()) return nullptr;
    if (error = load_credentials(options, sink->credentials_); !error.empty()) return nullptr;
    if (sink->address_.tls && !options.ca_file.empty() && access(options.ca_file.c_str(), R_OK) != 0) {
        error = "--mqtt-ca '" + options.ca_file + "': cannot read the file: " + std::strerror(errno);
        return nullptr;
    }
    if (sink->address_.tls) {
        sink->tls_ = BrokerTls::make(sink->address_.host, options.ca_file, error, options.cert_file, options.key_file);
        if (!sink->tls_) return nullptr;
    }
    if (!sink->credentials_.username.empty() && !sink->address_.tls)
        std::fprintf(stderr, "mqtt: warning: the password goes to %s unencrypted; use mqtts:// beyond this host\n",
                     sink->address_.host.c_str());
    sink->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (sink->wake_fd_ < 0) {
        error = std::string("cannot make an eventfd: ") + std::strerror(errno);
        return nullptr;
    }
    init_library_once();
    sink->publisher_ = std::thread(&MqttSink::run, sink.get());
    std::unique_lock<std::mutex> lock(sink->mutex_);
    sink->changed_.wait(lock, [&] { return sink->started_; });
    if (!sink->start_error_.empty()) {
        error = sink->start_error_;
        return nullptr;
    }
    return sink;
}

MqttSink::~MqttSink() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!finishing_) {
            finishing_ = true;
            finish_deadline_ = Clock::now();
        }
    }
    wake();
    changed_.notify_all();
    if (publisher_.joinable()) publisher_.join();
    if (wake_fd_ >= 0) close(wake_fd_);
}

void MqttSink::wake() {
    if (wake_fd_ < 0) return;
    const uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof one) < 0 && errno != EAGAIN) std::perror("mqtt: eventfd");
}

// The publishing thread: connects, serves the connection until it is lost
// or the stream is finished, and connects anew with growing pauses.
void MqttSink::run() {
    std::chrono::milliseconds retry = kFirstRetry;
    bool first = true;
    for (;;) {
        std::string error;
        bool opened = open_connection(error);
        // On every connection: the broker may have published the last will
        // since the one before.
        if (opened && !publish_status(kOnline, Clock::now() + options_.connect_timeout)) {
            opened = false;
            error = "the MQTT broker at " + options_.url + " did not acknowledge the status on " + status_topic_;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            connected_ = opened;
            if (!opened) set_last_error(error);
        }
        if (first) {
            if (!opened) close_connection(false);
            std::lock_guard<std::mutex> lock(mutex_);
            started_ = true;
            start_error_ = opened || options_.start_without_broker ? "" : error;
            changed_.notify_all();
            if (!start_error_.empty()) return;
            first = false;
        }
        if (opened) {
            retry = kFirstRetry;
            if (serve_connection()) return;
            std::lock_guard<std::mutex> lock(mutex_);
            connected_ = false;
            set_last_error("the connection to the MQTT broker at " + options_.url + " was lost");
        }
        close_connection(false);
        std::unique_lock<std::mutex> lock(mutex_);
        if (finishing_ && Clock::now() >= finish_deadline_) break;
        const Clock::time_point next = Clock::now() + retry;
        changed_.wait_until(lock, finishing_ ? std::min(next, finish_deadline_) : next,
                            [&] { return finishing_ && Clock::now() >= finish_deadline_; });
        if (finishing_ && Clock::now() >= finish_deadline_) break;
        retry = std::min(retry * 2, kLongestRetry);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    changed_.notify_all();
}

// A new client, connected and accepted by the broker within the connect
// timeout, or false with the reason.
bool MqttSink::open_connection(std::string &error) {
    // Unique per host and process: a second client with the same id would
    // take the session over, and each would throw the other off.
    const std::string client_id = !options_.client_id.empty()
                                      ? options_.client_id
                                      : "dq76180b-" + local_hostname() + "-" + std::to_string(getpid());
    client_ = mosquitto_new(client_id.c_str(), true, this);
    if (client_ == nullptr) {
        error = "cannot create an MQTT client";
        return false;
    }
    mosquitto_connect_callback_set(client_, on_connect);
    mosquitto_disconnect_callback_set(client_, on_disconnect);
    mosquitto_publish_v5_callback_set(client_, on_publish);
    // MQTT 5: the broker states how many messages it takes in flight (the
    // client keeps to it), and its acknowledgement says when it refused one;
    // an MQTT 3.1.1 broker past its quota drops a message without a word.
    int rc = mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_will_set(client_, status_topic_.c_str(), sizeof kOffline - 1, kOffline, 1, true);
    // The client's own default of 20 unacknowledged messages would make the
    // round trip, not the broker, set the rate.
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_int_option(client_, MOSQ_OPT_SEND_MAXIMUM, static_cast<int>(kMaxInFlight));
    if (rc == MOSQ_ERR_SUCCESS && !credentials_.username.empty())
        rc = mosquitto_username_pw_set(client_, credentials_.username.c_str(), credentials_.password.c_str());
    if (rc != MOSQ_ERR_SUCCESS) {
        error = std::string("cannot set the MQTT client up: ") + mosquitto_strerror(rc);
        return false;
    }
    if (tls_) {
        // Our own context: its verification keeps the check that failed.
        tls_->clear();
        mosquitto_log_callback_set(client_, on_log);
        // Without its defaults, which would put its own verification in place of ours.
        rc = mosquitto_int_option(client_, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_void_option(client_, MOSQ_OPT_SSL_CTX, tls_->context());
        if (rc != MOSQ_ERR_SUCCESS) {
            error = std::string("cannot set TLS up: ") + mosquitto_strerror(rc);
            return false;
        }
    }
    connection_lost_ = false;
    connect_result_ = -1;
    client_error_.clear();
    status_in_flight_ = 0;
    early_acks_.clear();
    // The handshake may fail inside the connect call itself (when the
    // broker answers at once) or later on the loop: the same words for both.
    auto tls_failure = [&]() -> std::string {
        if (!tls_) return {};
        const std::string failure = tls_->failure(client_error_);
        return failure.empty() ? failure
                               : "the TLS connection to the MQTT broker at " + options_.url + " failed: " + failure;
    };
    if (rc = mosquitto_connect_async(client_, address_.host.c_str(), address_.port, kKeepaliveSeconds);
        rc != MOSQ_ERR_SUCCESS) {
        error = rc == MOSQ_ERR_TLS ? tls_failure() : std::string();
        if (error.empty()) error = "cannot reach the MQTT broker at " + options_.url + ": " + client_error(rc);
        return false;
    }
    Clock::time_point deadline = Clock::now() + options_.connect_timeout;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (finishing_) deadline = std::min(deadline, finish_deadline_);
    }
    while (connect_result_ < 0 && !connection_lost_ && Clock::now() < deadline) pump(deadline);
    if (connect_result_ == 0) return true;
    if (connect_result_ > 0)
        error = "the MQTT broker at " + options_.url +
                " refused the connection: " + mosquitto_reason_string(connect_result_);
    else if (connection_lost_) {
        error = tls_failure();
        if (error.empty())
            error = "cannot reach the MQTT broker at " + options_.url + ": the connection ended before it was accepted";
    } else
        error = "no answer from the MQTT broker at " + options_.url + " within " +
                std::to_string(options_.connect_timeout.count()) + " ms";
    return false;
}

// Ends the client; what it had not delivered goes back to the front of the
// buffer, in order, for the next connection.
void MqttSink::close_connection(bool clean) {
    if (client_ == nullptr) return;
    if (clean) {
        mosquitto_disconnect(client_);
        pump(Clock::now() + kStatusBound);  // writes the DISCONNECT
    }
    mosquitto_destroy(client_);
    client_ = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t returned = batch_.size() + unacknowledged_;
    for (auto it = batch_.rbegin(); it != batch_.rend(); ++it) buffer_.push_front(std::move(*it));
    for (auto it = in_flight_.rbegin(); it != in_flight_.rend(); ++it)
        if (!it->acknowledged) buffer_.push_front(std::move(it->message));
    // Those acknowledged behind one that was not are delivered all the same.
    delivered_ += in_flight_.size() - unacknowledged_;
    batch_.clear();
    in_flight_.clear();
    unacknowledged_ = 0;
    counts_.published += delivered_;
    held_ -= returned + delivered_;
    delivered_ = 0;
    in_flight_now_ = 0;
}

// True when the stream is finished (flushed, or out of time), false when the
// connection was lost.
bool MqttSink::serve_connection() {
    for (;;) {
        if (!publish_pending()) return false;
        Clock::time_point until = Clock::now() + kLongestPoll;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (finishing_) {
                const bool flushed = buffer_.empty() && held_ == 0;
                if (flushed || Clock::now() >= finish_deadline_) {
                    lock.unlock();
                    // Without the flush the broker's last will says offline.
                    if (flushed) publish_status(kOffline, Clock::now() + kStatusBound);
                    close_connection(flushed);
                    lock.lock();
                    done_ = true;
                    changed_.notify_all();
                    return true;
                }
                until = std::min(until, finish_deadline_);
            }
        }
        if (!pump(until)) return false;
    }
}

// Hands the buffer's messages to the client, oldest first, up to the
// in-flight bound; false when the connection was lost. The lock is taken
// once a batch, not once a message.
bool MqttSink::publish_pending() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            share_progress();
            while (!buffer_.empty() && batch_.size() + in_flight_.size() < kMaxInFlight) {
                batch_.push_back(std::move(buffer_.front()));
                buffer_.pop_front();
                ++held_;
            }
            // Until the buffer is empty or the client holds all it may:
            // QoS 0 messages are let go as they are written.
            if (batch_.empty() || connection_lost_) return !connection_lost_;
        }
        if (!publish_batch()) return false;
    }
}

// Hands the batch to the client; false when the connection was lost.
bool MqttSink::publish_batch() {
    while (!batch_.empty()) {
        // A message stays in the batch while the client takes it: if the
        // connection goes, close_connection() buffers it again.
        Message &message = batch_.front();
        int mid = 0;
        const int rc = mosquitto_publish(client_, &mid, topic_of(message.card).c_str(),
                                         static_cast<int>(message.payload.size()), message.payload.data(),
                                         options_.qos, false);
        if (rc != MOSQ_ERR_SUCCESS) return false;
        in_flight_.push_back(InFlight{mid, std::move(message), false});
        ++unacknowledged_;
        batch_.pop_front();
        // QoS 0: the client wrote it, and said so, before it told us the mid.
        const auto early = std::find_if(early_acks_.begin(), early_acks_.end(),
                                        [mid](const std::pair<int, int> &ack) { return ack.first == mid; });
        if (early != early_acks_.end()) {
            acknowledge(mid, early->second);
            early_acks_.erase(early);
        }
    }
    return !connection_lost_;
}

// With the lock held: what the publishing thread delivered since the last
// call, for counts() and the bound.
void MqttSink::share_progress() {
    counts_.published += delivered_;
    held_ -= delivered_;
    delivered_ = 0;
    in_flight_now_ = unacknowledged_;
}

// The retained status; published only while no data message is in flight,
// so an acknowledgement of no data message is its own.
bool MqttSink::publish_status(const char *status, Clock::time_point deadline) {
    ++status_in_flight_;
    status_refused_ = false;
    const int rc =
        mosquitto_publish(client_, nullptr, status_topic_.c_str(), static_cast<int>(std::strlen(status)), status, 1, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        status_in_flight_ = 0;
        return false;
    }
    while (status_in_flight_ > 0 && !connection_lost_ && Clock::now() < deadline) pump(deadline);
    const bool delivered = status_in_flight_ == 0 && !status_refused_;
    status_in_flight_ = 0;
    return delivered;
}

// One round of the client's network work: waits for its socket (or a wake-up)
// until `until` at the latest, then reads, writes and keeps the connection
// alive. The client's callbacks run in here. False when the connection is lost.
bool MqttSink::pump(Clock::time_point until) {
    const int socket = mosquitto_socket(client_);
    if (socket < 0) {
        connection_lost_ = true;
        return false;
    }
    pollfd fds[2] = {{socket, static_cast<short>(POLLIN | (mosquitto_want_write(client_) ? POLLOUT : 0)), 0},
                     {wake_fd_, POLLIN, 0}};
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    const int timeout = static_cast<int>(std::clamp<int64_t>(wait.count(), 0, kLongestPoll.count()));
    if (poll(fds, 2, timeout) < 0 && errno != EINTR) {
        connection_lost_ = true;
        return false;
    }
    if (fds[1].revents & POLLIN) {
        uint64_t count = 0;
        if (read(wake_fd_, &count, sizeof count) < 0 && errno != EAGAIN) std::perror("mqtt: eventfd");
    }
    int rc = MOSQ_ERR_SUCCESS;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) rc = mosquitto_loop_read(client_, 1);
    if (rc == MOSQ_ERR_SUCCESS && (fds[0].revents & POLLOUT)) rc = mosquitto_loop_write(client_, 1);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(client_);
    if (rc != MOSQ_ERR_SUCCESS) connection_lost_ = true;
    if (delivered_ > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        share_progress();
    }
    return !connection_lost_;
}

// On the publishing thread: made once per card.
const std::string &MqttSink::topic_of(unsigned card) {
    auto it = topics_.find(card);
    if (it == topics_.end()) it = topics_.emplace(card, topic_prefix_for(options_, card) + "/" + kind_).first;
    return it->second;
}

void MqttSink::begin(const nlohmann::json &header) {
    std::lock_guard<std::mutex> lock(mutex_);
    card_ = card_of(header, card_);
}

void MqttSink::record(const nlohmann::json &row) {
    std::string payload = row.dump();
    bool was_empty = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (buffer_.size() + held_ >= options_.buffer) {
            ++counts_.dropped;
            return;
        }
        was_empty = buffer_.empty();
        buffer_.push_back(Message{card_of(row, card_), std::move(payload)});
    }
    // The publishing thread takes everything buffered at each wake-up.
    if (was_empty) wake();
}

bool MqttSink::finish(const nlohmann::json &, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    finishing_ = true;
    finish_deadline_ = Clock::now() + bound;
    lock.unlock();
    wake();
    changed_.notify_all();
    lock.lock();
    changed_.wait(lock, [&] { return done_; });
    counts_.unsent = buffer_.size() + held_;
    const Counts final_counts = counts_;
    const std::string refusal = refusal_;
    lock.unlock();
    if (publisher_.joinable()) publisher_.join();
    if (final_counts.dropped > 0)
        std::fprintf(stderr, "mqtt: %llu messages dropped: the buffer of %zu was full (the broker was away or slower than the card)\n",
                     static_cast<unsigned long long>(final_counts.dropped), options_.buffer);
    if (final_counts.refused > 0)
        std::fprintf(stderr, "mqtt: %llu messages refused by the MQTT broker at %s: %s\n",
                     static_cast<unsigned long long>(final_counts.refused), options_.url.c_str(), refusal.c_str());
    if (final_counts.unsent > 0)
        std::fprintf(stderr, "mqtt: %llu messages not delivered to %s within %lld ms\n",
                     static_cast<unsigned long long>(final_counts.unsent), options_.url.c_str(),
                     static_cast<long long>(bound.count()));
    return final_counts.dropped == 0 && final_counts.unsent == 0 && final_counts.refused == 0;
}

MqttSink::Counts MqttSink::counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Counts counts = counts_;
    counts.in_flight = in_flight_now_;
    counts.buffered = buffer_.size() + held_;
    counts.connected = connected_;
    return counts;
}

std::string MqttSink::last_error(double &when) const {
    std::lock_guard<std::mutex> lock(mutex_);
    when = last_error_time_;
    return last_error_;
}

void MqttSink::set_last_error(std::string error) {
    last_error_ = std::move(error);
    last_error_time_ = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The callbacks run on the publishing thread, inside pump().
void MqttSink::on_connect(mosquitto *, void *self, int code) {
    static_cast<MqttSink *>(self)->connect_result_ = code;
}

void MqttSink::on_disconnect(mosquitto *, void *self, int) {
    static_cast<MqttSink *>(self)->connection_lost_ = true;
}

// OpenSSL's reasons reach us only through the client's log.
void MqttSink::on_log(mosquitto *, void *self, int level, const char *text) {
    auto *sink = static_cast<MqttSink *>(self);
    // The first is the cause; what follows it is the consequence.
    if (level == MOSQ_LOG_ERR && text != nullptr && sink->client_error_.empty()) sink->client_error_ = text;
}

// A reason code of 128 or more is the broker's refusal: the message is lost.
void MqttSink::on_publish(mosquitto *, void *self, int mid, int reason, const mosquitto_property *) {
    auto *sink = static_cast<MqttSink *>(self);
    if (sink->acknowledge(mid, reason)) return;
    if (sink->status_in_flight_ > 0) {
        --sink->status_in_flight_;
        if (reason >= MQTT_RC_UNSPECIFIED) sink->status_refused_ = true;
    } else {
        sink->early_acks_.emplace_back(mid, reason);
    }
}

// On the publishing thread: marks a data message delivered, or refused,
// and lets the delivered ones at the front go; false when `mid` is none of
// them. Acknowledgements come mostly in order, so the search ends at once.
bool MqttSink::acknowledge(int mid, int reason) {
    const auto entry = std::find_if(in_flight_.begin(), in_flight_.end(),
                                    [mid](const InFlight &in_flight) { return in_flight.mid == mid; });
    if (entry == in_flight_.end() || entry->acknowledged) return entry != in_flight_.end();
    entry->acknowledged = true;
    --unacknowledged_;
    if (reason >= MQTT_RC_UNSPECIFIED) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counts_.refused;
        refusal_ = mosquitto_reason_string(reason);
    }
    while (!in_flight_.empty() && in_flight_.front().acknowledged) {
        in_flight_.pop_front();
        ++delivered_;
    }
    return true;
}

}  // namespace dq76180b::tool
