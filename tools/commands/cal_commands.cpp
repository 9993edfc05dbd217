// SPDX-License-Identifier: MIT
// `cal run`: a guided calibration of channels in one range against
// references the user applies. `cal show`: the card's table. `cal check`:
// one channel against one reference, pass or fail.
#include <unistd.h>
#include <pwd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <sstream>

#include "card_calibration.h"
#include "card_names.h"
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

// Measures a card's inputs, fits and stores corrections, and reports on them. Options arrive as
// text and are mostly parsed before a library session opens, so a bad one usually ends a command
// with the card untouched. A calibration then sets the range, averages raw conversions at the
// applied references, fits a line per channel and hands the whole set to the library in one write
// at the end; a failure before that leaves the table as it was. Showing and checking look the
// table up through the library, checking by way of CardCalibration.
constexpr unsigned kLastChannel = 23;

// Volts: a number with V, mV or uV after it, or none (volts).
double parse_volts(const std::string &text, const std::string &what) {
    double value = 0;
    const char *end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, value);
    // Whatever follows the number is taken as the unit: "2mV" gives 2 and "mV", hence 0.002, while
    // "5 V" leaves a unit with a space in it and is refused.
    const std::string unit(rest, end);
    double scale = 0;
    if (unit.empty() || unit == "V")
        scale = 1;
    else if (unit == "mV")
        scale = 1e-3;
    else if (unit == "uV")
        scale = 1e-6;
    // from_chars also accepts "inf" and "nan", and a NaN would pass the comparisons in
    // check_inside, so both are refused here.
    if (error != std::errc() || scale == 0 || !std::isfinite(value))
        throw UsageError(what + ": '" + text + "' is not a voltage (such as 9, -2.5V or 2mV)");
    return value * scale;
}

std::vector<double> parse_volts_list(const std::string &text, const std::string &what) {
    std::vector<double> values;
    std::stringstream items(text);
    for (std::string item; std::getline(items, item, ',');) values.push_back(parse_volts(item, what));
    // getline yields no last item after a trailing comma, so without this check "-9,9," would pass
    // as two voltages and empty text as none.
    if (text.empty() || text.back() == ',') throw UsageError(what + ": give voltages separated by commas");
    return values;
}

std::string volts_text(double volts) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.6f", volts);
    return text;
}

// A range's volts must lie inside it.
void check_inside(const AdRange &range, double volts, const std::string &what) {
    if (volts < range.low_volts || volts > range.high_volts) {
        char text[160];
        std::snprintf(text, sizeof text, "%s: %g V is outside %s (%g to %g V)", what.c_str(), volts, range.name,
                      range.low_volts, range.high_volts);
        throw UsageError(text);
    }
}

std::string date_text(const std::tm &day) {
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &day);
    return text;
}

std::tm today() {
    const std::time_t now = std::time(nullptr);
    std::tm day{};
    localtime_r(&now, &day);
    return day;
}

// The due date: a date (YYYY-MM-DD), or a time from today in days, weeks
// or years ("90d", "12w", "1y").
std::string parse_due(const std::string &text, const std::tm &from) {
    unsigned count = 0;
    const char *end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, count);
    const std::string unit(rest, end);
    std::tm due = from;
    // A date such as 2030-01-31 also starts with digits, but its rest "-01-31" is no unit, so it
    // falls through to the date check. The count is capped alike for the three units: 100d passes,
    // 101d does not.
    if (error == std::errc() && count > 0 && count <= 100 && (unit == "d" || unit == "w" || unit == "y")) {
        // The fields may overrun here: 12w adds 84 to the day of the month and mktime carries the
        // excess. 29 February plus 1y becomes 1 March.
        if (unit == "y")
            due.tm_year += static_cast<int>(count);
        else
            due.tm_mday += static_cast<int>(unit == "w" ? 7 * count : count);
        // With -1, mktime works out whether summer time holds on the new day; keeping today's flag
        // could shift the hour and, near midnight, the date.
        due.tm_isdst = -1;
        std::mktime(&due);  // normalises the day
        return date_text(due);
    }
    int year = 0, month = 0, day = 0;
    char extra = 0;
    // The %c converts only if something follows the day, which would make the count 4. With the
    // length and the two dashes this pins down the shape, not the values.
    if (text.size() == 10 && std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &extra) == 3 &&
        text[4] == '-' && text[7] == '-')
        return text;  // the library checks the day itself
    throw UsageError("--due: '" + text + "' is neither a date (YYYY-MM-DD) nor a time such as 90d, 12w or 1y");
}

