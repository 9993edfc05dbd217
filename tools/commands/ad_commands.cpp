// SPDX-License-Identifier: MIT
// `ad read`: single conversions. `ad range`: show or set channel ranges.
// `ad stream`: continuous sampling (or repeated single conversions) to CSV
// or JSON Lines, with the card put back when the stream ends however.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sstream>

#include "ad_rows.h"
#include "card_calibration.h"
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

// Upper bound handed to parse_channel_list by every command here, so a parsed channel number can
// index the kAdChannels codes of one sampling result directly.
constexpr unsigned kLastChannel = 23;
// add_ad_commands looks its `only` argument up in this list. A name missing from it counts as no
// choice, and then all the subcommands are registered.
constexpr const char *kAdSubcommands[] = {"read", "range", "stream", "capture"};
// The driver converts every channel every 100 us and reports 0 until the
// first block of a mode (m x 50 conversions, one in mode 0) is complete.
constexpr double kConversionCycleSeconds = 100e-6;
constexpr unsigned kConversionsPerModeStep = 50;

// Time to wait after sampling starts before results are real. Mode 0 gives (1 + 1) x 100 us = 200
// us; mode 10 gives (500 + 1) x 100 us = 50.1 ms.
double first_block_seconds(unsigned mode) {
    const unsigned conversions = mode == 0 ? 1 : mode * kConversionsPerModeStep;
    // One cycle more for the cycle that was running when sampling started.
    return (conversions + 1) * kConversionCycleSeconds;
}

// Channel 3 becomes ch3, or ch3_raw for raw codes. The stream header uses the same text as column
// name.
std::string channel_name(unsigned channel, bool raw) { return "ch" + std::to_string(channel) + (raw ? "_raw" : ""); }

void set_ranges(Card card, const std::vector<unsigned> &channels, unsigned code) {
    for (unsigned channel : channels) card.set_ad_range(channel, code);
}

// The ranges of the channels, refusing a stopped one.
std::vector<unsigned> running_ranges(Card card, const std::vector<unsigned> &channels) {
    // The result runs parallel to `channels`: codes[i] is the range of channels[i]. Later code
    // relies on that pairing whenever it passes a channel with its range.
    std::vector<unsigned> codes;
    for (unsigned channel : channels) {
        const unsigned code = card.ad_range(channel);
        // ad_range_of gives null for a code that is no measuring range, such as off. Throwing here
        // keeps a stopped channel from being read as if its value meant something.
        if (ad_range_of(code) == nullptr)
            throw CardError("card " + std::to_string(card.number()) + ": channel " + std::to_string(channel) + " is " +
                            ad_range_name(code) + ": give it a range with --range");
        codes.push_back(code);
    }
    return codes;
}

// One single conversion, as the raw code, in calibrated volts where the
// table applies, else in the library's volts.
double convert_once(Card card, unsigned channel, bool raw, const CardCalibration &calibration, unsigned range) {
    // The raw code travels as a double so that raw and volt readings share one return type; a
    // 16-bit code fits exactly.
    if (raw) return card.read_raw(channel);
    // The table works from the raw code, so this path takes a raw conversion and does the scaling
    // itself instead of correcting the library's volts.
    if (calibration.applies(channel, range)) return calibration.volts(channel, range, card.read_raw(channel));
    return static_cast<double>(card.read_volts(channel));
}

// The JSON type picks the format: a float 1.5 prints as 1.500000, while an unsigned code 32768
// prints as 32768. Callers must therefore store raw codes as integers, not as doubles.
std::string value_text(const json &value) {
    char text[32];
    if (value.is_number_float())
        std::snprintf(text, sizeof text, "%.6f", value.get<double>());
    else
        std::snprintf(text, sizeof text, "%u", value.get<unsigned>());
    return text;
}

// ---- ad read ----------------------------------------------------------------

struct ReadOptions : CardOptions {
    // Kept as the text typed and parsed in run_read. An empty range means the channels keep the
    // one they have.
    std::string channels, range, count = "1", interval = "0.1";
    bool raw = false, uncalibrated = false;
};

