// SPDX-License-Identifier: MIT
// `sim fire|ad|ttl|set`: the simulated cards behind `dq76180b-sim
// dq76180bd`, driven from another process; every client of that service
// sees what they do. The gRPC client is a module loaded for these alone
// (tools/sim/sim_module.h).
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "card_names.h"
#include "commands.h"
#include "errors.h"
#include "service_choice.h"
#include "sim_module.h"
#include "tool_context.h"
#include "tool_module.h"
#include "values.h"

namespace dq76180b::tool {
namespace {


// Turns each `sim` subcommand into one SimControl message and sends it to the service. The words
// of the command line are kept as strings, so that the parse functions can check them and name the
// wrong argument in a UsageError. A run function sets the kind, fills the fields that kind uses
// and hands the message to send(), so nothing is sent unless every argument was parsed. All
// subcommands share this struct and use only the members they bind as options.
struct SimOptions {
    std::string card = "0";
    std::string target, value;
    std::vector<std::string> words;
};

// The service the library would use: DQ76180B_SERVICE=unix:PATH, else the
// default socket.
std::string service_target() {
    // Unset and empty both mean the default socket. "unix:/tmp/x" is returned unchanged, while
    // "unix:" without a path, or a value such as "none", is refused. Reading setting[5] is within
    // bounds because the comparison before it has matched five characters.
    const char *setting = std::getenv("DQ76180B_SERVICE");
    if (setting == nullptr || *setting == '\0') return std::string("unix:") + kDefaultServiceSocket;
    if (std::strncmp(setting, "unix:", 5) == 0 && setting[5] != '\0') return setting;
    throw UsageError(std::string("sim: DQ76180B_SERVICE='") + setting +
                     "': the simulator is controlled through the service (unix:PATH, or unset for " + kDefaultServiceSocket +
                     ")");
}

#ifdef DQ76180B_SIM_MODULE_VERSION
// Names the module's two functions to look up and the version this tool was built for.
constexpr ToolModule kModule = {"sim", "simulator control", "dq76180b_sim_module_version",
                                "dq76180b_sim_module_control", DQ76180B_SIM_MODULE_VERSION};

// Only the function's type is taken from the header, so the tool does not link against the module.
decltype(&dq76180b_sim_module_control) load_module() {
    return load_module_beside<decltype(&dq76180b_sim_module_control)>(kModule, DQ76180B_SIM_MODULE_INSTALLED_PATH,
                                                                      DQ76180B_SIM_MODULE_BUILD_PATH);
}
#else
// Has the same name and type as the loader above, so send() is the same in both builds; here the
// call ends in this error.
decltype(&dq76180b_sim_module_control) load_module() {
    throw CardError("sim: this build of the tool has no card service, so no simulator control");
}
#endif

// Works out the target before loading the module, so a wrong DQ76180B_SERVICE is reported first.
// An outcome can fail in two ways: the service was not reached, where the message names the
// target, or it was reached and returned an error number.
int send(const SimControl &control) {
    const std::string target = service_target();
    const SimOutcome outcome = load_module()(target.c_str(), control);
    if (!outcome.reached) throw CardError("sim: " + target + ": " + outcome.message);
    if (outcome.error_number != 0) throw CardError("sim: " + outcome.message);
    return kExitOk;
}

// The run functions call this after parsing their other arguments, so a bad channel or source is
// reported before a bad card number.
uint32_t card_of(const SimOptions &options) {
    return static_cast<uint32_t>(parse_unsigned(options.card, "--card", 0, 15));
}

// A real as the simulator's settings write it: decimal, finite.
double parse_real(const std::string &text, const std::string &what) {
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The end pointer has to reach the end of the text, which rejects "1.5V". The letter test is
    // there for hexadecimal: strtod would take "0x10" as 16. A value too large for a double, such
    // as 1e999, is caught by ERANGE.
    if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value) ||
        text.find_first_of("xXnN") != std::string::npos)
        throw UsageError(what + ": '" + text + "' is no decimal number");
    return value;
}

