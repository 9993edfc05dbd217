// SPDX-License-Identifier: MIT
// `tc`: the two timer/counter channels. The four setups with named options,
// start and stop, single items and polarities by name, and `watch`.
#include <cmath>
#include <cstdio>
#include <sstream>

#include "card_command.h"
#include "card_names.h"
#include "card_state.h"
#include "commands.h"
#include "document.h"
#include "errors.h"
#include "library_session.h"
#include "periodic_loop.h"
#include "stop_signal.h"
#include "stream_output.h"
#include "tool_context.h"
#include "values.h"

namespace dq76180b::tool {
namespace {

using nlohmann::json;

// A PWM period in counts divides this clock: 330 counts give 100 kHz, a period of 10 us.
constexpr double kPwmClockHz = 33000000.0;
// The largest 16-bit value. It bounds the pulse width, the PWM period and the duty in counts, and
// through the period it also sets the lowest PWM frequency.
constexpr uint32_t kWord = 0xffff;

// The bounds 0 and 1 go to the parser, so the narrowing cast loses nothing.
unsigned parse_channel(const std::string &text) { return static_cast<unsigned>(parse_unsigned(text, "CHANNEL", 0, 1)); }

std::string channel_name(unsigned channel) { return "tc" + std::to_string(channel); }

// ---- timer and counter ----------------------------------------------------

struct SetupOptions : CardOptions {
    // Options stay text until the run function parses them. The defaults take the same path as
    // typed values, so each must remain a name or number that its parser accepts.
    std::string channel, preset = "0", pulse_width = "0", to_mode = "none", ti_mode = "none", retrigger = "once";
};

// Timer and counter differ only in the library call, the name and the unit of the preset, so they
// share this body. Every option is parsed before with_card, so that a usage error is raised before
// the card is touched.
int run_timer_or_counter(const SetupOptions &options, ToolContext &context, bool counter) {
    const unsigned channel = parse_channel(options.channel);
    TcSetup asked;
    asked.preset = static_cast<uint32_t>(parse_unsigned(options.preset, "--preset", 0, UINT32_MAX));
    asked.pulse_width = static_cast<unsigned>(parse_unsigned(options.pulse_width, "--pulse-width", 0, kWord));
    asked.to_mode = parse_named(options.to_mode, "--to-mode", tc_to_modes());
    asked.ti_mode = parse_named(options.ti_mode, "--ti-mode", tc_ti_modes());
    asked.retrigger = parse_named(options.retrigger, "--retrigger", tc_retriggers());
    const char *kind = counter ? "counter" : "timer";
    return with_card(options, context, [&](Card card) {
        // The report below is built from the setup that this call returns, not from the one asked
        // for.
        const TcSetup setup = counter ? card.set_counter(channel, asked) : card.set_timer(channel, asked);
        // Only the low three bits name the mode. Bit 3 of the To mode word holds the output
        // polarity (see run_set), so a word of 9 has to be looked up as mode 1.
        const unsigned to_mode = setup.to_mode & 7u;
        json document{{"card", card.number()},
                      {"channel", channel},
                      {"mode", kind},
                      {"preset", setup.preset},
                      {"pulse_width", setup.pulse_width},
                      {"to_mode", name_of(tc_to_modes(), to_mode)},
                      {"ti_mode", name_of(tc_ti_modes(), setup.ti_mode)},
                      {"retrigger", name_of(tc_retriggers(), setup.retrigger)}};
        std::ostringstream text;
        // The preset carries a unit only for the timer, because a counter's preset is a number of
        // edges.
        text << channel_name(channel) << ' ' << kind << ": preset " << setup.preset << (counter ? "" : " us")
             << ", pulse width " << setup.pulse_width << " us, to-mode " << document["to_mode"].get<std::string>()
             << ", ti-mode " << document["ti_mode"].get<std::string>() << ", retrigger "
             << document["retrigger"].get<std::string>() << " (stopped: dq76180b tc start " << channel << ")\n";
        print(context, options.json, document, text.str());
    });
}

int run_timer(const SetupOptions &options, ToolContext &context) {
    return run_timer_or_counter(options, context, false);
}
int run_counter(const SetupOptions &options, ToolContext &context) {
    return run_timer_or_counter(options, context, true);
}

// ---- PWM --------------------------------------------------------------------

struct PwmOptions : CardOptions {
    // An empty string means that the option was not given. A typed "0" is not empty, so `--period
    // 0` is still told apart from no period at all.
    std::string channel, frequency, duty, period, duty_counts, ti_mode = "none";
};

// A decimal number in [min, max]; `why` says where the bounds come from.
double parse_number(const std::string &text, const std::string &what, double min, double max, const char *unit,
                    const char *why = "") {
    char *end = nullptr;
    // strtod stops at the first character it cannot use, so the end pointer must reach the
    // terminator for the whole text to count: "100Hz" stops at the H and is refused.
    const double value = std::strtod(text.c_str(), &end);
    char range[160];
    // The accepted range is written first because both errors below end with it.
    std::snprintf(range, sizeof range, "; accepted: %.10g to %.10g %s%s", min, max, unit, why);
    // Empty text needs its own test, since strtod then leaves the end pointer on the terminator as
    // if all had been read. The isfinite test refuses "inf" and "nan", which strtod accepts, and
    // overflowing input such as "1e999".
    if (text.empty() || *end != '\0' || !std::isfinite(value))
        throw UsageError(what + ": '" + text + "' is not a number" + range);
    if (value < min || value > max) throw UsageError(what + ": '" + text + "' is out of range" + range);
    return value;
}

// "33000 counts = 1000 Hz (T=1 ms)"
std::string pwm_period_text(unsigned period) {
    char text[96];
    // Zero is answered before the division, which would otherwise give an infinite frequency.
    if (period == 0) return "0 counts (no output)";
    const double hz = kPwmClockHz / period;
    std::snprintf(text, sizeof text, "%u counts = %.6g Hz (T=%.6g ms)", period, hz, 1000.0 / hz);
    return text;
}

// Both ways of giving the signal end as a period and a duty in clock counts. The frequency is
// looked at first, but the command line refuses it together with --period, so the order decides
// nothing there.
int run_pwm(const PwmOptions &options, ToolContext &context) {
    const unsigned channel = parse_channel(options.channel);
    PwmSetup setup;
    setup.ti_mode = parse_named(options.ti_mode, "--ti-mode", tc_ti_modes());
    if (!options.frequency.empty()) {
        // The longest period, 65535 counts, gives 503.547723 Hz. The bound below is rounded up to
        // 503.548 Hz, which is short to print and still lies within the range.
        const double low = kPwmClockHz / kWord;
        const double hz = parse_number(options.frequency, "--frequency", std::ceil(low * 1000) / 1000, kPwmClockHz,
                                       "Hz", " (a period of 1..65535 counts of the 33 MHz clock)");
        // The frequency is rounded to whole counts: 7 MHz is 4.71 counts and becomes 5, which is
        // 6.6 MHz, and the report shows that result. The upper bound gives 1 count, so this path
        // cannot yield the period 0.
        setup.period = static_cast<unsigned>(std::lround(kPwmClockHz / hz));
        const double percent = options.duty.empty() ? 50.0 : parse_number(options.duty, "--duty", 0, 100, "%");
        // The duty is a share of the rounded period, not of the exact one. With 5 counts, 50
        // percent is 2.5 and lround takes it away from zero to 3, so the report says 60 percent.
        setup.duty = static_cast<unsigned>(std::lround(setup.period * percent / 100.0));
    } else if (!options.period.empty()) {
        // Only this path accepts a period of 0, which is reported as no output.
        setup.period = static_cast<unsigned>(parse_unsigned(options.period, "--period", 0, kWord));
        // The default is an integer half, rounded down: a period of 5 gives a duty of 2.
        setup.duty = static_cast<unsigned>(options.duty_counts.empty()
                                               ? setup.period / 2
                                               : parse_unsigned(options.duty_counts, "--duty-counts", 0, kWord));
    } else {
        // Reached when neither option was given, which includes --duty alone: the command line
        // lets that through because --duty has no rule that needs --frequency.
        throw UsageError("give --frequency HZ [--duty PERCENT] or --period COUNTS [--duty-counts COUNTS]");
    }
    return with_card(options, context, [&](Card card) {
        card.set_pwm(channel, setup);
        // A period of 0 has no ratio and is shown as 0 percent. A duty longer than the period is
        // shown as 100: 300 counts of 200 would otherwise read 150 percent.
        const double percent = setup.period == 0 ? 0.0 : std::min(100.0, 100.0 * setup.duty / setup.period);
        // Nothing is taken back from set_pwm, so these are the values that were sent. The
        // frequency is null for a period of 0, because JSON has no infinity.
        json document{{"card", card.number()},
                      {"channel", channel},
                      {"mode", "pwm"},
                      {"period", setup.period},
                      {"duty", setup.duty},
                      {"frequency_hz", setup.period == 0 ? json(nullptr) : json(kPwmClockHz / setup.period)},
                      {"duty_percent", percent},
                      {"ti_mode", name_of(tc_ti_modes(), setup.ti_mode)}};
        char duty[64];
        std::snprintf(duty, sizeof duty, "%u counts = %.4g %%", setup.duty, percent);
        print(context, options.json, document,
              channel_name(channel) + " pwm: period " + pwm_period_text(setup.period) + ", duty " + duty +
                  " (stopped: dq76180b tc start " + std::to_string(channel) + ")\n");
    });
}

// ---- quadrature, start, stop --------------------------------------------------

struct ChannelOptions : CardOptions {
    // Shared by quadrature, start and stop. Only quadrature offers --code on the command line; for
    // the other two the default stays in place unread.
    std::string channel, code = "x1";
};

// Nothing is printed on success, which is why the command is registered without the printing
// options.
int run_quadrature(const ChannelOptions &options, ToolContext &context) {
    const unsigned channel = parse_channel(options.channel);
    const unsigned code = parse_named(options.code, "--code", tc_quadrature_codes());
    return with_card(options, context, [&](Card card) { card.set_quadrature(channel, code); });
}

// The channel is parsed outside the callback so that a bad one is refused before a card is opened.
int run_start_or_stop(const ChannelOptions &options, ToolContext &context, bool start) {
    const unsigned channel = parse_channel(options.channel);
    return with_card(options, context, [&](Card card) {
        if (start)
            card.start_tc(channel);
        else
            card.stop_tc(channel);
    });
}

// add_channel_command takes a plain function pointer without the start flag, so each direction
// needs its own function that fixes it.
int run_start(const ChannelOptions &options, ToolContext &context) { return run_start_or_stop(options, context, true); }
int run_stop(const ChannelOptions &options, ToolContext &context) { return run_start_or_stop(options, context, false); }

// ---- get and set ------------------------------------------------------------

// An item of `tc get` and `tc set`: one of the nine, or a polarity.
enum class Polarity { None, Gate, Input, Output };
// Exactly one of two forms: either item points to an entry of tc_items() and polarity is None, or
// item is null and polarity says which one is meant. The code below tests one and relies on the
// other. The pointer is borrowed, not owned.
struct ItemChoice {
    const NamedTcItem *item = nullptr;
    Polarity polarity = Polarity::None;
    std::string name;
};

// Numbers are compared as text, so "3" matches but "03" and "0x3" do not. An item given by number
// takes the name from the table, so the output reads the same either way. Polarities have no
// number.
ItemChoice parse_item(const std::string &text) {
    for (const NamedTcItem &item : tc_items())
        if (text == item.name || text == std::to_string(static_cast<unsigned>(item.item)))
            return {&item, Polarity::None, item.name};
    if (text == "gate-polarity") return {nullptr, Polarity::Gate, text};
    if (text == "input-polarity") return {nullptr, Polarity::Input, text};
    if (text == "output-polarity") return {nullptr, Polarity::Output, text};
    // The names come from the table, so a new item shows up in the message by itself. The three
    // polarities are added by hand and must match the tests above.
    std::vector<std::string> names;
    for (const NamedTcItem &item : tc_items()) names.emplace_back(item.name);
    names.insert(names.end(), {"gate-polarity", "input-polarity", "output-polarity"});
    throw UsageError("ITEM: '" + text + "' is not known; accepted: " + join(names, ", ") + " (or 0..8)");
}

// Call it only with a real polarity: None would fall through to the output's. All three are read
// and one is picked.
unsigned read_polarity(Card card, unsigned channel, Polarity polarity) {
    const TcPolarities all = read_tc_polarities(card, channel);
    return polarity == Polarity::Gate ? all.gate : polarity == Polarity::Input ? all.input : all.output;
}

// For get, an empty item means the whole channel. Set requires both the item and the value.
struct ItemOptions : CardOptions {
    std::string channel, item, value;
};

// With no ITEM the whole channel is read into one document and the text is made from it; with one,
// only that value is read. The item is parsed before the card is opened in both cases.
int run_get(const ItemOptions &options, ToolContext &context) {
    const unsigned channel = parse_channel(options.channel);
    std::optional<ItemChoice> choice;
    if (!options.item.empty()) choice = parse_item(options.item);
    return with_card(options, context, [&](Card card) {
        if (!choice) {
            json document = read_tc_channel(card, channel);
            document["card"] = card.number();
            std::ostringstream text;
            for (const NamedTcItem &item : tc_items()) {
                // The document's keys are the item names with underscores, so "ti-mode" is looked
                // up as "ti_mode". The two must agree: looking up a missing key in a json object
                // that is not const adds a null member, which would then appear in the JSON output
                // too.
                std::string key = item.name;
                for (char &c : key)
                    if (c == '-') c = '_';
                text << channel_name(channel) << ' ' << item.name << ": " << document[key].dump();
                // Items with named values hold the name under the plain key and the number under
                // the key with "_code" added.
                if (item.names != nullptr) text << " (" << document[key + "_code"] << ')';
                text << '\n';
            }
            for (const char *polarity : {"gate_polarity", "input_polarity", "output_polarity"}) {
                std::string name = polarity;
                // Each of the three keys has a single underscore, so replacing the first one is
                // enough.
                name[name.find('_')] = '-';
                text << channel_name(channel) << ' ' << name << ": " << document[polarity] << '\n';
            }
            std::string shown = text.str();
            // Strings taken from the document are written in JSON quotes. They are removed from
            // the text only; the document keeps its strings as they are.
            for (size_t quote; (quote = shown.find('"')) != std::string::npos;) shown.erase(quote, 1);
            print(context, options.json, document, shown);
            return;
        }
        // A null item means that a polarity was chosen, as parse_item sets it.
        const unsigned value = choice->item ? card.tc_item(channel, choice->item->item)
                                            : read_polarity(card, channel, choice->polarity);
        json document{{"card", card.number()}, {"channel", channel}, {"item", choice->name}, {"value", value}};
        std::string text = channel_name(channel) + " " + choice->name + ": " + std::to_string(value);
        // For a mode the text leads with the name and puts the number in parentheses, while the
        // document keeps the number as "value" and gains a "name".
        if (choice->item && choice->item->names != nullptr) {
            document["name"] = name_of(*choice->item->names, value);
            text = channel_name(channel) + " " + choice->name + ": " + name_of(*choice->item->names, value) + " (" +
                   std::to_string(value) + ")";
        }
        print(context, options.json, document, text + "\n");
    });
}

// The accepted range follows from the item: 0 or 1 for a polarity, a name or a number up to the
// item's maximum where values have names, and a plain number up to the maximum otherwise. All of
// this is settled before the card is opened.
int run_set(const ItemOptions &options, ToolContext &context) {
    const unsigned channel = parse_channel(options.channel);
    const ItemChoice choice = parse_item(options.item);
    // The command line requires VALUE, but an empty argument ("") still counts as given and is
    // caught here.
    if (options.value.empty()) throw UsageError("VALUE: give the value to set");
    uint32_t value = 0;
    if (choice.item == nullptr)
        value = static_cast<uint32_t>(parse_unsigned(options.value, "VALUE", 0, 1));
    else if (choice.item->names != nullptr)
        value =
            static_cast<uint32_t>(parse_name_or_number(options.value, "VALUE", *choice.item->names, choice.item->max));
    else
        value = static_cast<uint32_t>(parse_unsigned(options.value, "VALUE", 0, choice.item->max));
    return with_card(options, context, [&](Card card) {
        // Polarities have setters of their own and return from here. Only None goes on, and then
        // choice.item is not null, so it can be dereferenced below.
        switch (choice.polarity) {
            case Polarity::Gate:
            case Polarity::Input:
                card.set_tc_input_polarity(channel, choice.polarity == Polarity::Gate ? TcInput::gate : TcInput::input,
                                           value);
                return;
            case Polarity::Output: card.set_tc_output_polarity(channel, value); return;
            case Polarity::None: break;
        }
        // The Ti and To mode items write their whole control register: keep
        // the polarity bits the card has.
        const TcItem item = choice.item->item;
        uint32_t word = value;
        if (item == TcItem::ti_mode || item == TcItem::to_mode) {
            const TcPolarities polarities = read_tc_polarities(card, channel);
            // The mode fills the low bits. In the Ti word the gate polarity is bit 2 and the input
            // polarity bit 3, in the To word the output polarity is bit 3: Ti mode 1 with an
            // inverted gate bit of 1 and an input bit of 0 is written as 1 | 4 = 5.
            word = item == TcItem::ti_mode ? value | polarities.gate << 2 | polarities.input << 3
                                           : value | polarities.output << 3;
        }
        card.set_tc_item(channel, item, word);
    });
}

// ---- watch ------------------------------------------------------------------

struct WatchOptions : CardOptions {
    // Without a duration or a count those limits are left as PeriodicLimits sets them up.
    std::string channels, interval = "0.1", duration, count;
    StreamOutputOptions output;
};

// Options are parsed and the output is set up before the session is created, so that their errors
// come before the card is used.
int run_watch(const WatchOptions &options, ToolContext &context) {
    const std::optional<unsigned> asked = options.card_number();
    const std::vector<unsigned> channels = parse_channel_list(options.channels, "CHANNELS", 1);
    PeriodicLimits limits;
    limits.first_at_once = true;
    limits.interval_s = parse_seconds(options.interval, "--interval", false);
    if (!options.duration.empty()) limits.duration_s = parse_seconds(options.duration, "--duration", false);
    if (!options.count.empty()) limits.count = parse_unsigned(options.count, "--count", 1, UINT64_MAX);
    std::vector<std::string> columns;
    for (unsigned channel : channels) columns.push_back(channel_name(channel));
    // The column names are captured by copy, so the formatter does not depend on the local vector.
    // Each row must hold a member for every column, for example "tc0".
    const auto row_text = [columns](const json &row) {
        std::string text = iso8601_utc(row["realtime"].get<double>());
        for (const std::string &column : columns) text += "  " + column + "=" + row[column].dump();
        return text;
    };
    StreamOutput output(options.output, context, "tc watch", {}, row_text, {});

    // Declared before the session and therefore destroyed after it.
    StopSignal stop;
    LibrarySession session(context.verbose, context.err);
    const Card card = session.card_or_lowest(asked);
    // The sinks take the order of the columns from this header, so "columns" must use the names
    // that the rows are keyed by.
    json header{{"type", "header"},
                {"command", "tc watch"},
                {"card", card.number()},
                {"interval_s", limits.interval_s},
                {"channels", json::array()},
                {"columns", columns}};
    for (unsigned channel : channels)
        header["channels"].push_back({{"channel", channel}, {"name", channel_name(channel)}});
    ProgressLine no_progress(context.err, false);
    const StreamResult result =
        stream_rows(output, header, true, limits, stop, no_progress, [&](std::vector<double> &values) {
            // The values go by position: values[i] belongs to channels[i] and so to columns[i].
            for (size_t i = 0; i < channels.size(); ++i) values[i] = card.tc_item(channels[i], TcItem::count);
        });
    // The session is closed before the output is finished, since the rest needs only the header
    // and the result.
    session.close();
    return finish_stream(output, header, result);
}

// ---- the command line -------------------------------------------------------

void add_setup_command(CLI::App &tc, ToolContext &context, const char *name, const char *description,
                       const char *counts, int (*run)(const SetupOptions &, ToolContext &)) {
    CLI::App *command = tc.add_subcommand(name, description);
    // CLI11 keeps references to the option strings and fills them while parsing, after this
    // function has returned. They therefore live in the object that on_run provides, not in a
    // local variable.
    auto options = on_run<SetupOptions>(*command, context, run);
    add_card_options(*command, *options, context);
    command->add_option("CHANNEL", options->channel, "Channel 0 or 1")->required();
    command->add_option("--preset", options->preset, std::string("Preset 0..4294967295 (") + counts + ")")
        ->type_name("N");
    command->add_option("--pulse-width", options->pulse_width, "Output pulse width 0..65535 us")->type_name("US");
    command->add_option("--to-mode", options->to_mode, "Output: none, pulse, level, toggle")->type_name("MODE");
    command->add_option("--ti-mode", options->ti_mode, "Input: none, gated, edge-start")->type_name("MODE");
    command->add_option("--retrigger", options->retrigger, "once or reload")->type_name("R");
}

void add_channel_command(CLI::App &tc, ToolContext &context, const char *name, const char *description,
                         int (*run)(const ChannelOptions &, ToolContext &), bool with_code) {
    CLI::App *command = tc.add_subcommand(name, description);
    auto options = on_run<ChannelOptions>(*command, context, run);
    // The last argument leaves out the printing options, since quadrature, start and stop print
    // nothing.
    add_card_options(*command, *options, context, false);
    command->add_option("CHANNEL", options->channel, "Channel 0 or 1")->required();
    if (with_code)
        command->add_option("--code", options->code, "x1 (once a cycle), x2 (both edges of A), x4 (every edge)")
            ->type_name("CODE");
}

}  // namespace

void add_tc_commands(CLI::App &app, ToolContext &context) {
    CLI::App *tc = app.add_subcommand("tc", "Timer/counter channels 0 and 1: setups, start and stop, items, watch");
    // Exactly one subcommand must follow; a bare `tc` is refused.
    tc->require_subcommand(1);
    add_setup_command(*tc, context, "timer", "Set a channel up as a timer (not started)",
                      "the timer counts microseconds", run_timer);
    add_setup_command(*tc, context, "counter", "Set a channel up as a counter of its Ti input (not started)",
                      "the counter counts edges of its Ti input", run_counter);

    CLI::App *pwm = tc->add_subcommand("pwm", "Set a channel up as a PWM output on port 1 (not started)");
    auto pwm_options = on_run<PwmOptions>(*pwm, context, run_pwm);
    add_card_options(*pwm, *pwm_options, context);
    pwm->add_option("CHANNEL", pwm_options->channel, "Channel 0 or 1")->required();
    // The option pointers are kept because --period below has to name the options it excludes.
    auto *frequency =
        pwm->add_option("--frequency", pwm_options->frequency, "Frequency in Hz (503.6 Hz to 33 MHz)")->type_name("HZ");
    auto *duty = pwm->add_option("--duty", pwm_options->duty, "Duty in percent (default 50)")->type_name("PERCENT");
    // The two ways of giving the signal cannot be mixed: counts exclude both the frequency and the
    // duty in percent.
    auto *period = pwm->add_option("--period", pwm_options->period, "Period in counts of the 33 MHz clock, 0..65535")
                       ->type_name("COUNTS")
                       ->excludes(frequency)
                       ->excludes(duty);
    // Needing --period also keeps this option away from --frequency, which --period excludes.
    pwm->add_option("--duty-counts", pwm_options->duty_counts, "Duty in counts, 0..65535 (default half the period)")
        ->type_name("COUNTS")
        ->needs(period);
    pwm->add_option("--ti-mode", pwm_options->ti_mode, "Input: none, gated, edge-start")->type_name("MODE");

    add_channel_command(*tc, context, "quadrature", "Set a channel up as a quadrature counter (not started)",
                        run_quadrature, true);
    add_channel_command(*tc, context, "start", "Start a channel", run_start, false);
    add_channel_command(*tc, context, "stop", "Stop a channel", run_stop, false);

    CLI::App *get = tc->add_subcommand("get", "Read every item of a channel, or one by name");
    auto get_options = on_run<ItemOptions>(*get, context, run_get);
    add_card_options(*get, *get_options, context);
    get->add_option("CHANNEL", get_options->channel, "Channel 0 or 1")->required();
    // Not required, so that run_get sees an empty item and shows the whole channel.
    get->add_option("ITEM", get_options->item,
                    "control, mode, ti-mode, to-mode, retrigger, preset, count, pulse-width, quadrature, "
                    "gate-polarity, input-polarity, output-polarity");

    CLI::App *set = tc->add_subcommand("set", "Write one item of a channel (Ti and To modes keep the polarities)");
    auto set_options = on_run<ItemOptions>(*set, context, run_set);
    add_card_options(*set, *set_options, context, false);
    set->add_option("CHANNEL", set_options->channel, "Channel 0 or 1")->required();
    set->add_option("ITEM", set_options->item, "An item as for get")->required();
    set->add_option("VALUE", set_options->value, "A number, or a name for the modes, retrigger and quadrature")
        ->required();

    CLI::App *watch = tc->add_subcommand("watch", "Print the count of channels every interval until a limit or Ctrl-C");
    auto watch_options = on_run<WatchOptions>(*watch, context, run_watch);
    add_card_options(*watch, *watch_options, context, false);
    watch->add_option("CHANNELS", watch_options->channels, "Channels: 0, 1 or 0,1")->required();
    watch->add_option("--interval", watch_options->interval, "Time between reads (default 0.1s)")->type_name("T");
    auto *watch_duration =
        watch->add_option("--duration", watch_options->duration, "Stop after this time")->type_name("D");
    // A watch ends by count or by duration, not by both; with neither it runs until it is stopped.
    watch->add_option("--count", watch_options->count, "Stop after this many reads")
        ->type_name("N")
        ->excludes(watch_duration);
    add_stream_output_options(*watch, watch_options->output, {"text", "csv", "jsonl"});
}

}  // namespace dq76180b::tool