int run_read(const ReadOptions &options, ToolContext &context) {
    // All option text is parsed before the library session opens, so a usage error is reported
    // without any range being changed on a card.
    const std::optional<unsigned> asked = options.card_number();
    const std::vector<unsigned> channels = parse_channel_list(options.channels, "CHANNELS", kLastChannel);
    std::optional<unsigned> range;
    if (!options.range.empty()) {
        range = parse_ad_range(options.range, "--range");
        // Off is a valid code for `ad range`, so the parser accepts it and the refusal has to be
        // made here.
        if (*range == kAdRangeOff) throw UsageError("--range: off stops the channels; to read them give a range");
    }
    PeriodicLimits limits;
    // The count is set on every path, which is why *limits.count can be read below without a test.
    limits.count = parse_unsigned(options.count, "--count", 1, UINT32_MAX);
    limits.interval_s = parse_seconds(options.interval, "--interval", true);
    limits.first_at_once = true;

    StopSignal stop;
    LibrarySession session(context.verbose, context.err);
    const Card card = session.card_or_lowest(asked);
    // Ranges are written first and read back next, so `codes` holds what the card reports and not
    // merely what was asked for.
    if (range) set_ranges(card, channels, *range);
    const std::vector<unsigned> codes = running_ranges(card, channels);
    // Either --raw or --uncalibrated switches the table off through the second argument.
    const CardCalibration calibration(card, !options.raw && !options.uncalibrated, context.err);
    calibration.warn_due(channels, codes);
    ProgressLine no_progress(context.err, false);
    // Picks the text layout: a single read prints one line per channel, repeated reads print one
    // timestamped line per pass with all the channels on it.
    const bool repeated = *limits.count > 1;
    // Runs once per pass. The ranges in `codes` were read before the loop and are not read again,
    // so every pass is converted with the same ranges.
    run_periodic(limits, stop, no_progress, [&](uint64_t, const Timestamp &when) {
        json document{{"card", card.number()}, {"monotonic", when.monotonic}, {"realtime", when.realtime}};
        if (!options.raw) document["calibration"] = calibration.header();
        json values = json::array();
        std::ostringstream text;
        if (repeated) text << iso8601_utc(when.realtime);
        for (size_t i = 0; i < channels.size(); ++i) {
            json channel = ad_channel_json(channels[i], codes[i]);
            const double reading = convert_once(card, channels[i], options.raw, calibration, codes[i]);
            // convert_once returned the code as a double; turning it back to unsigned makes the
            // JSON show an integer and sends value_text down its integer branch.
            const json value = options.raw ? json(static_cast<unsigned>(reading)) : json(reading);
            channel[options.raw ? "raw" : "volts"] = value;
            std::string marks;
            if (!options.raw) {
                channel["calibration"] = calibration.channel(channels[i], codes[i]);
                // A null entry means there is no calibration to report for this channel and range,
                // so the date may only be fetched after this test.
                if (!channel["calibration"].is_null())
                    marks = "  calibrated " + channel["calibration"]["date"].get<std::string>();
                if (const auto unit = calibration.unit(channels[i], reading)) {
                    channel["unit"] = unit->second;
                    channel["value"] = unit->first;
                    // Put in front of the calibration note, so a line reads volts, then the value
                    // in the channel's unit, then the calibration date.
                    marks = "  " + value_text(json(unit->first)) + " " + unit->second + marks;
                }
            }
            values.push_back(channel);
            const std::string shown = value_text(value);
            if (repeated) {
                text << "  " << channel_name(channels[i], false) << '=' << shown;
                // The repeated layout takes the unit value from the JSON entry built above and
                // leaves `marks` out, so calibration dates do not show in its lines.
                if (channel.contains("unit"))
                    text << ' ' << value_text(channel["value"]) << channel["unit"].get<std::string>();
            } else {
                char line[80];
                std::snprintf(line, sizeof line, "ch%-2u  %-6s  %s%s", channels[i], ad_range_name(codes[i]).c_str(),
                              shown.c_str(), options.raw ? "" : " V");
                // `marks` goes to the stream separately because its unit and date have no fixed
                // length, while `line` is a fixed buffer that would cut them off.
                text << line << marks << '\n';
            }
        }
        if (repeated) text << '\n';
        document["channels"] = values;
        print(context, options.json, document, text.str());
    });
    session.close();
    return 0;
}

