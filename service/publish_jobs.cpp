// SPDX-License-Identifier: MIT
#include "publish_jobs.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "DQ76180B.h"
#include "card_codes.h"
#include "clock.h"
#include "log.h"
#include "mqtt_sink.h"

namespace dq76180bd {

namespace v1 = dq76180b::v1;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Runs a thread for each configured job, which reads a card through the service's own call
// interface and hands JSON records to an MQTT sink. PublishJobs creates, starts and stops the
// jobs. In each, run() connects the sink, opens a session, loops over samples or interrupts until
// told to stop, then ends the session and flushes the sink. The job's mutex guards the stop flag,
// the state, the last error and the sink pointer, since describe() reads the job from other
// threads while it works.
constexpr auto kFinishBound = std::chrono::seconds(2);
// request_stop() wakes changed_, not the event queue's condition, so an idle interrupt loop has to
// look at the stop flag by itself this often.
constexpr auto kStopPoll = std::chrono::milliseconds(100);
constexpr uint32_t kLatchOffset = 40;  // base window: port 0 lines, write 1 to clear
// The low eight bits of a status word are the TTL lines, bits 8 and 9 the timer/counters;
// acknowledge() treats the two groups differently.
constexpr uint16_t kTtlSources = 0x00ff;
constexpr uint16_t kTcSources = 0x0300;

// Names the set bits from the lowest up: 0x0005 gives the names of sources 0 and 2, and 0 gives an
// empty array rather than null.
json source_names(uint16_t word) {
    json names = json::array();
    for (unsigned bit = 0; bit < dq76180b::kIrqSources; ++bit)
        if (word >> bit & 1) {
            char name[8];
            dq76180b::irq_source_name(bit, name);
            names.push_back(name);
        }
    return names;
}

}  // namespace

// One job and its thread. Calls to the card and records to the sink are made on that thread; other
// threads only ask it to stop or describe it.
class PublishJob {
public:
    PublishJob(CardService &service, const PublishJobConfig &config) : service_(service), config_(config) {}
    // The thread uses the members below, so it is joined before they are destroyed.
    ~PublishJob() { stop(); }

    void start() { thread_ = std::thread(&PublishJob::run, this); }

    // Each job is told first, then waited for: their flushes overlap.
    void request_stop() {
        {
            // Set under the mutex, so that wait_until() cannot test the flag, miss the change and
            // then sleep through the notification.
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
    }

    void stop() {
        request_stop();
        // A job that was never started or is already joined is not joinable, so stop() may be
        // called repeatedly.
        if (thread_.joinable()) thread_.join();
    }

    void describe(v1::ServiceStatus::Job &job) const {
        std::lock_guard<std::mutex> lock(mutex_);
        job.set_name(config_.name);
        job.set_kind(config_.kind == PublishJobConfig::kAnalog ? "analog" : "interrupts");
        job.set_card(config_.card);
        job.set_broker(config_.mqtt.url);
        std::string error = error_;
        double error_time = error_time_;
        // Until run() has connected there is no sink, and the job's own state is all there is to
        // tell.
        if (sink_) {
            const auto counts = sink_->counts();
            job.set_sent(counts.published);
            job.set_buffered(counts.buffered);
            job.set_dropped(counts.dropped);
            // The sink's failures are the broker's; the job's own, the card's.
            double broker_error_time = 0;
            const std::string broker_error = sink_->last_error(broker_error_time);
            // The newer of the two errors is shown, the broker's on a tie: a card error at 100 s
            // gives way to a broker error at 120 s, but not to one at 90 s.
            if (!broker_error.empty() && broker_error_time >= error_time) {
                error = broker_error;
                error_time = broker_error_time;
            }
            // "stopped" and "failed" are final and outrank the connection. Otherwise the sink's
            // connection decides, so a job with a sink no longer shows "connecting".
            job.set_state(state_ == "stopped" || state_ == "failed" ? state_
                          : counts.connected                         ? "publishing"
                                                                     : "broker away");
        } else {
            job.set_state(state_);
        }
        job.set_last_error(error);
        job.set_last_error_time(error.empty() ? 0 : error_time);
    }

private:
    void fail(const std::string &what) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Logged only when the text changes, so a card that fails the same way at every interval
        // gives one line, while the time below still moves on.
        if (what != error_) log_line("job %s: %s", config_.name.c_str(), what.c_str());
        error_ = what;
        error_time_ = dq76180b::tool::realtime_seconds();
    }

    void set_state(const char *state) {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = state;
    }

