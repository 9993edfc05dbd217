// SPDX-License-Identifier: MIT
#include "metrics_collector.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <set>
#include <vector>

#include "DQ76180B.h"
#include "card_calls.h"
#include "card_codes.h"
#include "dq76180b/host.h"

namespace dq76180bd {
namespace {

namespace v1 = dq76180b::v1;

constexpr unsigned kCounterChannels = 2;
static_assert(kInterruptSources == dq76180b::kIrqSources, "the source names cover every source bit");

// One library call on the service's own call path, whole between client
// calls; false when the card did not answer.
bool read_card(CardService &service, v1::Function function, std::initializer_list<uint32_t> args, bool with_output,
               v1::CallReply &reply) {
    v1::CallRequest request;
    request.set_function(function);
    for (const uint32_t arg : args) request.add_args(arg);
    if (with_output) request.add_outputs(0);
    bool ran = false;
    service.run_between_calls([&] {
        std::string error;
        ran = run_card_call(request, reply, error);
    });
    return ran && reply.result() == 0;
}

void family(std::string &out, const char *name, const char *type, const char *help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

void sample(std::string &out, const char *name, const std::string &labels, const char *value) {
    out += name;
    if (!labels.empty()) out += "{" + labels + "}";
    out += ' ';
    out += value;
    out += '\n';
}

void sample(std::string &out, const char *name, const std::string &labels, uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    sample(out, name, labels, text);
}

void sample(std::string &out, const char *name, const std::string &labels, double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    sample(out, name, labels, text);
}

std::string card_label(unsigned card) {
    return "card=\"" + std::to_string(card) + "\"";
}

std::string channel_labels(unsigned card, unsigned channel) {
    return card_label(card) + ",channel=\"" + std::to_string(channel) + "\"";
}

// A label value as the format wants it: backslash, quote and newline escaped.
std::string escaped(const char *text) {
    std::string out;
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c == '\\' || *c == '"') out += '\\';
        if (*c == '\n') {
            out += "\\n";
            continue;
        }
        out += *c;
    }
    return out;
}

}  // namespace

MetricsCollector::MetricsCollector(CardService &service, const MetricsConfig &config)
    : service_(service), config_(config) {}

MetricsCollector::~MetricsCollector() {
    stop();
}

void MetricsCollector::start() {
    collect();
    thread_ = std::thread([this] { run(); });
}

void MetricsCollector::stop() {
    {
        std::lock_guard<std::mutex> lock(stop_mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void MetricsCollector::run() {
    auto next = Clock::now() + config_.interval;
    std::unique_lock<std::mutex> lock(stop_mutex_);
    while (!wake_.wait_until(lock, next, [this] { return stopping_; })) {
        lock.unlock();
        collect();
        lock.lock();
        // A round that overran its interval is not made up for.
        next = std::max(next + config_.interval, Clock::now());
    }
}

void MetricsCollector::collect() {
    // The cards the library started (a client alone starts them afresh),
    // and those the configuration names.
    std::set<unsigned> started;
    service_.run_between_calls([&] {
        dq76180b::host::StartedCard order[dq76180b::host::kMaxStartedCards];
        const unsigned count = dq76180b::host::started_cards(order);
        for (unsigned i = 0; i < count; ++i)
            if (order[i].card < kCards) started.insert(order[i].card);
    });
    std::set<unsigned> cards = started;
    for (const MetricsAnalog &entry : config_.analog) cards.insert(entry.card);

    std::map<unsigned, CardReadings> round;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const unsigned card : cards) round[card] = cards_[card];
    }
    for (auto &[card, readings] : round) {
        readings.round_ok = true;
        readings.has_counters = started.count(card) != 0;
        for (const MetricsAnalog &entry : config_.analog) {
            if (entry.card != card) continue;
            for (const unsigned channel : entry.channels) {
                v1::CallReply reply;
                Reading &reading = readings.analog[channel];
                reading.ok = read_card(service_, v1::AD_VALUE_READ, {card, channel}, false, reply);
                reading.value = reply.volts();
                reading.at = Clock::now();
                if (!reading.ok) ++readings.analog_failed;
                readings.round_ok = readings.round_ok && reading.ok;
            }
        }
        for (unsigned channel = 0; readings.has_counters && channel < kCounterChannels; ++channel) {
            v1::CallReply reply;
            Reading &reading = readings.counters[channel];
            reading.ok = read_card(service_, v1::TC_READ,
                                   {card, channel, static_cast<uint32_t>(dq76180b::TcItem::count)}, true, reply) &&
                         reply.outputs_size() == 1;
            reading.value = reading.ok ? reply.outputs(0) : 0;
            reading.at = Clock::now();
            if (!reading.ok) ++readings.counter_failed;
            readings.round_ok = readings.round_ok && reading.ok;
        }
        if (!readings.has_counters && readings.analog.empty()) readings.round_ok = false;
        readings.round_at = Clock::now();
    }
    const ServiceCounts counts = service_.counts();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &[card, readings] : round) cards_[card] = std::move(readings);
    counts_ = counts;
}

