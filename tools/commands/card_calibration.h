// SPDX-License-Identifier: MIT
// A card's calibration table as the tool's readings apply it: loaded once
// for the card read, nominal volts where it has no entry or is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DQ76180B_calibration.h"
#include "card.h"

namespace dq76180b::tool {

class CardCalibration {
public:
    // `use` false: no table (--uncalibrated, --raw). A refused table is said
    // on err, once, and the readings stay nominal.
    CardCalibration(const Card &card, bool use, std::ostream &err);

    bool applies(unsigned channel, unsigned range) const;
    double volts(unsigned channel, unsigned range, uint16_t code) const;
    // The channel's engineering unit and the value of volts in it.
    std::optional<std::pair<double, std::string>> unit(unsigned channel, double volts) const;
    // Says once on err which of the channels' entries are past due.
    void warn_due(const std::vector<unsigned> &channels, const std::vector<unsigned> &ranges) const;

    // The header's "calibration": the table's file, or why there is none.
    nlohmann::json header() const;
    // A channel's "calibration": the entry's date, due date and reference, or null.
    nlohmann::json channel(unsigned channel, unsigned range) const;
    const DQ76180B_Calibration *table() const { return table_.get(); }

private:
    struct Free {
        void operator()(DQ76180B_Calibration *table) const { DQ76180B_cal_free(table); }
    };
    std::unique_ptr<DQ76180B_Calibration, Free> table_;
    std::ostream &err_;
    unsigned card_;
    std::string none_;  // why no table applies: "uncalibrated", "no table", a refusal
};

// The card's table file for writing: the user's.
std::string user_table_path(unsigned card);

}  // namespace dq76180b::tool