// ---- ad range ---------------------------------------------------------------

struct RangeOptions : CardOptions {
    // The default covers all 24 channels. An empty range selects showing instead of setting.
    std::string channels = "0-23", range;
};

int run_range(const RangeOptions &options, ToolContext &context) {
    const std::vector<unsigned> channels = parse_channel_list(options.channels, "CHANNELS", kLastChannel);
    std::optional<unsigned> range;
    if (!options.range.empty()) range = parse_ad_range(options.range, "RANGE");
    return with_card(options, context, [&](Card card) {
        // Setting prints nothing and returns before the document is built.
        if (range) {
            set_ranges(card, channels, *range);
            return;
        }
        json document{{"card", card.number()}, {"channels", json::array()}};
        std::ostringstream text;
        for (unsigned channel : channels) {
            // Reads each code directly and not through running_ranges, because here a channel that
            // is off must be listed, not refused.
            const unsigned code = card.ad_range(channel);
            document["channels"].push_back(ad_channel_json(channel, code));
            char line[48];
            std::snprintf(line, sizeof line, "ch%-2u  %s\n", channel, ad_range_name(code).c_str());
            text << line;
        }
        print(context, options.json, document, text.str());
    });
}

// ---- ad stream --------------------------------------------------------------

struct StreamOptions : CardOptions {
    AdRowOptions rows;
    // An empty duration or samples leaves that limit unset; with neither, the stream runs until it
    // is stopped.
    std::string interval = "0.1", duration, samples;
    StreamOutputOptions output;
};

// Reads one row of values: all 24 channels at once while the card
// samples, or one conversion per channel in single mode.
class RowReader {
public:
    // After the channels' columns, one for each channel with a unit (`units`: their indexes).
    RowReader(Card card, std::optional<unsigned> mode, const std::vector<unsigned> &channels,
              const std::vector<unsigned> &codes, bool raw, const CardCalibration &calibration,
              const std::vector<size_t> &units)
        : card_(card), mode_(mode), channels_(channels), codes_(codes), raw_(raw), calibration_(calibration),
          units_(units) {}

    // Writes by index and never resizes, so the caller must pass a vector with one slot per
    // channel plus one per unit column, in the order of the header's columns.
    void read(std::vector<double> &values) {
        if (!mode_) {
            // Single mode converts the channels one after another, so the values of a row are
            // taken at slightly different times.
            for (size_t i = 0; i < channels_.size(); ++i)
                values[i] = convert_once(card_, channels_[i], raw_, calibration_, codes_[i]);
        } else {
            // One call fetches the codes of all the channels, indexed by channel number and not by
            // position in the list; hence codes[channels_[i]] below.
            const std::array<uint16_t, kAdChannels> codes = card_.sampling_results();
            for (size_t i = 0; i < channels_.size(); ++i) {
                const uint16_t code = codes[channels_[i]];
                // A sampling result is only a code, with no library volts to fall back on as in
                // convert_once, so volts() converts every channel here.
                values[i] = raw_ ? code : calibration_.volts(channels_[i], codes_[i], code);
            }
        }
        // Must follow the loops above, since it derives from their volts. With channels 0, 3, 5
        // and units_ = {1}, values[3] is computed from values[1], channel 3. The result is
        // dereferenced untested because units_ lists only channels for which unit() gave one; in
        // raw mode it is empty.
        for (size_t k = 0; k < units_.size(); ++k)
            values[channels_.size() + k] = calibration_.unit(channels_[units_[k]], values[units_[k]])->first;
    }

private:
    Card card_;
    std::optional<unsigned> mode_;
    // The lists and the calibration are held by reference and belong to the AdRows that made the
    // reader, so they must outlive it and keep their sizes and order.
    const std::vector<unsigned> &channels_;
    const std::vector<unsigned> &codes_;
    bool raw_;
    const CardCalibration &calibration_;
    const std::vector<size_t> &units_;
};