bool MetricsCollector::fresh(const Reading &reading, Clock::time_point now) const {
    return reading.ok && now - reading.at <= 2 * config_.interval;
}

std::string MetricsCollector::render(Clock::time_point now) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    family(out, "dq76180b_service_info", "gauge", "The service's version, as the label; always 1.");
    sample(out, "dq76180b_service_info", "version=\"" + escaped(DQ76180B_version()) + "\"", uint64_t{1});
    family(out, "dq76180b_clients", "gauge", "Client sessions open.");
    sample(out, "dq76180b_clients", "", static_cast<uint64_t>(counts_.clients));
    family(out, "dq76180b_interrupt_events_lost_total", "counter",
           "Interrupt events dropped because a client's queue was full.");
    sample(out, "dq76180b_interrupt_events_lost_total", "", counts_.lost);

    family(out, "dq76180b_card_up", "gauge",
           "1 when every read of the card's last round succeeded, at most two intervals ago; else 0.");
    for (const auto &[card, readings] : cards_)
        sample(out, "dq76180b_card_up", card_label(card),
               uint64_t{readings.round_ok && now - readings.round_at <= 2 * config_.interval});
    family(out, "dq76180b_locks", "gauge", "The card's resources held by a client's lock.");
    for (const auto &[card, readings] : cards_)
        sample(out, "dq76180b_locks", card_label(card), static_cast<uint64_t>(counts_.locks[card]));
    family(out, "dq76180b_interrupts_total", "counter", "Interrupts the service took from the card, by source.");
    for (const auto &[card, readings] : cards_) {
        for (unsigned bit = 0; bit < kInterruptSources; ++bit) {
            char name[8];
            dq76180b::irq_source_name(bit, name);
            sample(out, "dq76180b_interrupts_total", card_label(card) + ",source=\"" + name + "\"",
                   counts_.interrupts[card][bit]);
        }
    }
    family(out, "dq76180b_analog_reads_failed_total", "counter", "Reads of the card's analog channels that failed.");
    for (const auto &[card, readings] : cards_)
        sample(out, "dq76180b_analog_reads_failed_total", card_label(card), readings.analog_failed);
    family(out, "dq76180b_tc_reads_failed_total", "counter", "Reads of the card's timer/counter counts that failed.");
    for (const auto &[card, readings] : cards_)
        sample(out, "dq76180b_tc_reads_failed_total", card_label(card), readings.counter_failed);

    family(out, "dq76180b_analog_volts", "gauge", "The channel's last conversion, in the range set on the card.");
    for (const auto &[card, readings] : cards_)
        for (const auto &[channel, reading] : readings.analog)
            if (fresh(reading, now)) sample(out, "dq76180b_analog_volts", channel_labels(card, channel), reading.value);
    family(out, "dq76180b_analog_read_age_seconds", "gauge", "Time since the channel's value was read.");
    for (const auto &[card, readings] : cards_)
        for (const auto &[channel, reading] : readings.analog)
            if (fresh(reading, now))
                sample(out, "dq76180b_analog_read_age_seconds", channel_labels(card, channel),
                       std::chrono::duration<double>(now - reading.at).count());
    family(out, "dq76180b_tc_counts", "gauge", "The timer/counter channel's current count.");
    for (const auto &[card, readings] : cards_)
        for (unsigned channel = 0; readings.has_counters && channel < kCounterChannels; ++channel)
            if (fresh(readings.counters[channel], now))
                sample(out, "dq76180b_tc_counts", channel_labels(card, channel),
                       static_cast<uint64_t>(readings.counters[channel].value));
    return out;
}

}  // namespace dq76180bd
