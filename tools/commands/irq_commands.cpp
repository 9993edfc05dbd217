// SPDX-License-Identifier: MIT
// `irq watch`: one line per interrupt of one or more cards, with the
// sources named from the status word, until a count, a timeout or Ctrl-C;
// then the interrupts are disabled and a summary printed.
//
// The callback runs on the library's service thread of each card: it reads
// the status word, clears the latches it saw (so that the next interrupt
// shows only its own sources) and hands the event to the main thread
// through a queue and a pipe. The main thread formats and writes.
#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "card.h"
#include "card_names.h"
#include "card_state.h"
#include "commands.h"
#include "document.h"
#include "errors.h"
#include "library_session.h"
#include "stop_signal.h"
#include "stream_output.h"
#include "tool_context.h"
#include "values.h"

namespace dq76180b::tool {
namespace {

using nlohmann::json;

constexpr unsigned long kLatchOffset = 40;  // base window: port 0 lines, write 1 to clear
constexpr uint16_t kTtlSources = 0x00ff;
constexpr uint16_t kTcSources = 0x0300;

uint16_t parse_sources(const std::string &text) {
    uint16_t mask = 0;
    const std::vector<std::string> names = all_irq_source_names();
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(',', start);
        const std::string name = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        uint16_t bit = 0;
        if (name == "ttl0") bit = kTtlSources;
        for (unsigned source = 0; source < names.size(); ++source)
            if (name == names[source]) bit = static_cast<uint16_t>(1u << source);
        if (bit == 0)
            throw UsageError("--sources: '" + name +
                             "' is no interrupt source; accepted: ttl0.0 .. ttl0.7, ttl0 (all " +
                             "eight lines), tc0, tc1, as a list such as ttl0.3,tc0");
        mask |= bit;
        if (end == std::string::npos) return mask;
        start = end + 1;
    }
}

struct Event {
    unsigned card;
    Timestamp when;
    uint16_t status;
    std::optional<LibraryError> failure;  // of the status read
};

// One lock for the watch's library calls and for the watch itself: the
// library is called for a card from one thread at a time, and a callback
// that comes late finds no watch instead of a destroyed one.
class IrqWatch;
std::mutex watch_lock;
IrqWatch *active_watch = nullptr;  // guarded by watch_lock
void on_interrupt(unsigned char card);

class IrqWatch {
public:
    explicit IrqWatch(uint16_t mask) : mask_(mask) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw CardError("cannot make a pipe for the interrupt events");
        wake_read_ = ends[0];
        wake_write_ = ends[1];
        std::lock_guard<std::mutex> lock(watch_lock);
        active_watch = this;
    }
    ~IrqWatch() {
        try {
            disable_all();
        } catch (const LibraryError &) {
            // Only on the way out of a failure, which is the error reported.
        }
        {
            std::lock_guard<std::mutex> lock(watch_lock);
            active_watch = nullptr;
        }
        close(wake_read_);
        close(wake_write_);
    }

    int wake_descriptor() const { return wake_read_; }

    void arm(Card card, std::optional<unsigned> polarity) {
        std::lock_guard<std::mutex> lock(watch_lock);
        card.set_irq_mask(mask_);
        if (polarity) card.set_irq_polarity(*polarity);
        card.link_irq(on_interrupt);
        enabled_.push_back(card.number());
        card.enable_irq();
    }

    // Disables every card that was enabled; throws the first failure.
    void disable_all() {
        std::optional<LibraryError> failure;
        {
            std::lock_guard<std::mutex> lock(watch_lock);
            for (unsigned card : enabled_) {
                std::optional<LibraryError> disabled = attempt([card] { Card(card).disable_irq(); });
                if (!failure) failure = std::move(disabled);
            }
            enabled_.clear();
        }
        if (failure) throw *failure;
    }

    // On the card's service thread, with watch_lock held.
    void interrupt(unsigned card) {
        Event event{card, now(), 0, std::nullopt};
        {
            const Card device(card);
            event.failure = attempt([&] { event.status = device.irq_status(); });
            const uint16_t seen = event.failure ? 0 : event.status & mask_;
            // Write-1-to-clear: only the lines seen; the timer/counter latches
            // live in the TC window, which the enable sequence writes back.
            // A failure of either shows in the next events: the callback has
            // no one to tell.
            if (seen & kTtlSources) attempt([&] { device.write_byte(kLatchOffset, seen & kTtlSources); });
            // Never after disable_all(): a late callback would turn the card on again.
            const bool enabled = std::find(enabled_.begin(), enabled_.end(), card) != enabled_.end();
            if ((seen & kTcSources) && enabled) attempt([&] { device.enable_irq(); });
        }
        {
            std::lock_guard<std::mutex> lock(queue_lock_);
            queue_.push_back(std::move(event));
        }
        const char byte = 1;
        (void)!write(wake_write_, &byte, 1);
    }