// dc,VOLTS | sine,AMPLITUDE,OFFSET,HZ[,PHASE] | ramp,AMPLITUDE,OFFSET,HZ[,PHASE],
// as the simulator's adC setting.
void parse_signal(const std::string &text, SimControl &control) {
    // Splits at the commas, then lets the first word and the number of fields decide the form.
    // "sine,2.5,0,50" has four fields and gives waveform 1, amplitude 2.5, offset 0 and 50 Hz,
    // with the phase left at SimControl's default.
    std::vector<std::string> fields;
    std::stringstream stream(text);
    for (std::string field; std::getline(stream, field, ',');) fields.push_back(field);
    // getline yields no field after a final comma. Without this line "sine,1,0,50," would pass as
    // a signal without a phase; with it, the empty phase is refused.
    if (!text.empty() && text.back() == ',') fields.emplace_back();
    const std::string accepted =
        "; accepted: dc,VOLTS, sine,AMPLITUDE,OFFSET,HZ[,PHASE], ramp,AMPLITUDE,OFFSET,HZ[,PHASE]";
    if (fields.empty()) throw UsageError("SIGNAL: give a signal" + accepted);
    // A constant level needs only the offset; amplitude, frequency and phase keep their defaults.
    if (fields[0] == "dc" && fields.size() == 2) {
        control.waveform = 0;
        control.offset = parse_real(fields[1], "SIGNAL's volts");
        return;
    }
    if ((fields[0] == "sine" || fields[0] == "ramp") && (fields.size() == 4 || fields.size() == 5)) {
        control.waveform = fields[0] == "sine" ? 1 : 2;
        control.amplitude = parse_real(fields[1], "SIGNAL's amplitude");
        control.offset = parse_real(fields[2], "SIGNAL's offset");
        control.frequency = parse_real(fields[3], "SIGNAL's hertz");
        // Two comparisons are enough, because parse_real() has already refused NaN, which would
        // slip past both.
        if (control.frequency < 0 || control.frequency > 1e6)
            throw UsageError("SIGNAL's hertz: '" + fields[3] + "' is out of range; accepted: 0 to 1000000");
        if (fields.size() == 5) control.phase = parse_real(fields[4], "SIGNAL's phase");
        return;
    }
    throw UsageError("SIGNAL: '" + text + "' is no signal" + accepted);
}

// GAIN[,OFFSET[,NOISE]], as the simulator's adC.gain, .offset and .noise.
void parse_ad_error(const std::string &text, SimControl &control) {
    // Fields left out keep SimControl's defaults: "1.01" sets the gain alone, and "1.01,0.02" the
    // gain and offset.
    std::vector<std::string> fields;
    std::stringstream stream(text);
    for (std::string field; std::getline(stream, field, ',');) fields.push_back(field);
    // As in parse_signal(): "1.01," becomes two fields, and the empty offset is refused instead of
    // being taken as left out.
    if (!text.empty() && text.back() == ',') fields.emplace_back();
    if (fields.empty() || fields.size() > 3)
        throw UsageError("ERROR: '" + text + "' is no error; accepted: GAIN[,OFFSET[,NOISE]] (1.01,0.02,0.001)");
    control.gain = parse_real(fields[0], "ERROR's gain");
    if (fields.size() > 1) control.offset = parse_real(fields[1], "ERROR's offset");
    if (fields.size() > 2) control.noise = parse_real(fields[2], "ERROR's noise");
}

// The position in the name list is the source number, so "tc0" and "8" give the same result. Names
// are tried first.
unsigned parse_source(const std::string &text) {
    const std::vector<std::string> names = all_irq_source_names();
    for (unsigned source = 0; source < names.size(); ++source)
        if (text == names[source]) return source;
    // Only text that starts with a digit is treated as a number, so a misspelled name or "-1" gets
    // the message below, which lists the accepted names. The cast is needed because isdigit is
    // undefined for negative char values.
    if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0])))
        return static_cast<unsigned>(parse_unsigned(text, "SOURCE", 0, names.size() - 1));
    throw UsageError("SOURCE: '" + text + "' is no interrupt source; accepted: " + join(names, ", ") +
                     " or their numbers 0.." + std::to_string(names.size() - 1));
}

int run_fire(const SimOptions &options, ToolContext &) {
    SimControl control;
    control.kind = SimControl::kFire;
    control.number = parse_source(options.target);
    control.card = card_of(options);
    return send(control);
}

int run_ad(const SimOptions &options, ToolContext &) {
    SimControl control;
    control.kind = SimControl::kSignal;
    control.number = static_cast<uint32_t>(parse_unsigned(options.target, "CHANNEL", 0, 23));
    parse_signal(options.value, control);
    control.card = card_of(options);
    return send(control);
}