    // True when stop() was called meanwhile.
    bool wait_until(Clock::time_point until) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The flag is tested before any sleep, so a time already past returns at once, and a stop
        // ends the wait early.
        return changed_.wait_until(lock, until, [this] { return stopping_; });
    }

    bool stopping() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopping_;
    }

    // One library call through the session, as a client's would run.
    int call(v1::Function function, std::initializer_list<uint32_t> args, v1::CallReply &reply) {
        v1::CallRequest request;
        request.set_session(session_);
        request.set_function(function);
        for (const uint32_t arg : args) request.add_args(arg);
        // Callers reuse one reply for many calls; without this, fields of the call before could be
        // taken for this one's.
        reply.Clear();
        errno = 0;
        const grpc::Status status = service_.Call(nullptr, &request, &reply);
        // The job's own requests always fit and its session lives as long as
        // it does: a refusal would be the card's.
        if (!status.ok()) return DQ76180B_ERR_CARD_ID;
        return reply.result();
    }

    void fail_call(const char *what, int result, const v1::CallReply &reply) {
        const int error_number = reply.error_number();
        // The system's error text is added only for result -1 with a nonzero error number; other
        // results are explained by DQ76180B_strerror() alone.
        fail("card " + std::to_string(config_.card) + ": DQ76180B_" + what + " failed: " + DQ76180B_strerror(result) +
             (result == -1 && error_number != 0 ? std::string(": ") + std::strerror(error_number) : std::string()));
    }

    void run() {
        std::string error;
        const bool analog = config_.kind == PublishJobConfig::kAnalog;
        std::unique_ptr<dq76180b::tool::MqttSink> sink =
            dq76180b::tool::MqttSink::connect(config_.mqtt, analog ? "samples" : "interrupts", error);
        if (!sink) {
            fail(error);
            set_state("failed");
            return;
        }
        {
            // describe() may be looking at sink_ at this moment. Later uses on this thread need no
            // lock, as nothing else replaces the pointer.
            std::lock_guard<std::mutex> lock(mutex_);
            sink_ = std::move(sink);
        }
        // Opened only once the sink exists, so the early return above leaves no session to end.
        session_ = service_.open_job_session(config_.name);
        // The messages' topic is the card's.
        sink_->begin(json{{"card", config_.card}});
        if (analog)
            run_analog();
        else
            run_interrupts();
        // Ended before the flush, so the session does not stay open while a slow broker uses up
        // the bound.
        service_.end_job_session(session_);
        // Within the bound, what is buffered still goes.
        sink_->finish(json{{"type", "summary"}}, kFinishBound);
        std::lock_guard<std::mutex> lock(mutex_);
        // A failure stays visible after the job has ended.
        if (state_ != "failed") state_ = "stopped";
    }

    // A row of the channels every interval, as `ad stream --mode single`
    // writes it.
    void run_analog() {
        // The row is built once and refilled each time. The nulls are not published, because
        // record() is reached only after every channel was read.
        json row{{"type", "sample"}, {"sample", 0}, {"monotonic", 0.0}, {"realtime", 0.0}};
        for (const unsigned channel : config_.channels) row["ch" + std::to_string(channel)] = nullptr;
        const auto interval = std::chrono::milliseconds(config_.interval_ms);
        // Due at once: the first row does not wait for an interval.
        Clock::time_point next = Clock::now();
        uint64_t index = 0;
        v1::CallReply reply;
        while (!wait_until(next)) {
            // Adding to the due time rather than to the present keeps the rows on a fixed grid.
            // With 100 ms and a row due at 100 whose reads end at 350, the wait for 200 returns at
            // once, next becomes 300, which is past, and is moved to 450.
            next += interval;
            // Behind by more than an interval (a slow card): the missed rows are not made up.
            if (next < Clock::now()) next = Clock::now() + interval;
            bool read = true;
            for (const unsigned channel : config_.channels) {
                const int result = call(v1::AD_VALUE_READ, {config_.card, channel}, reply);
                if (result != 0) {
                    fail_call("AD_value_read", result, reply);
                    // One failed channel drops the whole row, so no row mixes old and new values.
                    // The loop goes on and tries again at the next interval.
                    read = false;
                    break;
                }
                row["ch" + std::to_string(channel)] = static_cast<double>(reply.volts());
            }
            if (!read) continue;
            const dq76180b::tool::Timestamp when = dq76180b::tool::now();
            // Counts published rows only, so a failed read leaves no gap in the numbers.
            row["sample"] = index++;
            row["monotonic"] = when.monotonic;
            row["realtime"] = when.realtime;
            sink_->record(row);
        }
    }

    // Each interrupt of the card, as `irq watch` writes it.
    void run_interrupts() {
        v1::CallReply reply;
        int result = call(v1::IRQ_MASK_SET, {config_.card, config_.sources}, reply);
        // Each step runs only if the one before succeeded, and this names the last one tried for
        // the error text. The enable comes last, when the sources are chosen and the session is
        // linked.
        const char *step = "IRQ_mask_set";
        if (result == 0) {
            step = "IRQ_process_link";
            result = call(v1::IRQ_PROCESS_LINK, {config_.card}, reply);
        }
        if (result == 0) {
            step = "IRQ_enable";
            result = call(v1::IRQ_ENABLE, {config_.card}, reply);
        }
        if (result != 0) {
            // Said in the status until the service stops.
            fail_call(step, result, reply);
            set_state("failed");
            // Keeps the thread and its session until stop(), a second at a time; returning here
            // would let run() turn "failed" no further but end the session early.
            while (!wait_until(Clock::now() + std::chrono::seconds(1))) {
            }
            return;
        }
        const std::shared_ptr<EventQueue> queue = service_.job_queue(session_, config_.card);
        const uint16_t mask = config_.sources;
        uint16_t last_seen = 0;
        uint64_t events = 0;
        // A null queue skips the loop and is reported after it.
        while (queue && !stopping()) {
            uint32_t status = 0;
            {
                std::unique_lock<std::mutex> lock(queue->mutex);
                queue->ready.wait_for(lock, kStopPoll, [&] { return !queue->sources.empty() || queue->closed; });
                if (queue->sources.empty()) {
                    // Looked at only when the queue is empty, so events that came before the close
                    // are still published.
                    if (queue->closed) break;
                    continue;
                }
                status = queue->sources.front();
                queue->sources.pop_front();
            }
            // Taken before the acknowledging calls, so their duration does not shift the event's
            // time.
            const dq76180b::tool::Timestamp when = dq76180b::tool::now();
            // Only watched bits that this word shows are acknowledged; when there are none, no
            // call is made.
            acknowledge(static_cast<uint16_t>(status & mask), reply);
            // With one source watched it can only be that one; where the
            // word shows none, the latch went with the event before.
            uint16_t seen = (mask & (mask - 1)) == 0 ? mask : static_cast<uint16_t>(status & mask);
            // With mask 0x0003, a word of 0x0003 names both sources; if the next word is 0, the
            // event repeats those two and is marked as latched with the previous. With mask 0x0004
            // the source is named whatever the word says.
            const bool merged = seen == 0;
            if (merged) seen = last_seen;
            last_seen = seen;
            sink_->record(json{{"type", "event"},
                               {"event", ++events},
                               {"card", config_.card},
                               {"monotonic", when.monotonic},
                               {"realtime", when.realtime},
                               {"status", status},
                               {"sources", source_names(seen)},
                               {"latched_with_previous", merged}});
        }
        if (!queue) fail("card " + std::to_string(config_.card) + ": its interrupts are not linked");
    }

    // As `irq watch` does after each event: the TTL lines' latches are
    // written 1 to clear, the timer/counters' re-armed by the enable.
    void acknowledge(uint16_t latched, v1::CallReply &reply) {
        // For 0x0105 the byte 0x05 is written to clear two lines, then bit 8 leads to the enable
        // below. A failure is reported, but the event is still published.
        if (const uint16_t lines = latched & kTtlSources) {
            if (const int result = call(v1::WRITE_BYTE, {config_.card, 0, kLatchOffset, lines}, reply); result != 0)
                fail_call("WriteByte", result, reply);
        }
        if (latched & kTcSources) {
            if (const int result = call(v1::IRQ_ENABLE, {config_.card}, reply); result != 0)
                fail_call("IRQ_enable", result, reply);
        }
    }

    // Held by reference: the service must outlive the job.
    CardService &service_;
    const PublishJobConfig config_;
    uint64_t session_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::string state_ = "connecting";
    std::string error_;
    double error_time_ = 0;
    std::unique_ptr<dq76180b::tool::MqttSink> sink_;
};

PublishJobs::PublishJobs() = default;

PublishJobs::~PublishJobs() { stop(); }

// The broker is connected on each job's own thread, so this does not wait for it.
void PublishJobs::start(CardService &service, const std::vector<PublishJobConfig> &configs) {
    // The status may be asked for meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const PublishJobConfig &config : configs) {
        jobs_.push_back(std::make_unique<PublishJob>(service, config));
        log_line("job %s: publishing card %u's %s to %s", config.name.c_str(), config.card,
                 config.kind == PublishJobConfig::kAnalog ? "analog inputs" : "interrupts", config.mqtt.url.c_str());
        jobs_.back()->start();
    }
}

void PublishJobs::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The jobs stay in the list after they end, so describe() can still show their last state and
    // counts.
    for (auto &job : jobs_) job->request_stop();
    for (auto &job : jobs_) job->stop();
}

void PublishJobs::describe(v1::ServiceStatus &status) const {
    // The list's mutex is taken before a job's own; keep that order, and do not take this one from
    // a job's thread, which stop() joins while holding it.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &job : jobs_) job->describe(*status.add_jobs());
}

}  // namespace dq76180bd