std::string login_name() {
    const passwd *user = getpwuid(getuid());
    return user != nullptr && user->pw_name != nullptr ? user->pw_name : "";
}

void copy_text(char (&out)[64], const std::string &text, const std::string &what) {
    // 63 bytes and the terminating zero fill the array. Longer text is refused rather than cut
    // short, and a UTF-8 letter may count as several bytes.
    if (text.size() >= sizeof out) throw UsageError(what + ": at most 63 bytes");
    std::snprintf(out, sizeof out, "%s", text.c_str());
}

// The mean of `samples` conversions of each channel, in nominal volts
// (DQ76180B_AD_data_read_no_calibration, scaled by the range).
std::vector<double> mean_nominal(Card card, const std::vector<unsigned> &channels, const AdRange &range,
                                 uint64_t samples) {
    // Samples are taken in rounds over the channels, so a slow drift of the reference falls on
    // them alike. `samples` must be at least 1, as parsing --samples ensures, or the division
    // gives NaN.
    std::vector<double> sums(channels.size(), 0.0);
    for (uint64_t n = 0; n < samples; ++n)
        for (size_t i = 0; i < channels.size(); ++i) {
            try {
                sums[i] += dq76180b::ad_volts(range, card.read_raw(channels[i]));
            } catch (const LibraryError &error) {
                throw CardError("channel " + std::to_string(channels[i]) +
                                ": a conversion failed during calibration: " + error.what() + "; no table written");
            }
        }
    for (double &sum : sums) sum /= static_cast<double>(samples);
    return sums;
}

// Reads a line from a terminal; false at its end.
bool ask(ToolContext &context, const std::string &question, std::string &answer) {
    // Flushed because a question may end without a newline. With --wait the answering line may
    // come from a pipe.
    context.err << question << std::flush;
    return static_cast<bool>(std::getline(std::cin, answer));
}

// ---- cal run ----------------------------------------------------------------

struct RunOptions : CardOptions {
    // Values stay as typed until run_cal_run parses them, so the defaults are written as a user
    // would write them. `wait` has an effect only together with `values`.
    std::string channels, range, points, values, samples = "100", reference, by, due = "1y", file;
    bool yes = false, wait = false;
};

// The correction of a nominal reading: volts = offset + gain * nominal. The two become
// coefficients 0 and 1 of a table entry.
struct Fit {
    double offset = 0, gain = 0;
};

// The straight line through (nominal, reference): least squares, exact for two points.
std::optional<Fit> fit_line(const std::vector<double> &nominal, const std::vector<double> &reference, double span) {
    // For readings -8.9 and 9.1 at references -9 and 9 the means are 0.1 and 0, sxx and sxy both
    // come to 81 + 81 = 162, so the gain is 1 and the offset 0 - 1 * 0.1 = -0.1 V. Both vectors
    // must be non-empty and equally long; run_cal_run fills them in pairs.
    const double n = static_cast<double>(nominal.size());
    double mean_x = 0, mean_y = 0;
    for (size_t i = 0; i < nominal.size(); ++i) {
        mean_x += nominal[i] / n;
        mean_y += reference[i] / n;
    }
    double sxx = 0, sxy = 0;
    for (size_t i = 0; i < nominal.size(); ++i) {
        sxx += (nominal[i] - mean_x) * (nominal[i] - mean_x);
        sxy += (nominal[i] - mean_x) * (reference[i] - mean_y);
    }
    // For a 20 V span the readings must spread over at least 0.2 V. This looks at what was read,
    // not at what was requested, so it can catch a reference that was never moved.
    const auto [low, high] = std::minmax_element(nominal.begin(), nominal.end());
    // Readings closer than a hundredth of the range give no gain worth the name.
    if (*high - *low < span / 100 || sxx <= 0) return std::nullopt;
    Fit fit;
    fit.gain = sxy / sxx;
    fit.offset = mean_y - fit.gain * mean_x;
    // The negated comparison refuses a NaN gain as well as a zero or negative one, where the
    // readings fall while the references rise.
    if (!(fit.gain > 0) || !std::isfinite(fit.offset)) return std::nullopt;
    return fit;
}