// Differs from run_ad() in kind and parser. Both fill the offset field, and the kind tells whether
// it belongs to the signal or to the input's error.
int run_ad_error(const SimOptions &options, ToolContext &) {
    SimControl control;
    control.kind = SimControl::kAdError;
    control.number = static_cast<uint32_t>(parse_unsigned(options.target, "CHANNEL", 0, 23));
    parse_ad_error(options.value, control);
    control.card = card_of(options);
    return send(control);
}

int run_ttl(const SimOptions &options, ToolContext &) {
    SimControl control;
    control.kind = SimControl::kTtlInputs;
    control.number = static_cast<uint32_t>(parse_unsigned(options.target, "PORT", 0, 1));
    control.levels = static_cast<uint32_t>(parse_unsigned(options.value, "LEVELS", 0, 255));
    control.card = card_of(options);
    return send(control);
}

// Joins the words with single spaces into one settings string and does not check them here. No
// card is set, since the settings apply to every card.
int run_set(const SimOptions &options, ToolContext &) {
    SimControl control;
    control.kind = SimControl::kSettings;
    control.settings = join(options.words, " ");
    return send(control);
}

// Takes the number as text; card_of() checks the range when the command runs. Without the option,
// the "0" in SimOptions stands.
void add_card_option(CLI::App &command, SimOptions &options) {
    command.add_option("-c,--card", options.card, "Card number 0..15 (default 0)")->type_name("CARD");
}

}  // namespace

// Each subcommand gets its own options object from on_run(), and its arguments are bound to that
// object afterwards, so values given to one cannot reach another.
void add_sim_commands(CLI::App &app, ToolContext &context) {
    CLI::App *sim = app.add_subcommand(
        "sim", "Drive the simulated cards of `dq76180b-sim dq76180bd` (DQ76180B_SERVICE) from this shell");
    // A bare `sim` is refused, as it would have nothing to send.
    sim->require_subcommand(1);

    CLI::App *fire = sim->add_subcommand("fire", "One event of an interrupt source, as outside equipment makes it");
    auto fire_options = on_run(*fire, context, run_fire);
    fire->add_option("SOURCE", fire_options->target, "ttl0.0 .. ttl0.7, tc0, tc1 (or 0..9)")->required();
    add_card_option(*fire, *fire_options);

    CLI::App *ad = sim->add_subcommand("ad", "The signal on an analog input");
    auto ad_options = on_run(*ad, context, run_ad);
    ad->add_option("CHANNEL", ad_options->target, "Channel 0..23")->required();
    ad->add_option("SIGNAL", ad_options->value,
                   "dc,VOLTS or sine|ramp,AMPLITUDE,OFFSET,HZ[,PHASE] (volts, hertz, a fraction of a period)")
        ->required();
    add_card_option(*ad, *ad_options);

    CLI::App *ad_error = sim->add_subcommand(
        "ad-error", "The gain, offset and noise of an analog input's front end, at once (1 for none)");
    auto ad_error_options = on_run(*ad_error, context, run_ad_error);
    ad_error->add_option("CHANNEL", ad_error_options->target, "Channel 0..23")->required();
    ad_error->add_option("ERROR", ad_error_options->value,
                         "GAIN[,OFFSET[,NOISE]]: gain 0.5..2, offset volts -10..10, noise volts RMS 0..10")
        ->required();
    add_card_option(*ad_error, *ad_error_options);

    CLI::App *ttl = sim->add_subcommand("ttl", "The levels outside equipment puts on a TTL port's lines");
    auto ttl_options = on_run(*ttl, context, run_ttl);
    ttl->add_option("PORT", ttl_options->target, "Port 0 or 1")->required();
    ttl->add_option("LEVELS", ttl_options->value, "Byte 0..255, bit n line n")->required();
    add_card_option(*ttl, *ttl_options);

    CLI::App *set = sim->add_subcommand(
        "set", "Power every card up afresh with the simulator's settings (while no other client is connected)");
    auto set_options = on_run(*set, context, run_set);
    // Bound to a vector, so it takes several words; required() asks for at least one. This
    // subcommand has no --card option.
    set->add_option("SETTINGS", set_options->words, "Settings words, as in DQ76180B_SIM (docs/simulator.md)")
        ->type_name("KEY=VALUE")
        ->required();
}

}  // namespace dq76180b::tool