int run_stream(const StreamOptions &options, ToolContext &context) {
    const std::optional<unsigned> asked = options.card_number();
    // Only parses and checks the options; the card comes later through open(). The second argument
    // is the option name to use in messages about the mode.
    AdRows rows(options.rows, "--mode");
    PeriodicLimits limits;
    limits.interval_s = parse_seconds(options.interval, "--interval", true);
    if (!options.duration.empty()) limits.duration_s = parse_seconds(options.duration, "--duration", false);
    if (!options.samples.empty()) limits.count = parse_unsigned(options.samples, "--samples", 1, UINT64_MAX);
    // The first row at the start and the last at the end: N rows take N - 1 intervals.
    limits.first_at_once = true;
    // With no interval to pace the rows and no limit to end them, the output would grow at full
    // speed, so one limit is demanded.
    if (limits.interval_s == 0 && !limits.count && !limits.duration_s)
        throw UsageError("--interval 0 streams as fast as the card answers: give --samples or --duration");
    StreamOutput output(options.output, context, "ad stream");

    StopSignal stop;
    LibrarySession session(context.verbose, context.err);
    rows.open(session.card_or_lowest(asked), context.err);
    // The header needs the channels, ranges and calibration that open() found, so it cannot be
    // built earlier. It is complete before sampling starts.
    json header = rows.header("ad stream");
    header["interval_s"] = limits.interval_s;
    rows.start(stop);
    // Rows on the same terminal would run into the progress line.
    const bool rows_on_terminal = options.output.output == "-" && context.out_is_err_terminal;
    ProgressLine progress(context.err, context.err_is_terminal && !rows_on_terminal);
    const StreamResult result = stream_rows(output, header, options.rows.raw, limits, stop, progress,
                                            [&](std::vector<double> &values) { rows.read(values); });
    // Stopping talks to the card and so must come before the session closes. The output is
    // finished last, when the card is no longer needed.
    rows.stop();
    session.close();
    return finish_stream(output, header, result);
}

}  // namespace

// Gives the nested type AdRows::Reader the body of RowReader, which the unnamed namespace keeps
// local. It adds nothing but the inherited constructors.
class AdRows::Reader : public RowReader {
public:
    using RowReader::RowReader;
};

AdRows::AdRows(const AdRowOptions &options, const std::string &mode_option)
    : raw_(options.raw), uncalibrated_(options.uncalibrated) {
    // "single" leaves mode_ empty, and an empty mode_ is what start(), header() and the reader
    // test for. Any other text must be a mode number up to kLastSamplingMode.
    if (options.mode != "single")
        mode_ = static_cast<unsigned>(parse_unsigned(options.mode, mode_option, 0, kLastSamplingMode));
    if (!options.channels.empty()) listed_ = parse_channel_list(options.channels, "--channels", kLastChannel);
    if (!options.range.empty()) {
        range_ = parse_ad_range(options.range, "--range");
        if (*range_ == kAdRangeOff) throw UsageError("--range: off stops the channels; to stream them give a range");
        // open() dereferences listed_ whenever range_ is set, so this check also guards that
        // access.
        if (!listed_) throw UsageError("--range: name the channels to set with --channels");
    }
}

AdRows::~AdRows() {
    // Only on the way out of a failure, which is the error reported.
    if (sampling_) attempt([this] { stop(); });
}