int run_cal_run(const RunOptions &options, ToolContext &context) {
    const std::optional<unsigned> asked = options.card_number();
    const std::vector<unsigned> channels = parse_channel_list(options.channels, "--channels", kLastChannel);
    const unsigned code = parse_ad_range(options.range, "--range");
    const AdRange *range = ad_range_of(code);
    if (range == nullptr) throw UsageError("--range: off has nothing to calibrate: give a range");
    const double span = range->high_volts - range->low_volts;
    const std::vector<double> points = parse_volts_list(options.points, "--points");
    if (points.size() < 2) throw UsageError("--points: give two points or more, such as -9,9");
    for (double point : points) check_inside(*range, point, "--points");
    // Tested on the requested points before the session opens: on a 20 V span the lowest and
    // highest must lie 2 V apart. fit_line applies a looser test to the readings later.
    const auto [lowest, highest] = std::minmax_element(points.begin(), points.end());
    if (*highest - *lowest < span / 10) {
        char text[160];
        std::snprintf(text, sizeof text, "--points: %g and %g V are too close to give a gain: keep them %g V apart in %s",
                      *lowest, *highest, span / 10, range->name);
        throw UsageError(text);
    }
    std::vector<double> values;
    // This also picks the mode for the measuring loop: empty `values` means asking. The terminal
    // is tested now so that a script without --values fails before the session opens.
    if (!options.values.empty()) {
        values = parse_volts_list(options.values, "--values");
        if (values.size() != points.size())
            throw UsageError("--values: give one reference for each of the " + std::to_string(points.size()) + " points");
        for (double value : values) check_inside(*range, value, "--values");
    } else if (!isatty(STDIN_FILENO)) {
        throw UsageError("--values: standard input is no terminal to ask on: give the applied references with --values");
    }
    const uint64_t samples = parse_unsigned(options.samples, "--samples", 1, 100000);
    // Taken once, so the entry's date and a relative due date count from the same day even if
    // midnight passes.
    const std::tm day = today();
    DQ76180B_CalEntry entry{};
    // Order 1 means two coefficients, offset and gain; run_cal_show loops from 0 to the order
    // inclusive.
    entry.order = 1;
    std::snprintf(entry.date, sizeof entry.date, "%s", date_text(day).c_str());
    std::snprintf(entry.due, sizeof entry.due, "%s", parse_due(options.due, day).c_str());
    copy_text(entry.reference, options.reference, "--reference");
    copy_text(entry.by, options.by.empty() ? login_name() : options.by, "--by");
    // Text in the form YYYY-MM-DD sorts as the dates do, so a string comparison is enough. Due
    // today is accepted.
    if (std::string(entry.due) < entry.date) throw UsageError("--due: " + options.due + " is before today");

    StopSignal stop;
    LibrarySession session(context.verbose, context.err);
    const Card card = session.card_or_lowest(asked);
    // The base address goes to the library with the card number both when a table is written and
    // when one is looked up, so a card without one cannot be calibrated.
    const std::optional<uint16_t> base = card.base_address();
    if (!base) throw CardError("card " + std::to_string(card.number()) + ": no base address");
    const std::string path = options.file.empty() ? user_table_path(card.number()) : options.file;
    // The range must be set before the first conversion: the readings are scaled by it and the
    // entries are filed under its code.
    for (unsigned channel : channels) card.set_ad_range(channel, code);

    // nominal[c][p]: channel c's mean at point p; reference[p] what was applied.
    std::vector<std::vector<double>> nominal(channels.size());
    std::vector<std::vector<double>> reference(channels.size());
    // Points form the outer loop. With --values the channels are measured together, so a point
    // takes one measuring round; at the terminal the user moves the reference from channel to
    // channel, so 3 channels at 2 points give 6 questions.
    for (size_t p = 0; p < points.size(); ++p) {
        if (!values.empty()) {
            if (options.wait) {
                std::string line;
                char question[160];
                std::snprintf(question, sizeof question, "apply %g V to channels %s, then give a line\n", values[p],
                              options.channels.c_str());
                if (!ask(context, question, line)) throw CardError("calibration cancelled: no table written");
            }
            const std::vector<double> means = mean_nominal(card, channels, *range, samples);
            for (size_t c = 0; c < channels.size(); ++c) {
                nominal[c].push_back(means[c]);
                reference[c].push_back(values[p]);
            }
            continue;
        }
        for (size_t c = 0; c < channels.size(); ++c) {
            char question[160];
            std::snprintf(question, sizeof question,
                          "apply %g V to channel %u and press Enter (or type the volts applied): ", points[p],
                          channels[c]);
            std::string answer;
            if (!ask(context, question, answer)) throw CardError("calibration cancelled: no table written");
            // A typed value replaces the point in the fit, so a source that gives 8.998 V instead
            // of 9 can be entered as measured. An answer that does not parse or lies outside the
            // range ends the run; it is not asked again.
            const double applied = answer.empty() ? points[p] : parse_volts(answer, "the volts applied");
            check_inside(*range, applied, "the volts applied");
            nominal[c].push_back(mean_nominal(card, {channels[c]}, *range, samples)[0]);
            reference[c].push_back(applied);
        }
    }

    // Collected first and written in one call below, so a channel without a fit throws before the
    // table is touched, even when earlier channels fitted.
    std::vector<DQ76180B_CalUpdate> updates;
    json document{{"card", card.number()}, {"range", range->name}, {"samples", samples}, {"table", path},
                  {"channels", json::array()}};
    std::ostringstream text;
    text << "card " << card.number() << ", " << range->name << ", the mean of " << samples << " conversions a point\n";
    for (size_t c = 0; c < channels.size(); ++c) {
        const std::optional<Fit> fit = fit_line(nominal[c], reference[c], span);
        if (!fit)
            throw CardError("channel " + std::to_string(channels[c]) +
                            ": its readings at the points do not rise with the references to give a gain (is the "
                            "reference on this channel?); no table written");
        DQ76180B_CalUpdate update{};
        update.channel = static_cast<unsigned char>(channels[c]);
        update.range = static_cast<unsigned char>(code);
        update.entry = entry;
        update.entry.coefficients[0] = fit->offset;
        update.entry.coefficients[1] = fit->gain;
        updates.push_back(update);
        // The input's own error, the inverse of its correction: what a user compares with the card's data.
        const double input_gain = 1 / fit->gain, input_offset = -fit->offset / fit->gain;
        char line[200];
        std::snprintf(line, sizeof line, "ch%-2u  the input: offset %s V  gain %.6f;  correction: offset %s V  gain %.6f\n",
                      channels[c], volts_text(input_offset).c_str(), input_gain, volts_text(fit->offset).c_str(),
                      fit->gain);
        text << line;
        json channel{{"channel", channels[c]}, {"offset", fit->offset}, {"gain", fit->gain},
                     {"input_offset", input_offset}, {"input_gain", input_gain}, {"points", json::array()}};
        for (size_t p = 0; p < points.size(); ++p) {
            // With two points the line runs through both and the residuals are zero apart from
            // rounding; from three points on they show how far the channel departs from a straight
            // line.
            const double calibrated = fit->offset + fit->gain * nominal[c][p];
            const double residual = calibrated - reference[c][p];
            std::snprintf(line, sizeof line, "      at %s V: read %s V, calibrated %s V, residual %s V\n",
                          volts_text(reference[c][p]).c_str(), volts_text(nominal[c][p]).c_str(),
                          volts_text(calibrated).c_str(), volts_text(residual).c_str());
            text << line;
            channel["points"].push_back({{"reference", reference[c][p]},
                                         {"read", nominal[c][p]},
                                         {"calibrated", calibrated},
                                         {"residual", residual}});
        }
        document["channels"].push_back(channel);
    }
    bool write = options.yes;
    // Without --yes and without a terminal there is nobody to ask, so `write` stays false and the
    // text further down points to --yes.
    if (!write && isatty(STDIN_FILENO)) {
        context.err << text.str();
        // Emptied because the user has just seen the report on err; print then gives only what is
        // added below, while the JSON document keeps the figures.
        text.str("");
        std::string answer;
        // Exactly "y" or "yes" writes. Another answer, "Y" and an empty line included, or the end
        // of input does not, and the command still returns 0.
        write = ask(context, "write the table " + path + "? [y/N] ", answer) && (answer == "y" || answer == "yes");
    }
    if (write) {
        char why[1024] = "";
        if (DQ76180B_cal_write(path.c_str(), static_cast<unsigned char>(card.number()), *base, updates.data(),
                               updates.size(), why, sizeof why) != 0)
            throw CardError(std::string(why) + "; no table written");
        text << "written: " << path << '\n';
    } else {
        text << "not written" << (options.yes || isatty(STDIN_FILENO) ? "" : " (--yes writes it)") << ": " << path
             << '\n';
    }
    document["written"] = write;
    print(context, options.json, document, text.str());
    session.close();
    return 0;
}

