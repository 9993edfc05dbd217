// SPDX-License-Identifier: MIT
// `ad capture`: the rows of `ad stream` watched by a software trigger (a
// level on a channel, a TTL line's edge); each capture holds --pre rows
// before the trigger row and --post after it, written when it is complete
// with the trigger row marked. A stop (Ctrl-C) ends at once: the capture
// under way is discarded, those complete before it are kept.
#include <cmath>
#include <cstdio>
#include <optional>

#include "ad_rows.h"
#include "card_names.h"
#include "document.h"
#include "errors.h"
#include "library_session.h"
#include "periodic_loop.h"
#include "stream_output.h"
#include "trigger.h"
#include "values.h"

namespace dq76180b::tool {
namespace {

using nlohmann::json;
namespace trig = dq76180b::trigger;

// The most rows one capture holds (pre + 1 + post): 8 MB a column.
constexpr size_t kMaxCaptureRows = size_t{1} << 20;
constexpr unsigned kLastTtlPort = 2;

// Most values stay text until CaptureRun parses them, so that a refusal can name its option. An
// empty samples means no limit on rows.
struct CaptureOptions : CardOptions {
    AdRowOptions rows;
    std::string interval = "1ms", trigger, hysteresis = "0", pre = "0", post = "100", mode = "normal",
                timeout = "0.1", holdoff = "0", captures = "1", samples;
    StreamOutputOptions output;
};

// What --trigger names, before the card says what the channel's range is.
struct TriggerChoice {
    trig::Kind kind = trig::Kind::level;
    unsigned channel = 0;  // level
    double level = 0;
    PortLine line{0, 0};  // ttl
    // Stays rising when --trigger names no slope.
    trig::Slope slope = trig::Slope::rising;
};

// Returns at least one part, so parts[0] always exists. "level:3:2.5" gives "level", "3" and
// "2.5".
std::vector<std::string> split(const std::string &text) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t colon; (colon = text.find(':', from)) != std::string::npos; from = colon + 1)
        parts.push_back(text.substr(from, colon - from));
    parts.push_back(text.substr(from));
    return parts;
}

// A level may trigger on either slope, a TTL edge may not; the message offers "either" only where
// it is accepted.
trig::Slope parse_slope(const std::string &text, bool either_allowed) {
    if (text == "rising") return trig::Slope::rising;
    if (text == "falling") return trig::Slope::falling;
    if (text == "either" && either_allowed) return trig::Slope::either;
    throw UsageError("--trigger: the slope is rising, falling" + std::string(either_allowed ? " or either" : "") +
                     ", not '" + text + "'");
}

double parse_volts(const std::string &text, const std::string &what) {
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be the number, so "2.5V" is refused. isfinite() refuses "nan", "inf" and
    // values too large for a double.
    if (text.empty() || *end != '\0' || !std::isfinite(value))
        throw UsageError(what + ": '" + text + "' is not a number of volts");
    return value;
}

// Checks the form and the fixed limits only. Whether the channel is among those written, and
// whether the level lies in its range, is known once the card is open; arm() checks that.
// "level:3:2.5:falling" gives channel 3, 2.5 V and the falling slope.
TriggerChoice parse_trigger(const std::string &text) {
    const std::vector<std::string> parts = split(text);
    TriggerChoice choice;
    if (parts[0] == "level" && (parts.size() == 3 || parts.size() == 4)) {
        choice.channel = static_cast<unsigned>(parse_unsigned(parts[1], "--trigger level: the channel", 0, 23));
        choice.level = parse_volts(parts[2], "--trigger level");
        if (parts.size() == 4) choice.slope = parse_slope(parts[3], true);
        return choice;
    }
    if (parts[0] == "ttl" && (parts.size() == 2 || parts.size() == 3)) {
        choice.kind = trig::Kind::edge;
        choice.line = parse_port_line(parts[1], "--trigger ttl");
        // parse_port_line() also accepts a bare port, but an edge is watched on one line.
        if (!choice.line.line) throw UsageError("--trigger ttl: name the line as PORT.LINE, such as 0.3");
        if (choice.line.port > kLastTtlPort) throw UsageError("--trigger ttl: the ports are 0 to 2");
        if (parts.size() == 3) choice.slope = parse_slope(parts[2], false);
        return choice;
    }
    // An unknown kind and a wrong number of parts both end here.
    throw UsageError("--trigger: level:CH:VOLTS[:rising|falling|either] or ttl:PORT.LINE[:rising|falling], not '" +
                     text + "'");
}