    std::deque<Event> take_events() {
        char bytes[256];
        while (read(wake_read_, bytes, sizeof bytes) > 0) {
        }
        std::lock_guard<std::mutex> lock(queue_lock_);
        std::deque<Event> events;
        events.swap(queue_);
        return events;
    }

    // The sources of an event: what the status word shows of the watched
    // ones (with one source watched it can only be that one). Where the
    // word shows none, the latch went with the card's event before, which
    // the same sources raised again: those, marked as such.
    json sources_of(const Event &event) {
        uint16_t seen = (mask_ & (mask_ - 1)) == 0 ? mask_ : !event.failure ? event.status & mask_ : 0;
        const bool merged = seen == 0;
        if (merged) seen = last_seen_[event.card];
        last_seen_[event.card] = seen;
        return {{"sources", irq_source_names(seen)}, {"latched_with_previous", merged}};
    }

private:
    uint16_t mask_;
    int wake_read_ = -1, wake_write_ = -1;
    std::vector<unsigned> enabled_;
    std::map<unsigned, uint16_t> last_seen_;  // main thread only
    std::mutex queue_lock_;
    std::deque<Event> queue_;
};

void on_interrupt(unsigned char card) {
    std::lock_guard<std::mutex> lock(watch_lock);
    if (active_watch != nullptr) active_watch->interrupt(card);
}

struct WatchOptions {
    std::vector<std::string> cards;
    std::string sources, polarity, count, timeout;
    bool initial_state = false;
    StreamOutputOptions output;
};

std::string text_event(const json &record) {
    const std::string when = iso8601_utc(record["realtime"].get<double>());
    const std::string card = "card " + std::to_string(record["card"].get<unsigned>());
    if (record["type"] == "initial") {
        std::string text = when + "  " + card + "  initial";
        for (const auto &[name, value] : record["state"].items()) text += "  " + name + "=" + value.dump();
        return text;
    }
    const std::vector<std::string> sources = record["sources"];
    return when + "  " + card + "  " + (sources.empty() ? "-" : join(sources, " ")) +
           (record["latched_with_previous"].get<bool>() ? "  (latched with the event before)" : "");
}

std::string text_summary(const json &summary) {
    char text[200];
    const json &gap = summary["longest_gap_s"];
    std::snprintf(text, sizeof text, "%llu events in %.3f s (%.1f/s), longest gap %s (%s)",
                  static_cast<unsigned long long>(summary["events"].get<uint64_t>()),
                  summary["elapsed_s"].get<double>(), summary["rate_hz"].get<double>(),
                  gap.is_null() ? "-" : (std::to_string(gap.get<double>()).substr(0, 8) + " s").c_str(),
                  summary["reason"].get<std::string>().c_str());
    return text;
}

json initial_state(Card card, uint16_t mask) {
    json state = json::object();
    if (mask & kTtlSources) {
        const unsigned levels = card.read_ttl(0);
        for (unsigned line = 0; line < 8; ++line)
            if (mask >> line & 1) state[irq_source_name(line)] = levels >> line & 1;
    }
    for (unsigned channel = 0; channel < 2; ++channel)
        if (mask >> (8 + channel) & 1) state[irq_source_name(8 + channel)] = card.tc_item(channel, TcItem::count);
    return state;
}

