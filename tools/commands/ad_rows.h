// SPDX-License-Identifier: MIT
// The analog rows of `ad stream` and `ad capture`: the channels chosen, the
// card's sampling started and stopped however the command ends, one row of
// values per read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "card.h"
#include "stop_signal.h"
#include "tool_context.h"

namespace dq76180b::tool {

// --mode, --channels, --range and --raw as the user gave them.
struct AdRowOptions {
    std::string mode, channels, range;
    bool raw = false, uncalibrated = false;
};

class CardCalibration;

class AdRows {
public:
    // Checks the options; the card is touched only by open.
    AdRows(const AdRowOptions &options, const std::string &mode_option);
    ~AdRows();
    AdRows(const AdRows &) = delete;
    AdRows &operator=(const AdRows &) = delete;

    // Sets --range on --channels, takes every channel not off when none is
    // listed, refuses a stopped one; loads the card's calibration (its
    // warnings to `err`).
    void open(Card card, std::ostream &err);
    const std::vector<unsigned> &channels() const { return channels_; }
    const std::vector<unsigned> &codes() const { return codes_; }
    bool raw() const { return raw_; }
    // The header of the rows: command, card, mode, raw, calibration,
    // channels, columns (the channels', then one per channel with a unit).
    nlohmann::json header(const std::string &command) const;
    // Starts sampling and waits for its first block (a stop meanwhile
    // returns at once).
    void start(const StopSignal &stop);
    void read(std::vector<double> &values);
    void stop();

private:
    class Reader;
    std::optional<unsigned> mode_;
    std::optional<std::vector<unsigned>> listed_;
    std::optional<unsigned> range_;
    bool raw_;
    std::optional<Card> card_;
    bool uncalibrated_;
    std::vector<unsigned> channels_, codes_;
    std::unique_ptr<CardCalibration> calibration_;
    std::vector<size_t> units_;  // the channels with a unit, by index
    std::unique_ptr<Reader> reader_;
    bool sampling_ = false;
};

// `ad capture` (ad_capture_command.cpp).
void add_ad_capture_command(CLI::App &ad, ToolContext &context);

}  // namespace dq76180b::tool