trig::Mode parse_mode(const std::string &text) {
    if (text == "auto") return trig::Mode::automatic;
    if (text == "normal") return trig::Mode::normal;
    if (text == "single") return trig::Mode::single;
    throw UsageError("--mode: auto, normal or single, not '" + text + "'");
}

// The row the trigger sees: the columns written, then the realtime, then
// the TTL port where an edge is watched.
class CaptureRun {
public:
    // The options are parsed here, before run() opens a session, so a value refused here never
    // gets as far as the card. Options and context are kept as references and must outlive the
    // run.
    CaptureRun(const CaptureOptions &options, ToolContext &context)
        : options_(options), context_(context), rows_(options.rows, "--sampling") {
        choice_ = parse_trigger(options.trigger);
        // With --raw the columns hold codes, which cannot be compared with volts. A TTL trigger
        // has its own column and works either way.
        if (choice_.kind == trig::Kind::level && options.rows.raw)
            throw UsageError("--trigger level: the level is in volts; leave out --raw");
        settings_.kind = choice_.kind;
        settings_.slope = choice_.slope;
        settings_.level = choice_.level;
        settings_.bit = choice_.line.line.value_or(0);
        settings_.hysteresis = parse_volts(options.hysteresis, "--hysteresis");
        if (settings_.hysteresis < 0) throw UsageError("--hysteresis: not below 0 V");
        // Parsed before --pre, whose limit depends on it. The trigger row takes one place, so
        // --post ends one below the most rows.
        settings_.post = parse_unsigned(options.post, "--post", 0, kMaxCaptureRows - 1);
        const size_t max_pre = trig::Capture::max_pre(settings_.post, kMaxCaptureRows);
        // Read without an upper limit of its own, so that the refusal below can say how the limit
        // follows from --post.
        settings_.pre = parse_unsigned(options.pre, "--pre", 0, UINT64_MAX);
        if (settings_.pre > max_pre)
            throw UsageError("--pre: a capture holds at most " + std::to_string(kMaxCaptureRows) +
                             " rows: with --post " + std::to_string(settings_.post) + ", --pre up to " +
                             std::to_string(max_pre));
        settings_.mode = parse_mode(options.mode);
        // Parsed in every mode, also where no timeout applies. It must be above 0, while the
        // holdoff may be 0.
        settings_.timeout_s = parse_seconds(options.timeout, "--timeout", false);
        settings_.holdoff_s = parse_seconds(options.holdoff, "--holdoff", true);
        captures_ = parse_unsigned(options.captures, "--captures", 1, UINT32_MAX);
        if (settings_.mode == trig::Mode::single && captures_ > 1)
            throw UsageError("--captures: single mode makes one capture; use normal or auto for more");
        limits_.interval_s = parse_seconds(options.interval, "--interval", true);
        // Limits the rows read, not the captures, so it can end the run before --captures is
        // reached.
        if (!options.samples.empty()) limits_.count = parse_unsigned(options.samples, "--samples", 1, UINT64_MAX);
        limits_.first_at_once = true;
        jsonl_ = options.output.json || options.output.format == "jsonl";
    }