// ---- cal show ---------------------------------------------------------------

int run_cal_show(const CardOptions &options, ToolContext &context) {
    const std::optional<unsigned> asked = options.card_number();
    StopSignal stop;
    LibrarySession session(context.verbose, context.err);
    const Card card = session.card_or_lowest(asked);
    const std::optional<uint16_t> base = card.base_address();
    if (!base) throw CardError("card " + std::to_string(card.number()) + ": no base address");
    DQ76180B_Calibration *found = nullptr;
    char why[1024] = "";
    const int result = DQ76180B_cal_find(static_cast<unsigned char>(card.number()), *base, &found, why, sizeof why);
    // Takes ownership before the result is looked at, so the throw below still frees a table that
    // was returned. A unique_ptr skips its deleter on null.
    std::unique_ptr<DQ76180B_Calibration, void (*)(DQ76180B_Calibration *)> table(found, DQ76180B_cal_free);
    if (result < 0) throw CardError("card " + std::to_string(card.number()) + ": calibration table refused: " + why);
    json document{{"card", card.number()}, {"table", nullptr}, {"entries", json::array()}, {"units", json::array()}};
    std::ostringstream text;
    // No table is an answer, not an error: the document goes out with a null table and empty
    // lists, under the same keys as a full one.
    if (result == 1) {
        text << "card " << card.number() << ": no calibration table (looked for " << user_table_path(card.number())
             << " and /etc/dq76180b/calibration/card" << card.number() << ".toml)\n";
        print(context, options.json, document, text.str());
        session.close();
        return 0;
    }
    document["table"] = DQ76180B_cal_path(table.get());
    text << "card " << card.number() << ": " << DQ76180B_cal_path(table.get()) << '\n';
    const long long now = static_cast<long long>(std::time(nullptr));
    // Tries 24 * 4 = 96 pairs of channel and range code; a non-zero result from the entry lookup
    // skips the pair.
    for (unsigned channel = 0; channel <= kLastChannel; ++channel)
        for (unsigned code = 0; code < 4; ++code) {
            DQ76180B_CalEntry entry{};
            const auto c = static_cast<unsigned char>(channel), r = static_cast<unsigned char>(code);
            if (DQ76180B_cal_entry(table.get(), c, r, &entry) != 0) continue;
            const bool due = DQ76180B_cal_is_due(table.get(), c, r, now) == 1;
            json coefficients = json::array();
            // An entry of order n has n + 1 coefficients. The JSON gets them all, while the text
            // line shows the first two and notes that there are more.
            for (int i = 0; i <= entry.order; ++i) coefficients.push_back(entry.coefficients[i]);
            document["entries"].push_back({{"channel", channel}, {"range", ad_range_name(code)},
                                           {"coefficients", coefficients}, {"date", entry.date}, {"due", entry.due},
                                           {"past_due", due}, {"reference", entry.reference}, {"by", entry.by}});
            char line[256];
            std::snprintf(line, sizeof line, "ch%-2u  %-6s  offset %s V  gain %.6f%s  %s  due %s%s  %s  %s\n", channel,
                          ad_range_name(code).c_str(), volts_text(entry.coefficients[0]).c_str(), entry.coefficients[1],
                          entry.order > 1 ? " (and higher orders)" : "", entry.date, entry.due,
                          due ? " (past due)" : "", entry.reference, entry.by);
            text << line;
        }
    for (unsigned channel = 0; channel <= kLastChannel; ++channel) {
        double at_zero = 0, at_one = 0;
        const char *name = nullptr;
        const auto c = static_cast<unsigned char>(channel);
        if (DQ76180B_cal_to_unit(table.get(), c, 0.0, &at_zero, &name) != 1) continue;
        // Converting 0 V and 1 V recovers the line behind the unit: results of 32 and 212 are
        // shown as "32 +180 x volts". This describes the unit fully only if its conversion is
        // linear.
        DQ76180B_cal_to_unit(table.get(), c, 1.0, &at_one, &name);
        document["units"].push_back({{"channel", channel}, {"name", name}, {"at_0V", at_zero}, {"per_volt", at_one - at_zero}});
        char line[160];
        std::snprintf(line, sizeof line, "ch%-2u  unit %s = %g %+g x volts\n", channel, name, at_zero, at_one - at_zero);
        text << line;
    }
    print(context, options.json, document, text.str());
    session.close();
    return 0;
}

