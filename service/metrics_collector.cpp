// SPDX-License-Identifier: MIT
#include "metrics_collector.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <vector>

#include "DQ76180B.h"
#include "card_calls.h"
#include "card_codes.h"
#include "dq76180b/host.h"
#include "log.h"

namespace dq76180bd {
namespace {

namespace v1 = dq76180b::v1;

// Reads the cards in rounds on a timer and turns the last readings into the text a scrape gets. A
// round works on copies of the stored readings, so the slow card calls run without mutex_, and
// puts them back under it in one step with the service's counts. Rendering holds mutex_, makes no
// card call and drops values that failed or grew old. The calibration tables live beside the
// readings, are loaded by the first round that gets an answer from their card, and serve both the
// conversion and the rendering.
constexpr unsigned kCounterChannels = 2;
// render() uses one index for a source's count and for its name, so the two sizes must agree.
static_assert(kInterruptSources == dq76180b::kIrqSources, "the source names cover every source bit");

struct CardCall {
    v1::Function function;
    // The list does not own its values: they live as long as the CardCall built in place with
    // braces, as the callers here do. A copy would still refer to the first one's values.
    std::initializer_list<uint32_t> args;
    bool with_output;
    v1::CallReply reply;
};

// Library calls on the service's own call path, all of them whole between
// client calls; false when the card did not answer one.
template <std::size_t N>
bool read_card(CardService &service, CardCall (&calls)[N]) {
    bool ran = true;
    service.run_between_calls([&] {
        for (CardCall &call : calls) {
            v1::CallRequest request;
            request.set_function(call.function);
            for (const uint32_t arg : call.args) request.add_args(arg);
            if (call.with_output) request.add_outputs(0);
            std::string error;
            // After one failure the && keeps the remaining calls from running, and their replies
            // stay empty. A caller may therefore read outputs(0) only when read_card() returned
            // true.
            ran = ran && run_card_call(request, call.reply, error) && call.reply.result() == 0 &&
                  (!call.with_output || call.reply.outputs_size() == 1);
        }
    });
    return ran;
}

// The text format wants a metric's samples together under these two lines, which is why render()
// goes over the cards again for each family. The help text is written as it is, so it must hold no
// newline or backslash.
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

// Labels come as finished pairs without the braces, their values already escaped; with none, the
// braces are left out too. Labels card="0",channel="1" and value 7 give name{card="0",channel="1"}
// 7.
void sample(std::string &out, const char *name, const std::string &labels, const char *value) {
    out += name;
    if (!labels.empty()) out += "{" + labels + "}";
    out += ' ';
    out += value;
    out += '\n';
}

// 24 characters hold the 20 digits of the largest uint64_t. Callers convert to exactly uint64_t or
// double, because a plain int would match both overloads equally and not compile.
void sample(std::string &out, const char *name, const std::string &labels, uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    sample(out, name, labels, text);
}

// Nine significant digits, without trailing zeros: 2.5 stays 2.5, and 1.23456789012 becomes
// 1.23456789.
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
        // The backslash goes in front and the character itself follows below, so a"b becomes a\"b.
        // A newline is replaced altogether, since a real one would end the sample's line.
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

// Keeps a reference to the service, which must outlive the collector, but its own copy of the
// configuration. Nothing is read until start().
MetricsCollector::MetricsCollector(CardService &service, const MetricsConfig &config)
    : service_(service), config_(config) {}

// The thread uses the members, so it has to be joined before they go; destroying a std::thread
// that is still joinable would also end the program.
MetricsCollector::~MetricsCollector() {
    stop();
}

// The first round runs on the caller's thread before thread_ exists, so two rounds never overlap.
// A collector starts once: stopping_ stays set after stop(), and a new thread would leave its loop
// at once.
void MetricsCollector::start() {
    collect();
    thread_ = std::thread([this] { run(); });
}

// Setting the flag under stop_mutex_ means run() either sees it before it waits or is already
// waiting when notified, so the wake-up cannot be lost. The join waits for a round in progress to
// finish. Without a running thread the call does no harm.
void MetricsCollector::stop() {
    {
        std::lock_guard<std::mutex> lock(stop_mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void MetricsCollector::run() {
    // Rounds keep to a fixed grid while they are short enough. With an interval of 1000 ms, a
    // round due at 5000 that ends at 5300 is followed by one at 6000; if it ends at 7500, the next
    // starts at once and the grid continues from there.
    auto next = Clock::now() + config_.interval;
    std::unique_lock<std::mutex> lock(stop_mutex_);
    while (!wake_.wait_until(lock, next, [this] { return stopping_; })) {
        // Released for the round so that stop() can set its flag without waiting for the cards.
        // The flag is seen at the next wait, which tests it before sleeping.
        lock.unlock();
        collect();
        lock.lock();
        // A round that overran its interval is not made up for.
        next = std::max(next + config_.interval, Clock::now());
    }
}

// One round: choose the cards, copy their readings, look for missing tables, read, and store.
// mutex_ is not held during any call into service_, so a slow card does not hold up a scrape.
void MetricsCollector::collect() {
    // The cards the library started (a client alone starts them afresh),
    // and those the configuration names.
    std::set<unsigned> started;
    service_.run_between_calls([&] {
        dq76180b::host::StartedCard order[dq76180b::host::kMaxStartedCards];
        const unsigned count = dq76180b::host::started_cards(order);
        // Card numbers that pass here later index the service's counts in render(), so those
        // outside kCards are left out.
        for (unsigned i = 0; i < count; ++i)
            if (order[i].card < kCards) started.insert(order[i].card);
    });
    // With cards 0 and 2 started and 1 and 2 configured, the round covers 0, 1 and 2. Card 1 then
    // has its analog channels read but not its counters.
    std::set<unsigned> cards = started;
    for (const MetricsAnalog &entry : config_.analog) cards.insert(entry.card);

    std::map<unsigned, CardReadings> round;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Starting from the stored readings carries the failure totals forward, so they only grow.
        // A card seen for the first time gets an empty entry. A card missing from this round keeps
        // its old one, and its round_at ages until the card counts as down.
        for (const unsigned card : cards) round[card] = cards_[card];
    }
    for (const MetricsAnalog &entry : config_.analog) {
        // Read without mutex_, because only the thread running the round changes tables_. The
        // writes below need the lock, since render() may be reading.
        const auto known = tables_.find(entry.card);
        if (known != tables_.end() && known->second.found) continue;
        CardTable found;
        find_table(entry.card, found);
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored even when the card did not answer: the entry then has found unset, which brings
        // another try next round, and tables_.at() below still finds it.
        tables_[entry.card] = std::move(found);
    }
    for (auto &[card, readings] : round) {
        readings.round_ok = true;
        // Set afresh each round, so a card that leaves the library's table also loses its count
        // series.
        readings.has_counters = started.count(card) != 0;
        for (const MetricsAnalog &entry : config_.analog) {
            if (entry.card != card) continue;
            // render() may read this entry meanwhile, but not due_warned, the one part that
            // read_analog() changes.
            CardTable &table = tables_.at(card);  // put there above, under the lock
            for (const unsigned channel : entry.channels) {
                Reading &reading = readings.analog[channel];
                // A failed read leaves the previous value in place; ok being false is what hides
                // it from render().
                reading.ok = read_analog(card, channel, table, reading);
                reading.at = Clock::now();
                if (!reading.ok) ++readings.analog_failed;
                readings.round_ok = readings.round_ok && reading.ok;
            }
        }
        // A card the library has not started skips both channels. CardReadings::counters has two
        // elements, which bounds kCounterChannels. Each channel is a separate read_card(), so
        // client calls may run between the two.
        for (unsigned channel = 0; readings.has_counters && channel < kCounterChannels; ++channel) {
            CardCall calls[] = {
                {v1::TC_READ, {card, channel, static_cast<uint32_t>(dq76180b::TcItem::count)}, true, {}}};
            Reading &reading = readings.counters[channel];
            reading.ok = read_card(service_, calls);
            // A failed call may have left no output, so outputs(0) must not be touched then.
            reading.value = reading.ok ? calls[0].reply.outputs(0) : 0;
            reading.at = Clock::now();
            if (!reading.ok) ++readings.counter_failed;
            readings.round_ok = readings.round_ok && reading.ok;
        }
        // With nothing to read, no read could fail and round_ok would still be true. A card
        // configured without channels and not started ends up here and is shown as down.
        if (!readings.has_counters && readings.analog.empty()) readings.round_ok = false;
        readings.round_at = Clock::now();
    }
    // Fetched before mutex_ is taken, to keep the service's call outside the lock.
    const ServiceCounts counts = service_.counts();
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces the entries of this round's cards one by one; assigning the whole map would drop
    // the cards that were not in it.
    for (auto &[card, readings] : round) cards_[card] = std::move(readings);
    counts_ = counts;
}

// Leaves one of four results: not found when the card gave no answer, found without a table when
// there is no file, refused when the file does not load, or a table ready for use.
void MetricsCollector::find_table(unsigned card, CardTable &found) {
    CardCall calls[] = {{v1::INFO, {card}, true, {}}};
    if (!read_card(service_, calls)) return;  // looked for again next round
    found.found = true;
    // Card 2 with the default directory gives /etc/dq76180b/calibration/card2.toml.
    const std::string path = config_.calibration_dir + "/card" + std::to_string(card) + ".toml";
    struct stat file {};
    // Only a missing file means that there is no table. After another error, such as a denied
    // permission, the loader still gets its try, and its failure is logged as a refusal.
    if (stat(path.c_str(), &file) != 0 && errno == ENOENT) return;
    DQ76180B_Calibration *table = nullptr;
    char why[512];
    if (DQ76180B_cal_load_file(path.c_str(), static_cast<unsigned char>(card), calls[0].reply.outputs(0), &table, why,
                               sizeof why) != 0) {
        // Since found is already set, the refusal holds until the service starts again.
        found.refused = true;
        log_line("card %u's calibration table is refused, its values stay uncalibrated: %s", card, why);
        return;
    }
    // The unique_ptr takes over the table and frees it with DQ76180B_cal_free. It is kept even
    // when calibration is switched off, because its units still apply.
    found.table.reset(table);
    log_line("card %u's calibration table: %s%s", card, path.c_str(),
             config_.calibrated ? "" : " (units only: metrics.calibrated is false)");
}

bool MetricsCollector::read_analog(unsigned card, unsigned channel, CardTable &table, Reading &reading) {
    // The range and the code together, so that no client's change of
    // range falls between them.
    CardCall calls[] = {{v1::AD_CONFIG_READ, {card, channel}, true, {}},
                        {v1::AD_DATA_READ_NO_CALIBRATION, {card, channel}, true, {}}};
    if (!read_card(service_, calls)) return false;
    const auto range = static_cast<unsigned char>(calls[0].reply.outputs(0));
    const auto code = static_cast<unsigned short>(calls[1].reply.outputs(0));
    const auto chan = static_cast<unsigned char>(channel);
    const DQ76180B_Calibration *cal = table.table.get();
    reading.range = range;
    // Needs both the configured switch and a table entry for this channel in this range. Otherwise
    // the conversion below gets a null table and the value stays uncalibrated.
    reading.calibrated = config_.calibrated && DQ76180B_cal_applies(cal, chan, range) == 1;
    reading.value = DQ76180B_cal_code_to_volts(reading.calibrated ? cal : nullptr, chan, range, code);
    reading.unit = nullptr;
    // The unit comes from the table itself, whether or not it calibrated the volts. A null unit
    // tells render() to leave out the analog_value sample, so it is cleared again when the
    // conversion gives none.
    if (DQ76180B_cal_to_unit(cal, chan, reading.value, &reading.unit_value, &reading.unit) != 1) reading.unit = nullptr;
    // emplace() reports true only for a new pair, which limits the warning to one per channel and
    // range. It comes last in the condition, so a calibration that falls due while the service
    // runs is still warned about.
    if (reading.calibrated && DQ76180B_cal_is_due(cal, chan, range, std::time(nullptr)) == 1 &&
        table.due_warned.emplace(channel, range).second) {
        DQ76180B_CalEntry entry{};
        DQ76180B_cal_entry(cal, chan, range, &entry);
        log_line("card %u channel %u: its calibration in %s was due on %s (%s)", card, channel,
                 dq76180b::find_ad_range(range)->name, entry.due, DQ76180B_cal_path(cal));
    }
    return true;
}

// With an interval of 1000 ms, a value read at 5000 is shown up to and including 7000. That leaves
// room for one late round.
bool MetricsCollector::fresh(const Reading &reading, Clock::time_point now) const {
    return reading.ok && now - reading.at <= 2 * config_.interval;
}

std::string MetricsCollector::render(Clock::time_point now) const {
    // Held to the end, so the text does not mix the readings of two rounds.
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    family(out, "dq76180b_service_info", "gauge", "The service's version, as the label; always 1.");
    sample(out, "dq76180b_service_info", "version=\"" + escaped(DQ76180B_version()) + "\"", uint64_t{1});
    // The service's counts are those stored with the last round, not those of the moment of the
    // scrape.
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
        // A source that has not fired is written too, with 0, so its series exists before the
        // first interrupt.
        for (unsigned bit = 0; bit < kInterruptSources; ++bit) {
            char name[8];
            dq76180b::irq_source_name(bit, name);
            sample(out, "dq76180b_interrupts_total", card_label(card) + ",source=\"" + name + "\"",
                   counts_.interrupts[card][bit]);
        }
    }
    // The failure totals skip the fresh() test: they must stay visible just when the reads fail.
    family(out, "dq76180b_analog_reads_failed_total", "counter", "Reads of the card's analog channels that failed.");
    for (const auto &[card, readings] : cards_)
        sample(out, "dq76180b_analog_reads_failed_total", card_label(card), readings.analog_failed);
    family(out, "dq76180b_tc_reads_failed_total", "counter", "Reads of the card's timer/counter counts that failed.");
    for (const auto &[card, readings] : cards_)
        sample(out, "dq76180b_tc_reads_failed_total", card_label(card), readings.counter_failed);

    family(out, "dq76180b_analog_volts", "gauge",
           "The channel's last conversion, in the range set on the card; calibrated where the card's table applies.");
    for (const auto &[card, readings] : cards_)
        for (const auto &[channel, reading] : readings.analog)
            if (fresh(reading, now)) sample(out, "dq76180b_analog_volts", channel_labels(card, channel), reading.value);
    family(out, "dq76180b_analog_value", "gauge", "The channel's last conversion in the unit its calibration table gives.");
    for (const auto &[card, readings] : cards_)
        for (const auto &[channel, reading] : readings.analog)
            if (fresh(reading, now) && reading.unit != nullptr)
                sample(out, "dq76180b_analog_value",
                       channel_labels(card, channel) + ",unit=\"" + escaped(reading.unit) + "\"", reading.unit_value);
    render_calibration(out, now);
    family(out, "dq76180b_analog_read_age_seconds", "gauge", "Time since the channel's value was read.");
    for (const auto &[card, readings] : cards_)
        for (const auto &[channel, reading] : readings.analog)
            if (fresh(reading, now))
                sample(out, "dq76180b_analog_read_age_seconds", channel_labels(card, channel),
                       std::chrono::duration<double>(now - reading.at).count());
    family(out, "dq76180b_tc_counts", "gauge", "The timer/counter channel's current count.");
    // has_counters is tested besides fresh(), because a card that has left the library's table may
    // still hold a recent count.
    for (const auto &[card, readings] : cards_)
        for (unsigned channel = 0; readings.has_counters && channel < kCounterChannels; ++channel)
            if (fresh(readings.counters[channel], now))
                sample(out, "dq76180b_tc_counts", channel_labels(card, channel),
                       static_cast<uint64_t>(readings.counters[channel].value));
    return out;
}

// The caller must hold mutex_. Locking it here again would block forever, since std::mutex is not
// recursive.
void MetricsCollector::render_calibration(std::string &out, Clock::time_point now) const {
    family(out, "dq76180b_analog_calibrated", "gauge",
           "1 when the card's calibration table converted the channel's last value, else 0.");
    for (const auto &[card, readings] : cards_)
        for (const auto &[channel, reading] : readings.analog)
            if (fresh(reading, now))
                sample(out, "dq76180b_analog_calibrated", channel_labels(card, channel), uint64_t{reading.calibrated});
    family(out, "dq76180b_calibration_info", "gauge",
           "The calibration that converted the channel's last value, as the labels; always 1.");
    // Both families are filled in one pass over the channels, but their samples may not be mixed,
    // so the second one waits in its own string until the first is complete.
    std::string past_due;
    family(past_due, "dq76180b_calibration_past_due", "gauge", "1 when that calibration's due date has come, else 0.");
    // Due dates are calendar dates, so they need the wall clock; now comes from the steady clock,
    // which knows no date.
    const long long today = std::time(nullptr);
    for (const auto &[card, readings] : cards_) {
        const auto table = tables_.find(card);
        for (const auto &[channel, reading] : readings.analog) {
            if (!fresh(reading, now) || !reading.calibrated || table == tables_.end()) continue;
            const DQ76180B_Calibration *cal = table->second.table.get();
            const auto chan = static_cast<unsigned char>(channel);
            DQ76180B_CalEntry entry{};
            if (DQ76180B_cal_entry(cal, chan, reading.range, &entry) != 0) continue;
            const std::string labels = channel_labels(card, channel);
            sample(out, "dq76180b_calibration_info",
                   labels + ",range=\"" + dq76180b::find_ad_range(reading.range)->name + "\",table=\"" +
                       escaped(DQ76180B_cal_path(cal)) + "\",date=\"" + entry.date + "\",due=\"" + entry.due + "\"",
                   uint64_t{1});
            sample(past_due, "dq76180b_calibration_past_due", labels,
                   uint64_t{DQ76180B_cal_is_due(cal, chan, reading.range, today) == 1});
        }
    }
    out += past_due;
    family(out, "dq76180b_calibration_refused", "gauge",
           "1 when the card's calibration table is refused (the log says why) and its values stay uncalibrated.");
    // Cards whose table has not been looked for yet get no sample. A 0 thus means that the table
    // loaded or that there is no file.
    for (const auto &[card, table] : tables_)
        if (table.found) sample(out, "dq76180b_calibration_refused", card_label(card), uint64_t{table.refused});
}

}  // namespace dq76180bd
