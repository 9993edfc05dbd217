// SPDX-License-Identifier: MIT
// `selftest`: a quick check that a card answers every family, as a table
// of pass, fail and skip. It changes the TTL directions, the timer/counter
// channels and the interrupt mask for a moment and puts them back.
#include <atomic>
#include <cstdio>
#include <functional>
#include <sstream>

#include "DQ76180B.h"
#include "card_names.h"
#include "card_state.h"
#include "clock.h"
#include "errors.h"
#include "library_session.h"
#include "stop_signal.h"
#include "tool_context.h"
#include "values.h"

namespace dq76180b::tool {
namespace {

using nlohmann::json;
using u8 = unsigned char;

// A check gives up when its bound has passed. check_interrupt spells the second bound out as "500
// ms" in its message, so the two must change together.
constexpr double kTimerWaitSeconds = 0.2;
constexpr double kInterruptWaitSeconds = 0.5;
constexpr unsigned kInterruptEveryMicroseconds = 1000;
constexpr uint8_t kLoopbackPatterns[] = {0x00, 0xff, 0x55, 0xaa, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20,
                                         0x40, 0x80, 0xfe, 0xfd, 0xfb, 0xf7, 0xef, 0xdf, 0xbf, 0x7f};

// Rows are kept as JSON because the same array goes into the document and is laid out by
// table_text. count() compares the result words as plain strings, so a new spelling would drop out
// of the totals and the verdict.
class Table {
public:
    void add(const std::string &check, const std::string &result, const std::string &detail) {
        rows_.push_back({{"check", check}, {"result", result}, {"detail", detail}});
    }
    // Runs one check; a library failure fails that row only.
    void run(const std::string &check, const std::function<std::string()> &body) {
        // body() is evaluated before add is entered, so a CardError leaves no pass row behind. An
        // exception that is not a CardError passes through.
        try {
            add(check, "pass", body());
        } catch (const CardError &error) {
            add(check, "fail", error.what());
        }
    }
    unsigned count(const std::string &result) const {
        unsigned n = 0;
        for (const json &row : rows_) n += row["result"] == result;
        return n;
    }
    const json &rows() const { return rows_; }

private:
    json rows_ = json::array();
};

// What the self-test changes, read first and written back at the end.
struct SavedState {
    unsigned directions[2] = {0, 0};
    unsigned port1_levels = 0;
    json tc[2];
    unsigned short irq_mask = 0;
    unsigned char irq_polarity = 0;
};

// Makes read calls only, and run_selftest calls it before its first write, so a failure here
// throws while the card is still as it was.
SavedState save(unsigned card) {
    SavedState saved;
    const u8 c = static_cast<u8>(card);
    for (unsigned port = 0; port < 2; ++port) {
        u8 direction = 0;
        check(DQ76180B_TTL_IO_config_read(c, static_cast<u8>(port), &direction), "DQ76180B_TTL_IO_config_read", card);
        saved.directions[port] = direction;
    }
    saved.port1_levels = read_ttl_levels(card, 1);
    for (unsigned channel = 0; channel < 2; ++channel) saved.tc[channel] = read_tc_channel(card, channel);
    check(DQ76180B_IRQ_mask_read(c, &saved.irq_mask), "DQ76180B_IRQ_mask_read", card);
    check(DQ76180B_IRQ_IO_polarity_read(c, &saved.irq_polarity), "DQ76180B_IRQ_IO_polarity_read", card);
    return saved;
}

void set_item(unsigned card, unsigned channel, unsigned item, uint32_t value) {
    check(DQ76180B_TC_set(static_cast<u8>(card), static_cast<u8>(channel), static_cast<u8>(item), value),
          "DQ76180B_TC_set", card);
}

// Each channel is stopped first (control 0), then gets its setup, then its count, and its control
// word last. Writing control earlier would let a channel that was running count on with a
// half-restored setup, or from the count a check left behind.
void restore(unsigned card, const SavedState &saved) {
    const u8 c = static_cast<u8>(card);
    for (unsigned channel = 0; channel < 2; ++channel) {
        const json &tc = saved.tc[channel];
        set_item(card, channel, 0, 0);
        set_item(card, channel, 1, tc["mode_code"]);
        // Item 2 packs the Ti mode from bit 0, the gate polarity at bit 2 and the input polarity
        // at bit 3. Ti mode 1 with gate polarity 1 and input polarity 0 gives 1 | 4 | 0 = 5. Item
        // 3 below has its one polarity at bit 3.
        set_item(card, channel, 2,
                 tc["ti_mode_code"].get<uint32_t>() | tc["gate_polarity"].get<uint32_t>() << 2 |
                     tc["input_polarity"].get<uint32_t>() << 3);
        set_item(card, channel, 3, tc["to_mode_code"].get<uint32_t>() | tc["output_polarity"].get<uint32_t>() << 3);
        set_item(card, channel, 4, tc["retrigger_code"]);
        set_item(card, channel, 5, tc["preset"]);
        set_item(card, channel, 7, tc["pulse_width"]);
        set_item(card, channel, 8, tc["quadrature_code"]);
        set_item(card, channel, 6, tc["count"]);
        set_item(card, channel, 0, tc["control"]);
    }
    // Levels go in before the directions, so a port put back to output already has its saved
    // levels to drive.
    check(DQ76180B_TTL_IO_port_set(c, 1, static_cast<u8>(saved.port1_levels)), "DQ76180B_TTL_IO_port_set", card);
    for (unsigned port = 0; port < 2; ++port)
        check(DQ76180B_TTL_IO_config_set(c, static_cast<u8>(port), static_cast<u8>(saved.directions[port])),
              "DQ76180B_TTL_IO_config_set", card);
    check(DQ76180B_IRQ_IO_polarity_set(c, saved.irq_polarity & 1), "DQ76180B_IRQ_IO_polarity_set", card);
    check(DQ76180B_IRQ_mask_set(c, saved.irq_mask), "DQ76180B_IRQ_mask_set", card);
}

// The values are thrown away: the check passes when no read raises a CardError. It writes nothing,
// so run_selftest can use it to decide whether to go on and change the card.
std::string check_registers(unsigned card) {
    read_ad_ranges(card);
    for (unsigned port = 0; port < 2; ++port) read_ttl_port(card, port);
    for (unsigned channel = 0; channel < 2; ++channel) read_tc_channel(card, channel);
    read_irq_state(card);
    return "A/D, TTL, timer/counter and interrupt registers read";
}

void check_ad(Table &table, unsigned card) {
    for (unsigned channel = 0; channel < 24; ++channel) {
        const std::string check_name = "ad ch" + std::to_string(channel);
        unsigned code = 0;
        // The range is read outside Table::run because it has three outcomes: a failed read, a
        // code without a range (a skip), and a usable range, which goes on to the conversion. Each
        // channel ends with one row, and a failure does not stop the channels after it.
        try {
            code = read_ad_range(card, channel);
        } catch (const CardError &error) {
            table.add(check_name, "fail", error.what());
            continue;
        }
        if (ad_range_of(code) == nullptr) {
            table.add(check_name, "skip", "channel " + ad_range_name(code));
            continue;
        }
        table.run(check_name, [&] {
            float volts = 0;
            check(DQ76180B_AD_value_read(static_cast<u8>(card), static_cast<u8>(channel), &volts),
                  "DQ76180B_AD_value_read", card);
            char detail[64];
            std::snprintf(detail, sizeof detail, "%.6f V (%s)", volts, ad_range_name(code).c_str());
            return std::string(detail);
        });
    }
}

// Port 1 drives, port 0 reads: a line passes when port 0 follows it in
// every pattern. No line following at all means no cable.
void check_loopback(Table &table, unsigned card) {
    const u8 c = static_cast<u8>(card);
    unsigned followed = 0xff;
    try {
        // Timer/counter outputs drive port 1 lines 0 and 1 in place of the
        // latch: the channels are set to no output first.
        for (unsigned channel = 0; channel < 2; ++channel) {
            set_item(card, channel, 0, 0);
            set_item(card, channel, 1, 0);
            set_item(card, channel, 3, 0);
        }
        // Port 0 becomes an input before port 1 becomes an output, so that the two do not drive
        // against each other through the cable.
        check(DQ76180B_TTL_IO_config_set(c, 0, 0), "DQ76180B_TTL_IO_config_set", card);
        check(DQ76180B_TTL_IO_config_set(c, 1, 1), "DQ76180B_TTL_IO_config_set", card);
        for (uint8_t pattern : kLoopbackPatterns) {
            check(DQ76180B_TTL_IO_port_set(c, 1, pattern), "DQ76180B_TTL_IO_port_set", card);
            followed &= ~(read_ttl_levels(card, 0) ^ pattern) & 0xffu;
        }
    } catch (const CardError &error) {
        table.add("ttl loopback", "fail", error.what());
        return;
    }
    // A port 0 that holds steady levels misses either 0x00 or 0xff on each line, so the result
    // comes to 0. One line that follows is enough to take the cable as present; the others then
    // fail instead of being skipped.
    if (followed == 0) {
        table.add("ttl loopback", "skip", "no loopback cable from port 1 to port 0: port 0 does not follow port 1");
        return;
    }
    for (unsigned line = 0; line < 8; ++line)
        table.add("ttl line 1." + std::to_string(line) + " -> 0." + std::to_string(line),
                  followed >> line & 1 ? "pass" : "fail",
                  followed >> line & 1 ? "follows through the loopback" : "port 0 does not follow this line");
}

// Notes the count while the channel is stopped, starts it and polls about once a millisecond until
// the count moves, time runs out or a stop is requested. The channel is stopped before the result
// is judged, so a count that stayed put does not leave it running.
std::string check_timer(unsigned card, unsigned channel, const StopSignal &stop) {
    TC_Setup setup{};
    check(DQ76180B_timer_set(static_cast<u8>(card), static_cast<u8>(channel), &setup), "DQ76180B_timer_set", card);
    const uint32_t before = read_tc_item(card, channel, 6);
    check(DQ76180B_TC_start(static_cast<u8>(card), static_cast<u8>(channel)), "DQ76180B_TC_start", card);
    const double started = monotonic_seconds();
    uint32_t count = before;
    while (count == before && monotonic_seconds() - started < kTimerWaitSeconds &&
           !wait_until(stop, monotonic_seconds() + 0.001))
        count = read_tc_item(card, channel, 6);
    const double waited = monotonic_seconds() - started;
    check(DQ76180B_TC_stop(static_cast<u8>(card), static_cast<u8>(channel)), "DQ76180B_TC_stop", card);
    if (count == before) throw CardError("the count stayed at " + std::to_string(before));
    char detail[96];
    // Unsigned subtraction stays right across a wrap of the count: from 4294967290 to 4 is 10.
    std::snprintf(detail, sizeof detail, "counted %u in %.1f ms", count - before, waited * 1000);
    return detail;
}

// The callback receives no pointer of the caller's, so the count has to live at file level. It is
// atomic because the callback may run while check_interrupt polls it.
std::atomic<unsigned> interrupts_seen{0};
void count_interrupt(unsigned char) { interrupts_seen.fetch_add(1); }

// A timer's end of count, delivered as an interrupt; the enable sequence
// also reads and writes the TC window's interrupt registers.
std::string check_interrupt(unsigned card, const StopSignal &stop) {
    const u8 c = static_cast<u8>(card);
    TC_Setup setup{};
    // The timer counts up once a microsecond and ends at the 32-bit wrap: a preset of 2^32 - 1000
    // = 4294966296 leaves 1000 counts, so the interrupt is due after 1 ms.
    setup.preset = 0u - kInterruptEveryMicroseconds;
    setup.retrigger = 1;
    check(DQ76180B_timer_set(c, 0, &setup), "DQ76180B_timer_set", card);
    check(DQ76180B_IRQ_mask_set(c, 1u << 8), "DQ76180B_IRQ_mask_set", card);
    interrupts_seen.store(0);
    check(DQ76180B_IRQ_process_link(c, count_interrupt), "DQ76180B_IRQ_process_link", card);
    // The status is held back instead of checked here, because a throw at this point would skip
    // the disable below. The timer is started only when the enable returned 0.
    const int enabled = DQ76180B_IRQ_enable(c);
    double waited = 0;
    if (enabled == 0) {
        check(DQ76180B_TC_start(c, 0), "DQ76180B_TC_start", card);
        const double started = monotonic_seconds();
        while (interrupts_seen.load() == 0 && monotonic_seconds() - started < kInterruptWaitSeconds &&
               !wait_until(stop, monotonic_seconds() + 0.001)) {
        }
        waited = monotonic_seconds() - started;
        DQ76180B_TC_stop(c, 0);
    }
    // Disabled however the enable went: it may have half happened.
    const int disabled = DQ76180B_IRQ_disable(c);
    check(enabled, "DQ76180B_IRQ_enable", card);
    check(disabled, "DQ76180B_IRQ_disable", card);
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

// Reads the registers and, if that passes, saves the card's state, runs the steps and restores it;
// the result is printed after the session is closed. The StopSignal is made before the session and
// so outlives it, which keeps a first Ctrl-C a mere request while the card is being put back.
int run_selftest(const CardOptions &options, ToolContext &context) {
    const std::optional<unsigned> asked = options.card_number();
    StopSignal stop;
    LibrarySession session(context.verbose, context.err);
    const unsigned card = session.card_or_lowest(asked);
    Table table;
    for (const CardFound &found : session.cards()) {
        if (found.number != card) continue;
        char detail[96];
        std::snprintf(detail, sizeof detail, "card %u, base address 0x%04x, lib76180B %s", card, found.base_address,
                      DQ76180B_version());
        table.add("card", "pass", detail);
    }
    table.run("registers", [&] { return check_registers(card); });
    // A state that cannot be read cannot be put back, so a failed register check means no writes
    // at all.
    if (table.count("fail") == 0) {
        const SavedState saved = save(card);
        // With every source masked, the timer checks should raise no interrupt; check_interrupt
        // later opens bit 8 alone.
        check(DQ76180B_IRQ_mask_set(static_cast<u8>(card), 0), "DQ76180B_IRQ_mask_set", card);
        const std::vector<std::function<void()>> steps = {
            [&] { check_ad(table, card); },
            [&] { check_loopback(table, card); },
            [&] { table.run("tc0 timer", [&] { return check_timer(card, 0, stop); }); },
            [&] { table.run("tc1 timer", [&] { return check_timer(card, 1, stop); }); },
            [&] { table.run("interrupt", [&] { return check_interrupt(card, stop); }); },
        };
        for (const auto &step : steps) {
            // The stop is looked at between steps, and the break still leads to restore.
            if (stop.requested()) break;
            step();
        }
        restore(card, saved);
    }
    session.close();
    const bool interrupted = stop.requested();
    // The extra row makes an interrupted run count as failed, so it must be added before the
    // verdict is worked out.
    if (interrupted) table.add("selftest", "fail", "interrupted: the remaining checks were not run");
    const bool passed = table.count("fail") == 0;
    json document{
        {"card", card},
        {"passed", passed},
        {"checks", table.rows()},
        {"counts", {{"pass", table.count("pass")}, {"fail", table.count("fail")}, {"skip", table.count("skip")}}}};
    print(context, options.json, document, table_text(table));
    return passed ? kExitOk : kExitFailure;
}

}  // namespace

void add_selftest_command(CLI::App &app, ToolContext &context) {
    CLI::App *selftest = app.add_subcommand(
        "selftest", "Check that a card answers every family: registers, conversions, TTL loopback, timers, interrupts");
    auto options = on_run<CardOptions>(*selftest, context, run_selftest);
    add_card_options(*selftest, *options, context);
}

}  // namespace dq76180b::tool