// Settles everything a row depends on, in order: ranges, channel list, range codes, calibration,
// units, reader. Call it once and before header(), start() or read(): units_, and channels_ when
// no list was given, are appended to and not cleared.
void AdRows::open(Card card, std::ostream &err) {
    card_ = card;
    if (range_) set_ranges(card, *listed_, *range_);
    if (listed_) {
        channels_ = *listed_;
    } else {
        // The position in this vector is the channel number. If only channels 2 and 7 have a
        // range, channels_ becomes {2, 7}.
        const std::vector<unsigned> all = read_ad_ranges(card);
        for (unsigned channel = 0; channel < all.size(); ++channel)
            if (ad_range_of(all[channel]) != nullptr) channels_.push_back(channel);
        if (channels_.empty()) throw CardError("card " + std::to_string(card.number()) + ": every A/D channel is off");
    }
    // Without a list the stopped channels are already filtered out; for a list given with
    // --channels this is where one is refused.
    codes_ = running_ranges(card, channels_);
    calibration_ = std::make_unique<CardCalibration>(card, !raw_ && !uncalibrated_, err);
    calibration_->warn_due(channels_, codes_);
    // The value 0.0 is a probe: only whether a unit exists matters. units_ stores positions in
    // channels_, not channel numbers, so channel 7 in {2, 7} is stored as 1.
    if (!raw_)
        for (size_t i = 0; i < channels_.size(); ++i)
            if (calibration_->unit(channels_[i], 0.0)) units_.push_back(i);
    // Built last because it keeps references to the members filled above.
    reader_ = std::make_unique<Reader>(card, mode_, channels_, codes_, raw_, *calibration_, units_);
}

// Describes the columns in the order read() fills them; change one and the other must follow. It
// dereferences card_ and calibration_, so open() must have run.
json AdRows::header(const std::string &command) const {
    json header{{"type", "header"},
                {"command", command},
                {"card", card_->number()},
                {"mode", mode_ ? json(*mode_) : json("single")},
                {"raw", raw_},
                {"channels", json::array()},
                {"columns", json::array()}};
    json unit_columns = json::array();
    if (!raw_) header["calibration"] = calibration_->header();
    for (size_t i = 0; i < channels_.size(); ++i) {
        json channel = ad_channel_json(channels_[i], codes_[i]);
        channel["name"] = channel_name(channels_[i], raw_);
        if (!raw_) {
            channel["calibration"] = calibration_->channel(channels_[i], codes_[i]);
            if (const auto unit = calibration_->unit(channels_[i], 0.0)) {
                channel["unit"] = unit->second;
                // Channel 3 with unit bar gets the column ch3_bar. These names are collected apart
                // so that they can follow all the channel columns.
                unit_columns.push_back(channel["name"].get<std::string>() + "_" + unit->second);
            }
        }
        header["channels"].push_back(channel);
        header["columns"].push_back(channel["name"]);
    }
    // Unit columns come after the last channel column, matching values[channels_.size() + k] in
    // the reader.
    for (const json &column : unit_columns) header["columns"].push_back(column);
    return header;
}

// Single mode has nothing to start, so it returns without waiting and sampling_ stays false.
void AdRows::start(const StopSignal &stop) {
    if (!mode_) return;
    // sampling_ is set only after this call returns, so a start that throws leaves stop() with
    // nothing to do.
    card_->start_sampling(*mode_);
    sampling_ = true;
    // No zeros as readings: the first row waits for the first block (a
    // stop meanwhile ends the stream before any row).
    wait_until(stop, monotonic_seconds() + first_block_seconds(*mode_));
}

// The reader exists only after open(), so calling this earlier would dereference a null pointer.
void AdRows::read(std::vector<double> &values) { reader_->read(values); }

// May be called again, or without a start; it then does nothing. The flag is cleared before the
// card call so that a failure there is not followed by a second try from the destructor.
void AdRows::stop() {
    if (!sampling_) return;
    sampling_ = false;
    card_->stop_sampling();
}