// ---- cal check --------------------------------------------------------------

struct CheckOptions : CardOptions {
    std::string channel, range, reference, tolerance, samples = "100";
};

int run_cal_check(const CheckOptions &options, ToolContext &context) {
    const std::optional<unsigned> asked = options.card_number();
    const auto channel = static_cast<unsigned>(parse_unsigned(options.channel, "--channel", 0, kLastChannel));
    std::optional<unsigned> code;
    if (!options.range.empty()) {
        code = parse_ad_range(options.range, "--range");
        if (ad_range_of(*code) == nullptr) throw UsageError("--range: off has nothing to check: give a range");
    }
    const double reference = parse_volts(options.reference, "--reference");
    const double tolerance = parse_volts(options.tolerance, "--tolerance");
    if (!(tolerance > 0)) throw UsageError("--tolerance: give a voltage above 0, such as 2mV");
    const uint64_t samples = parse_unsigned(options.samples, "--samples", 1, 100000);

    StopSignal stop;
    LibrarySession session(context.verbose, context.err);
    const Card card = session.card_or_lowest(asked);
    if (code) card.set_ad_range(channel, *code);
    // Read back from the card whether or not --range was given, since this code selects both the
    // limits and the table entry used below.
    const unsigned range_code = card.ad_range(channel);
    const AdRange *range = ad_range_of(range_code);
    if (range == nullptr)
        throw CardError("card " + std::to_string(card.number()) + ": channel " + std::to_string(channel) +
                        " is off: give it a range with --range");
    // This cannot be tested with the other options: without --range the limits are known only once
    // the card has been asked.
    check_inside(*range, reference, "--reference");
    // Without an entry the reading stays nominal and the check still runs, so an uncalibrated
    // channel can pass; the printed line and the JSON tell the two apart.
    const CardCalibration calibration(card, true, context.err);
    calibration.warn_due({channel}, {range_code});
    double sum = 0;
    // Each conversion is corrected before averaging. For an entry of higher order this differs
    // from correcting the mean; for order 1 the two agree apart from rounding.
    for (uint64_t n = 0; n < samples; ++n) sum += calibration.volts(channel, range_code, card.read_raw(channel));
    const double read = sum / static_cast<double>(samples);
    const double error = read - reference;
    const bool pass = std::fabs(error) <= tolerance;
    // Null when no entry applies. The line below has to test for that before taking the date,
    // because a null value has no keys to look up.
    const json entry = calibration.channel(channel, range_code);
    char line[256];
    std::snprintf(line, sizeof line, "ch%u  %s  read %s V (%s) against %s V: error %+.3f mV, tolerance %.3f mV: %s\n",
                  channel, range->name, volts_text(read).c_str(),
                  entry.is_null() ? "uncalibrated" : ("calibrated " + entry["date"].get<std::string>()).c_str(),
                  volts_text(reference).c_str(), error * 1e3, tolerance * 1e3, pass ? "pass" : "fail");
    json document{{"card", card.number()}, {"channel", channel},   {"range", range->name},
                  {"volts", read},         {"reference", reference}, {"error", error},
                  {"tolerance", tolerance}, {"pass", pass},        {"calibration", entry}};
    print(context, options.json, document, line);
    session.close();
    // An error beyond the tolerance is told by the exit status, not by an exception, so the report
    // above is printed either way.
    return pass ? 0 : kExitFailure;
}

}  // namespace

