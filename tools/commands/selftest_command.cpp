// SPDX-License-Identifier: MIT
// `selftest`: a quick check that a card answers every family, as a table
// of pass, fail and skip. It changes the TTL directions, the timer/counter
// channels and the interrupt mask for a moment and puts them back.
#include <atomic>
#include <cstdio>
#include <functional>
#include <sstream>

#include "card.h"
#include "card_names.h"
#include "card_state.h"
#include "clock.h"
#include "commands.h"
#include "document.h"
#include "errors.h"
#include "library_session.h"
#include "stop_signal.h"
#include "tool_context.h"
#include "values.h"

namespace dq76180b::tool {
namespace {

using nlohmann::json;

// Runs one card through its checks and collects a row per result in a Table, which is then printed
// and decides the exit code. run_selftest() reads the registers first and goes on only if that
// worked, since save() relies on similar reads. Between save() and restore() the checks may
// reprogram the card; they turn LibraryError and CardError into fail rows, so one broken family
// keeps neither the later checks nor restore() from running. The stop signal is looked at between
// steps and inside the waiting loops.
constexpr double kTimerWaitSeconds = 0.2;
// check_interrupt() spells this limit out as 500 ms in its error text, so the two must change
// together.
constexpr double kInterruptWaitSeconds = 0.5;
constexpr unsigned kInterruptEveryMicroseconds = 1000;
constexpr uint8_t kLoopbackPatterns[] = {0x00, 0xff, 0x55, 0xaa, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20,
                                         0x40, 0x80, 0xfe, 0xfd, 0xfb, 0xf7, 0xef, 0xdf, 0xbf, 0x7f};

// Runs `body` and hands back what made it fail, if anything did: a
// library call that failed, or a card that answered wrong.
template <typename Body>
std::optional<std::string> failure_of(Body body) {
    // Only these two types count as a failed check; an exception of another type passes through to
    // the caller.
    try {
        body();
    } catch (const LibraryError &error) {
        return error.what();
    } catch (const CardError &error) {
        return error.what();
    }
    return std::nullopt;
}

// Rows keep the order in which the checks add them. Results are plain strings, and count() matches
// them exactly, so a check must use "pass", "fail" or "skip" as spelled here to be counted in the
// summary.
class Table {
public:
    void add(const std::string &check, const std::string &result, const std::string &detail) {
        rows_.push_back({{"check", check}, {"result", result}, {"detail", detail}});
    }
    // Runs one check; a failure fails that row only.
    void run(const std::string &check, const std::function<std::string()> &body) {
        // Set only when the body returns; if it throws, the row takes the failure text instead.
        std::string detail;
        if (const std::optional<std::string> failure = failure_of([&] { detail = body(); }))
            add(check, "fail", *failure);
        else
            add(check, "pass", detail);
    }
    unsigned count(const std::string &result) const {
        unsigned n = 0;
        for (const json &row : rows_) n += row["result"] == result;
        return n;
    }
    const json &rows() const { return rows_; }

private:
    // An explicit array, so that a table without rows would still be written as [] and not as
    // null.
    json rows_ = json::array();
};

// What the self-test changes, read first and written back at the end.
struct SavedState {
    unsigned directions[2] = {0, 0};
    unsigned port1_levels = 0;
    json tc[2];
    uint16_t irq_mask = 0;
    unsigned irq_polarity = 0;
};

// Port 1's levels are kept but not port 0's, because no check writes to port 0. A read that fails
// here throws out of run_selftest() before the checks have changed anything.
SavedState save(Card card) {
    SavedState saved;
    for (unsigned port = 0; port < 2; ++port) saved.directions[port] = card.ttl_direction(port);
    saved.port1_levels = card.read_ttl(1);
    for (unsigned channel = 0; channel < 2; ++channel) saved.tc[channel] = read_tc_channel(card, channel);
    saved.irq_mask = card.irq_mask();
    saved.irq_polarity = card.irq_polarity();
    return saved;
}

// Writes the saved state back, whichever checks ran. Each channel is stopped, reprogrammed and
// only then given its old control value, so it cannot start counting with a half-written setup.
void restore(Card card, const SavedState &saved) {
    for (unsigned channel = 0; channel < 2; ++channel) {
        const json &tc = saved.tc[channel];
        card.set_tc_item(channel, TcItem::control, 0);
        card.set_tc_item(channel, TcItem::mode, tc["mode_code"]);
        // The saved document holds the mode and the polarities as separate fields, and the
        // register wants them packed: mode in the low bits, gate polarity at bit 2, input polarity
        // at bit 3. Mode 2 with both polarities 1 gives 2 | 4 | 8 = 14.
        card.set_tc_item(channel, TcItem::ti_mode,
                         tc["ti_mode_code"].get<uint32_t>() | tc["gate_polarity"].get<uint32_t>() << 2 |
                             tc["input_polarity"].get<uint32_t>() << 3);
        // Here the polarity sits at bit 3: mode 2 with output polarity 1 gives 2 | 8 = 10.
        card.set_tc_item(channel, TcItem::to_mode,
                         tc["to_mode_code"].get<uint32_t>() | tc["output_polarity"].get<uint32_t>() << 3);
        card.set_tc_item(channel, TcItem::retrigger, tc["retrigger_code"]);
        card.set_tc_item(channel, TcItem::preset, tc["preset"]);
        card.set_tc_item(channel, TcItem::pulse_width, tc["pulse_width"]);
        card.set_tc_item(channel, TcItem::quadrature, tc["quadrature_code"]);
        // The count goes in after the modes and the preset and before control, so a channel that
        // was running resumes from its saved count.
        card.set_tc_item(channel, TcItem::count, tc["count"]);
        card.set_tc_item(channel, TcItem::control, tc["control"]);
    }
    card.write_ttl(1, saved.port1_levels);
    for (unsigned port = 0; port < 2; ++port) card.set_ttl_direction(port, saved.directions[port]);
    card.set_irq_polarity(saved.irq_polarity & 1);
    // The mask comes last, so the saved sources are let through again only once their polarity is
    // back.
    card.set_irq_mask(saved.irq_mask);
}

// The values read are thrown away: the check passes when no read throws.
std::string check_registers(Card card) {
    read_ad_ranges(card);
    for (unsigned port = 0; port < 2; ++port) read_ttl_port(card, port);
    for (unsigned channel = 0; channel < 2; ++channel) read_tc_channel(card, channel);
    read_irq_state(card);
    return "A/D, TTL, timer/counter and interrupt registers read";
}

void check_ad(Table &table, Card card) {
    for (unsigned channel = 0; channel < kAdChannels; ++channel) {
        const std::string check_name = "ad ch" + std::to_string(channel);
        unsigned code = 0;
        // Reading the range gets no row of its own when it works, so that a channel always ends up
        // with a single row: this failure, the skip below, or the result of the conversion.
        if (const std::optional<std::string> failure = failure_of([&] { code = card.ad_range(channel); })) {
            table.add(check_name, "fail", *failure);
            continue;
        }
        if (ad_range_of(code) == nullptr) {
            table.add(check_name, "skip", "channel " + ad_range_name(code));
            continue;
        }
        table.run(check_name, [&] {
            const float volts = card.read_volts(channel);
            char detail[64];
            std::snprintf(detail, sizeof detail, "%.6f V (%s)", volts, ad_range_name(code).c_str());
            return std::string(detail);
        });
    }
}

// Port 1 drives, port 0 reads: a line passes when port 0 follows it in
// every pattern. No line following at all means no cable.
void check_loopback(Table &table, Card card) {
    // Bit n stays set as long as line n has matched every pattern so far; a bit once cleared
    // cannot come back.
    unsigned followed = 0xff;
    const std::optional<std::string> failure = failure_of([&] {
        // Timer/counter outputs drive port 1 lines 0 and 1 in place of the
        // latch: the channels are set to no output first.
        for (unsigned channel = 0; channel < 2; ++channel) {
            card.set_tc_item(channel, TcItem::control, 0);
            card.set_tc_item(channel, TcItem::mode, 0);
            card.set_tc_item(channel, TcItem::to_mode, 0);
        }
        // Port 0 becomes an input before port 1 becomes an output, so that turning port 1 on does
        // not set two outputs against each other across the cable.
        card.set_ttl_direction(0, 0);
        card.set_ttl_direction(1, 1);
        for (uint8_t pattern : kLoopbackPatterns) {
            card.write_ttl(1, pattern);
            followed &= ~(card.read_ttl(0) ^ pattern) & 0xffu;
        }
    });
    if (failure) {
        table.add("ttl loopback", "fail", *failure);
        return;
    }
    if (followed == 0) {
        table.add("ttl loopback", "skip", "no loopback cable from port 1 to port 0: port 0 does not follow port 1");
        return;
    }
    for (unsigned line = 0; line < 8; ++line)
        table.add("ttl line 1." + std::to_string(line) + " -> 0." + std::to_string(line),
                  followed >> line & 1 ? "pass" : "fail",
                  followed >> line & 1 ? "follows through the loopback" : "port 0 does not follow this line");
}

// Passes as soon as the count moves, polling about once a millisecond. A stop request also ends
// the loop; if the count has not moved by then, the row becomes a fail.
std::string check_timer(Card card, unsigned channel, const StopSignal &stop) {
    card.set_timer(channel, TcSetup{});
    const uint32_t before = card.tc_item(channel, TcItem::count);
    card.start_tc(channel);
    const double started = monotonic_seconds();
    uint32_t count = before;
    while (count == before && monotonic_seconds() - started < kTimerWaitSeconds &&
           !wait_until(stop, monotonic_seconds() + 0.001))
        count = card.tc_item(channel, TcItem::count);
    const double waited = monotonic_seconds() - started;
    card.stop_tc(channel);
    // Thrown only after stop_tc(), so that a channel judged to be stuck is still told to stop.
    if (count == before) throw CardError("the count stayed at " + std::to_string(before));
    char detail[96];
    // Unsigned subtraction keeps the difference right if the counter wraps: from 0xfffffff0 to
    // 0x10 it is 32.
    std::snprintf(detail, sizeof detail, "counted %u in %.1f ms", count - before, waited * 1000);
    return detail;
}

// Global because the handler receives nothing but an unsigned char, and atomic because it may run
// while check_interrupt() polls.
std::atomic<unsigned> interrupts_seen{0};
void count_interrupt(unsigned char) { interrupts_seen.fetch_add(1); }

// A timer's end of count, delivered as an interrupt; the enable sequence
// also reads and writes the TC window's interrupt registers.
std::string check_interrupt(Card card, const StopSignal &stop) {
    TcSetup setup;
    // Wraps to 4294966296, which is 1000 counts short of the 32-bit overflow.
    setup.preset = 0u - kInterruptEveryMicroseconds;
    setup.retrigger = 1;
    card.set_timer(0, setup);
    // Lets through source 8 alone, which is timer 0. The mask stays this way until restore().
    card.set_irq_mask(1u << 8);
    interrupts_seen.store(0);
    card.link_irq(count_interrupt);
    // The failure is held back, not thrown, so that the disable below still runs. It is then
    // reported ahead of a disable failure, being the earlier cause.
    const std::optional<LibraryError> enable_failure = attempt([&] { card.enable_irq(); });
    double waited = 0;
    if (!enable_failure) {
        card.start_tc(0);
        const double started = monotonic_seconds();
        while (interrupts_seen.load() == 0 && monotonic_seconds() - started < kInterruptWaitSeconds &&
               !wait_until(stop, monotonic_seconds() + 0.001)) {
        }
        waited = monotonic_seconds() - started;
        // A channel that runs on does no harm: restore() stops it.
        attempt([&] { card.stop_tc(0); });
    }
    // Disabled however the enable went: it may have half happened.
    const std::optional<LibraryError> disable_failure = attempt([&] { card.disable_irq(); });
    if (enable_failure) throw *enable_failure;
    if (disable_failure) throw *disable_failure;
    if (interrupts_seen.load() == 0) throw CardError("no interrupt from timer 0 within 500 ms");
    char detail[96];
    std::snprintf(detail, sizeof detail, "timer 0 interrupt delivered after %.1f ms", waited * 1000);
    return detail;
}

std::string table_text(const Table &table) {
    std::ostringstream text;
    char line[512];
    std::snprintf(line, sizeof line, "%-20s %-6s %s\n", "check", "result", "detail");
    text << line;
    for (const json &row : table.rows()) {
        std::snprintf(line, sizeof line, "%-20s %-6s %s\n", row["check"].get<std::string>().c_str(),
                      row["result"].get<std::string>().c_str(), row["detail"].get<std::string>().c_str());
        text << line;
    }
    text << table.count("pass") << " passed, " << table.count("fail") << " failed, " << table.count("skip")
         << " skipped\n";
    return text.str();
}

// Chooses the asked card or the lowest one, runs the checks, closes the session and only then
// prints. Skips do not count against the result; one fail row does.
int run_selftest(const CardOptions &options, ToolContext &context) {
    const std::optional<unsigned> asked = options.card_number();
    StopSignal stop;
    LibrarySession session(context.verbose, context.err);
    const Card card = session.card_or_lowest(asked);
    Table table;
    for (const CardFound &found : session.cards()) {
        if (found.number != card.number()) continue;
        char detail[96];
        std::snprintf(detail, sizeof detail, "card %u, base address 0x%04x, lib76180B %s", card.number(),
                      found.base_address, DQ76180B_version());
        table.add("card", "pass", detail);
    }
    table.run("registers", [&] { return check_registers(card); });
    // Only the registers row can have failed so far, so this asks whether the card can be read at
    // all. If not, nothing is written to it.
    if (table.count("fail") == 0) {
        const SavedState saved = save(card);
        // Comes after save(), which needs the original mask. With every source masked, the checks
        // run without interrupts until check_interrupt() sets its own bit.
        card.set_irq_mask(0);
        const std::vector<std::function<void()>> steps = {
            [&] { check_ad(table, card); },
            [&] { check_loopback(table, card); },
            [&] { table.run("tc0 timer", [&] { return check_timer(card, 0, stop); }); },
            [&] { table.run("tc1 timer", [&] { return check_timer(card, 1, stop); }); },
            [&] { table.run("interrupt", [&] { return check_interrupt(card, stop); }); },
        };
        for (const auto &step : steps) {
            // A stop request skips the remaining steps but still falls through to restore().
            if (stop.requested()) break;
            step();
        }
        restore(card, saved);
    }
    session.close();
    const bool interrupted = stop.requested();
    // Added before the fail count is taken, so an interrupted run cannot be reported as passed.
    if (interrupted) table.add("selftest", "fail", "interrupted: the remaining checks were not run");
    const bool passed = table.count("fail") == 0;
    json document{
        {"card", card.number()},
        {"passed", passed},
        {"checks", table.rows()},
        {"counts", {{"pass", table.count("pass")}, {"fail", table.count("fail")}, {"skip", table.count("skip")}}}};
    print(context, options.json, document, table_text(table));
    return passed ? kExitOk : kExitFailure;
}

}  // namespace

// The options object is filled when the command line is parsed and reaches run_selftest() when the
// subcommand runs.
void add_selftest_command(CLI::App &app, ToolContext &context) {
    CLI::App *selftest = app.add_subcommand(
        "selftest", "Check that a card answers every family: registers, conversions, TTL loopback, timers, interrupts");
    auto options = on_run<CardOptions>(*selftest, context, run_selftest);
    add_card_options(*selftest, *options, context);
}

}  // namespace dq76180b::tool