// Builds the `ad` command tree. When `only` names a known subcommand just that one is registered;
// any other text, including an empty one, registers them all.
void add_ad_commands(CLI::App &app, ToolContext &context, const std::string &only) {
    CLI::App *ad = app.add_subcommand("ad", "Analog inputs: single reads, ranges, continuous streams");
    ad->require_subcommand(1);
    const bool one = std::find(std::begin(kAdSubcommands), std::end(kAdSubcommands), only) != std::end(kAdSubcommands);
    const auto wanted = [&](const char *name) { return !one || only == name; };

    if (wanted("read")) {
        CLI::App *read = ad->add_subcommand("read", "Read channels once (or --count times) in volts or raw codes");
        // CLI11 keeps references to the option fields and fills them while parsing, so the object
        // behind this pointer must live until then. The same holds for range and stream below.
        auto read_options = on_run<ReadOptions>(*read, context, run_read);
        add_card_options(*read, *read_options, context);
        read->add_option("CHANNELS", read_options->channels, "Channels 0..23, a list such as 0-7,12")->required();
        read->add_option("--range", read_options->range, "Set this range on the channels first")->type_name("RANGE");
        read->add_flag("--raw", read_options->raw, "Raw 16-bit codes instead of volts");
        read->add_flag("--uncalibrated", read_options->uncalibrated,
                       "Nominal volts: no calibration table applied (see dq76180b cal)");
        read->add_option("--count", read_options->count, "Read this many times (default 1)")->type_name("N");
        read->add_option("--interval", read_options->interval, "Time between reads (default 0.1s)")->type_name("T");
    }

    if (wanted("range")) {
        CLI::App *range = ad->add_subcommand("range", "Show the channels' ranges, or set one range on them");
        auto range_options = on_run<RangeOptions>(*range, context, run_range);
        add_card_options(*range, *range_options, context);
        // Not required, so the default 0-23 stands when it is left out.
        range->add_option("CHANNELS", range_options->channels, "Channels 0..23, a list such as 0-7,12 (default all)");
        // Positionals fill in order, so a lone argument is taken as CHANNELS; to set a range the
        // channels must be given first, as in `ad range 0-3 +-5V`.
        range->add_option("RANGE", range_options->range, "0..5V, +-5V, 0..10V, +-10V or off (or 0, 1, 2, 3, 255)");
    }

    if (wanted("stream")) {
        CLI::App *stream = ad->add_subcommand(
            "stream",
            "Sample continuously and write one row per interval (CSV, JSON Lines or HDF5) until a limit or Ctrl-C");
        auto stream_options = on_run<StreamOptions>(*stream, context, run_stream);
        add_card_options(*stream, *stream_options, context, false);
        stream
            ->add_option("--mode", stream_options->rows.mode,
                         "Continuous-sampling mode 0..10 (0 the latest code, m the mean of m x 50 conversions), or "
                         "single for single conversions")
            ->required()
            ->type_name("M");
        stream->add_option("--channels", stream_options->rows.channels, "Channels to write (default: every channel not off)")
            ->type_name("LIST");
        stream->add_option("--range", stream_options->rows.range, "Set this range on --channels first")->type_name("RANGE");
        stream->add_option("--interval", stream_options->interval, "Time between rows (default 0.1s; 0: back to back)")
            ->type_name("T");
        // Kept in a variable because --samples names it as its opposite: the two exclude each
        // other, so a stream has at most one of these limits.
        auto *duration =
            stream->add_option("--duration", stream_options->duration, "Stop after this time")->type_name("D");
        stream->add_option("--samples", stream_options->samples, "Stop after this many rows")
            ->type_name("N")
            ->excludes(duration);
        stream->add_flag("--raw", stream_options->rows.raw, "Raw 16-bit codes instead of volts (columns ch0_raw ...)");
        stream->add_flag("--uncalibrated", stream_options->rows.uncalibrated,
                         "Nominal volts: no calibration table applied (see dq76180b cal)");
        add_stream_output_options(*stream, stream_options->output, {"csv", "jsonl", "hdf5"});
    }

    // Its options and run function are set up by its own helper, but it hangs under the same `ad`
    // parent and obeys the same `only` choice.
    if (wanted("capture")) add_ad_capture_command(*ad, context);
}

}  // namespace dq76180b::tool