    // The stop signal is made first and so destroyed last: signals stay caught until the session
    // is gone. The steps depend on each other: opening the rows settles the channels, the header
    // gives the columns, arm() needs both, and only then is the output made and sampling started.
    int run() {
        StopSignal stop;
        LibrarySession session(context_.verbose, context_.err);
        card_.emplace(session.card_or_lowest(options_.card_number()));
        rows_.open(*card_, context_.err);
        json header = rows_.header("ad capture");
        // The channels' columns, then those of their units.
        names_ = header["columns"].get<std::vector<std::string>>();
        // Counted before "capture" and "trigger" join the header, so it covers only what
        // rows_.read() fills.
        columns_ = names_.size();
        // The trigger checked against the channels before any file is made:
        // a refusal leaves nothing half-written.
        arm();
        StreamOutput output(options_.output, context_, "ad capture");
        header["interval_s"] = limits_.interval_s;
        header["trigger"] = options_.trigger;
        header["pre"] = settings_.pre;
        header["post"] = settings_.post;
        header["trigger_mode"] = options_.mode;
        header["columns"].push_back("capture");
        header["columns"].push_back("trigger");
        const Timestamp start = now();
        header["start"] = timestamp_json(start.monotonic, start.realtime);
        output.begin(header);
        rows_.start(stop);

        // One row as the trigger sees it. With three columns, 0 to 2 are the values, 3 is the
        // realtime and 4 the TTL port; for a level trigger the last stays 0.
        std::vector<double> row(columns_ + 2);
        std::vector<double> values(columns_);
        ProgressLine no_progress(context_.err, false);
        PeriodicResult result;
        bool reader_gone = false;
        uint64_t rows_read = 0;
        try {
            result = run_periodic(limits_, stop, no_progress, [&](uint64_t, const Timestamp &when) {
                rows_.read(values);
                // Counted here because result keeps its initial count of 0 when an exception
                // leaves run_periodic().
                ++rows_read;
                std::copy(values.begin(), values.end(), row.begin());
                // The capture is given the monotonic time separately; the realtime travels in the
                // row so that write() can print both.
                row[columns_] = when.realtime;
                // The port is read just after the channels, and only for an edge trigger, which
                // spares the others a card access per row.
                if (choice_.kind == trig::Kind::edge) row[columns_ + 1] = card_->read_ttl(choice_.line.port);
                const trig::Fed fed = capture_->feed(when.monotonic, row.data());
                if (fed == trig::Fed::complete) {
                    write(output);
                    // The callback returns nothing, so an exception is its way to end the loop.
                    // Thrown after write(), it leaves the last capture fully passed to the output.
                    if (capture_->captures() == captures_) throw Finished{};
                }
            });
        } catch (const Finished &) {
            result.reason = "captures";
        } catch (const OutputError &error) {
            // The reader of the output has closed it, as when a pipe ends early. SIGPIPE is
            // ignored while stop lives, so this arrives as an error; the run ends with status 0
            // and no summary. Other output errors go on to the caller.
            if (!error.reader_gone()) throw;
            reader_gone = true;
        }
        // Sampling ends before the session it runs in is closed, and both come before the summary.
        rows_.stop();
        session.close();
        if (reader_gone) return 0;
        const bool cancelled = result.reason == "signal";
        // A capture is written only when complete, so the rows held at a stop are dropped. After
        // two complete captures the message names capture 3.
        if (cancelled)
            context_.err << "dq76180b: capture " << capture_->captures() + 1 << " cancelled: its "
                         << capture_->rows() << " rows so far are not written\n";
        // "samples" counts all rows read, including those that no capture holds.
        json summary{{"type", "end"},
                     {"captures", capture_->captures()},
                     {"forced", forced_},
                     {"reason", result.reason},
                     {"samples", rows_read},
                     {"cancelled", cancelled}};
        return output.finish(summary) ? 0 : 1;
    }

private:
    struct Finished {};

    // Checks the trigger against the card's channels and sizes the capture.
    void arm() {
        const std::vector<unsigned> &channels = rows_.channels();
        if (choice_.kind == trig::Kind::level) {
            const auto at = std::find(channels.begin(), channels.end(), choice_.channel);
            if (at == channels.end())
                throw UsageError("--trigger level: channel " + std::to_string(choice_.channel) +
                                 " is not among the channels written (--channels)");
            // The position among the channels written, not the channel number: with channels 0, 3
            // and 12, a trigger on 12 watches column 2. codes() is indexed the same way.
            settings_.column = static_cast<size_t>(at - channels.begin());
            const AdRange *range = ad_range_of(rows_.codes()[settings_.column]);
            char bounds[96];
            std::snprintf(bounds, sizeof bounds, "%g V is outside channel %u's range %s (%g V to %g V)",
                          choice_.level, choice_.channel, range->name, range->low_volts, range->high_volts);
            // Both ends of the range are accepted as levels.
            if (choice_.level < range->low_volts || choice_.level > range->high_volts)
                throw UsageError(std::string("--trigger level: ") + bounds);
        } else {
            // The place after the realtime, where run() puts the TTL port; settings_.bit names the
            // line within it.
            settings_.column = columns_ + 1;
        }
        // Made here and not in the constructor because the width is known only now. It must equal
        // the length of the row that run() feeds.
        capture_.emplace(settings_, columns_ + 2, kMaxCaptureRows);
    }