// CLI11 stores the parsed text in the fields bound here, and on_run ties those objects to the run
// functions. The parser refuses a missing required option; the others keep their defaults.
void add_cal_commands(CLI::App &app, ToolContext &context) {
    CLI::App *cal = app.add_subcommand("cal", "Calibration tables: calibrate channels, show the table, check a channel");
    cal->require_subcommand(1);

    CLI::App *run = cal->add_subcommand(
        "run", "Calibrate channels in one range against references you apply, and write the card's table");
    auto run_options = on_run<RunOptions>(*run, context, run_cal_run);
    add_card_options(*run, *run_options, context);
    // The 0..23 in the help is written out by hand and has to follow kLastChannel if that changes.
    run->add_option("--channels", run_options->channels, "Channels 0..23, a list such as 0,3 or 0-7")
        ->required()
        ->type_name("LIST");
    run->add_option("--range", run_options->range, "The range to calibrate them in")->required()->type_name("RANGE");
    run->add_option("--points", run_options->points, "The reference voltages, two or more (such as -9,9)")
        ->required()
        ->type_name("V,V");
    // Not marked as required, because run_cal_run can ask on a terminal instead and refuses by
    // itself when there is none.
    run->add_option("--values", run_options->values,
                    "The references applied, one a point, for a scripted calibrator (else asked on the terminal)")
        ->type_name("V,V");
    run->add_flag("--wait", run_options->wait,
                  "With --values: wait for a line on standard input before each point (a script's handshake)");
    run->add_option("--samples", run_options->samples, "Conversions averaged at each point (default 100)")
        ->type_name("N");
    run->add_flag("--yes", run_options->yes, "Write the table without asking");
    run->add_option("--reference", run_options->reference, "The reference used, as the table records it")
        ->type_name("TEXT");
    run->add_option("--by", run_options->by, "Who calibrated (default: your login name)")->type_name("NAME");
    run->add_option("--due", run_options->due, "When it is due again: 90d, 12w, 1y (default) or a date YYYY-MM-DD")
        ->type_name("WHEN");
    run->add_option("--file", run_options->file,
                    "The table to write (default ~/.config/dq76180b/calibration/cardN.toml)")
        ->type_name("PATH");

    CLI::App *show = cal->add_subcommand("show", "Show the card's calibration table");
    auto show_options = on_run<CardOptions>(*show, context, run_cal_show);
    add_card_options(*show, *show_options, context);

    CLI::App *check = cal->add_subcommand(
        "check", "Read a channel against one reference: pass (exit 0) or fail (exit 1) against a tolerance");
    auto check_options = on_run<CheckOptions>(*check, context, run_cal_check);
    add_card_options(*check, *check_options, context);
    check->add_option("--channel", check_options->channel, "Channel 0..23")->required()->type_name("C");
    // Unlike in `cal run` the range may be left out; the channel is then checked in the range the
    // card already has.
    check->add_option("--range", check_options->range, "Set this range on the channel first")->type_name("RANGE");
    check->add_option("--reference", check_options->reference, "The voltage applied (such as 5 or 4.999V)")
        ->required()
        ->type_name("V");
    check->add_option("--tolerance", check_options->tolerance, "The largest error that passes (such as 2mV)")
        ->required()
        ->type_name("V");
    check->add_option("--samples", check_options->samples, "Conversions averaged (default 100)")->type_name("N");
}

}  // namespace dq76180b::tool