int run_watch(const WatchOptions &options, ToolContext &context) {
    std::vector<unsigned> asked;
    for (const std::string &text : options.cards) {
        const unsigned card = static_cast<unsigned>(parse_unsigned(text, "--card", 0, 15));
        for (unsigned other : asked)
            if (other == card) throw UsageError("--card: card " + text + " is given twice");
        asked.push_back(card);
    }
    const uint16_t mask = parse_sources(options.sources);
    std::optional<unsigned> polarity;
    if (!options.polarity.empty()) polarity = parse_named(options.polarity, "--polarity", irq_polarities());
    std::optional<uint64_t> count;
    if (!options.count.empty()) count = parse_unsigned(options.count, "--count", 1, UINT64_MAX);
    std::optional<double> timeout;
    if (!options.timeout.empty()) timeout = parse_seconds(options.timeout, "--timeout", false);
    StreamOutput output(options.output, context, "irq watch", {}, text_event, text_summary);

    StopSignal stop;
    LibrarySession session(context.verbose, context.err);
    std::vector<unsigned> cards = asked;
    if (cards.empty()) cards.push_back(session.card_or_lowest(std::nullopt).number());

    json summary{{"type", "summary"}, {"events", 0}, {"per_card", json::object()}};
    {
        IrqWatch watch(mask);
        for (unsigned card : cards) watch.arm(Card(card), polarity);
        const Timestamp start = now();
        json header{{"type", "header"},
                    {"command", "irq watch"},
                    {"cards", cards},
                    {"sources", irq_source_names(mask)},
                    {"mask", mask},
                    {"polarity", polarity ? json(name_of(irq_polarities(), *polarity)) : json(nullptr)},
                    {"start", timestamp_json(start.monotonic, start.realtime)}};
        output.begin(header);
        if (options.initial_state) {
            for (unsigned card : cards) {
                json record{{"type", "initial"}, {"card", card}};
                {
                    std::lock_guard<std::mutex> lock(watch_lock);
                    record["state"] = initial_state(Card(card), mask);
                }
                const Timestamp when = now();
                record["monotonic"] = when.monotonic;
                record["realtime"] = when.realtime;
                output.record(record);
            }
        }
        const double deadline = timeout ? start.monotonic + *timeout : -1;
        uint64_t events = 0;
        double last = -1, longest_gap = -1;
        std::map<unsigned, uint64_t> per_card;
        std::string reason;
        bool reader_gone = false;
        try {
            while (reason.empty()) {
                const bool stopped = wait_until(stop, deadline, watch.wake_descriptor());
                for (const Event &event : watch.take_events()) {
                    if (count && events >= *count) break;
                    ++events;
                    ++per_card[event.card];
                    if (last >= 0) longest_gap = std::max(longest_gap, event.when.monotonic - last);
                    last = event.when.monotonic;
                    json record{{"type", "event"},
                                {"event", events},
                                {"card", event.card},
                                {"monotonic", event.when.monotonic},
                                {"realtime", event.when.realtime},
                                {"status", event.status}};
                    record.update(watch.sources_of(event));
                    output.record(record);
                    if (event.failure) context.err << "dq76180b: " << event.failure->what() << '\n';
                }
                if (count && events >= *count)
                    reason = "count";
                else if (stopped)
                    reason = "signal";
                else if (timeout && monotonic_seconds() >= deadline)
                    reason = "timeout";
            }
        } catch (const OutputError &error) {
            if (!error.reader_gone()) throw;
            reader_gone = true;
        }
        watch.disable_all();
        const double elapsed = monotonic_seconds() - start.monotonic;
        summary["events"] = events;
        for (const auto &[card, number] : per_card) summary["per_card"][std::to_string(card)] = number;
        summary["elapsed_s"] = elapsed;
        summary["rate_hz"] = elapsed > 0 ? static_cast<double>(events) / elapsed : 0.0;
        summary["longest_gap_s"] = longest_gap >= 0 ? json(longest_gap) : json(nullptr);
        summary["reason"] = reason;
        if (reader_gone) {
            session.close();
            return 0;
        }
    }
    session.close();
    return output.finish(summary) ? 0 : 1;
}

}  // namespace

void add_irq_commands(CLI::App &app, ToolContext &context) {
    CLI::App *irq = app.add_subcommand("irq", "Interrupts: watch them arrive");
    irq->require_subcommand(1);
    CLI::App *watch = irq->add_subcommand(
        "watch",
        "Enable interrupts from the sources and print one line per interrupt until a count, a timeout or Ctrl-C");
    auto options = on_run<WatchOptions>(*watch, context, run_watch);
    watch->add_option("-c,--card", options->cards, "Card number 0..15; repeat for several (default: the lowest found)")
        ->type_name("CARD");
    watch->add_option("--sources", options->sources, "Sources: ttl0.0 .. ttl0.7, ttl0 (all its lines), tc0, tc1")
        ->required()
        ->type_name("LIST");
    watch->add_option("--polarity", options->polarity, "Edges of the TTL lines: rising or falling (default: as set)")
        ->type_name("EDGE");
    watch->add_option("--count", options->count, "Stop after this many interrupts")->type_name("N");
    watch->add_option("--timeout", options->timeout, "Stop after this time")->type_name("D");
    watch->add_flag("--initial-state", options->initial_state,
                    "First print the watched lines' levels and channels' counts, read after enabling");
    add_verbose_flag(*watch, context);
    add_stream_output_options(*watch, options->output, {"text", "jsonl"});
}

}  // namespace dq76180b::tool