    // Called from the sampling callback, between two reads, so the time it takes counts against
    // the schedule.
    void write(StreamOutput &output) {
        const bool forced = capture_->forced();
        // A forced capture comes from auto mode running out of time without a trigger. It is
        // counted for the summary, and none of its rows is marked.
        if (forced) ++forced_;
        const uint64_t number = capture_->captures();
        // JSON Lines gets one record ahead of the rows that describes the capture; in the other
        // formats the capture and trigger columns alone carry that.
        if (jsonl_)
            output.record(json{{"type", "capture"},
                               {"capture", number},
                               {"rows", capture_->rows()},
                               {"trigger_index", capture_->trigger_index()},
                               {"forced", forced}});
        // One object is reused for all rows, so each key set below must be set again for every
        // row, or the value of the row before would remain.
        json record{{"type", "sample"}};
        for (size_t i = 0; i < capture_->rows(); ++i) {
            const double *values = capture_->row(i);
            // Starts again at 0 in each capture; the capture number tells equal ones apart.
            record["sample"] = i;
            record["monotonic"] = capture_->time(i);
            record["realtime"] = values[columns_];
            for (size_t c = 0; c < columns_; ++c)
                if (rows_.raw())
                    record[names_[c]] = static_cast<unsigned>(values[c]);
                else
                    record[names_[c]] = values[c];
            record["capture"] = number;
            const bool marked = !forced && i == capture_->trigger_index();
            // A boolean in JSON Lines, but 1 or 0 elsewhere, which keeps the column numeric.
            record["trigger"] = jsonl_ ? json(marked) : json(marked ? 1U : 0U);
            output.record(record);
        }
    }

    const CaptureOptions &options_;
    ToolContext &context_;
    AdRows rows_;
    TriggerChoice choice_;
    trig::Settings settings_;
    uint64_t captures_ = 1;
    PeriodicLimits limits_;
    bool jsonl_ = false;
    // Empty until run() has a session to pick the card from; capture_ waits likewise for arm().
    std::optional<Card> card_;
    std::optional<trig::Capture> capture_;
    std::vector<std::string> names_;
    size_t columns_ = 0;
    uint64_t forced_ = 0;
};

int run_capture(const CaptureOptions &options, ToolContext &context) {
    CaptureRun run(options, context);
    return run.run();
}

}  // namespace

// CLI11 writes the parsed values into the object that on_run() returns. The command's callback
// shares its ownership, so the references bound below stay valid after this function returns.
void add_ad_capture_command(CLI::App &ad, ToolContext &context) {
    CLI::App *capture = ad.add_subcommand(
        "capture", "Capture rows around a software trigger (a level on a channel, a TTL edge), CSV, JSON Lines or HDF5");
    auto options = on_run<CaptureOptions>(*capture, context, run_capture);
    add_card_options(*capture, *options, context, false);
    capture
        ->add_option("--trigger", options->trigger,
                     "level:CH:VOLTS[:rising|falling|either] (default rising) or ttl:PORT.LINE[:rising|falling]")
        ->required()
        ->type_name("TRIGGER");
    capture->add_option("--hysteresis", options->hysteresis, "Level: volts back across the level that re-arm (default 0)")
        ->type_name("V");
    capture->add_option("--pre", options->pre, "Rows before the trigger row (default 0)")->type_name("N");
    capture->add_option("--post", options->post, "Rows after the trigger row (default 100)")->type_name("N");
    capture
        ->add_option("--mode", options->mode,
                     "auto (a capture without a trigger after --timeout), normal (waits; the default) or single")
        ->type_name("MODE");
    capture->add_option("--timeout", options->timeout, "auto: time without a trigger (default 0.1s)")->type_name("T");
    capture->add_option("--holdoff", options->holdoff, "Time from one trigger to the next taken (default 0)")
        ->type_name("T");
    capture->add_option("--captures", options->captures, "Stop after this many captures (default 1)")->type_name("N");
    capture->add_option("--samples", options->samples, "Stop after this many rows read, captured or not")
        ->type_name("N");
    capture
        ->add_option("--sampling", options->rows.mode,
                     "Continuous-sampling mode 0..10, or single for single conversions (the default)")
        ->type_name("M")
        ->default_str("single");
    // default_str() changes only the help text; this assignment sets the value itself. Parsing
    // comes later, so a --sampling on the command line still replaces it.
    options->rows.mode = "single";
    capture->add_option("--channels", options->rows.channels, "Channels to write (default: every channel not off)")
        ->type_name("LIST");
    capture->add_option("--range", options->rows.range, "Set this range on --channels first")->type_name("RANGE");
    capture->add_option("--interval", options->interval, "Time between rows (default 1ms; 0: back to back)")
        ->type_name("T");
    capture->add_flag("--raw", options->rows.raw, "Raw 16-bit codes instead of volts (ttl triggers only)");
    capture->add_flag("--uncalibrated", options->rows.uncalibrated,
                      "Nominal volts: no calibration table applied (see dq76180b cal)");
    add_stream_output_options(*capture, options->output, {"csv", "jsonl", "hdf5"});
}

}  // namespace dq76180b::tool
