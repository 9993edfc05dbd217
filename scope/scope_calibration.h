// SPDX-License-Identifier: MIT
// The card's calibration table as the scope applies it: loaded at each run's
// start unless the user asked for uncalibrated readings, and the texts that
// say which readings it corrects (status bar, recordings, warnings).
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "DQ76180B_calibration.h"

namespace scope {

class ScopeCalibration {
public:
    // Finds the card's table; `use` false leaves every reading nominal.
    void load(unsigned char card, unsigned base_address, bool use);

    // The table the readings go through, or null (nominal volts).
    const DQ76180B_Calibration *table() const { return table_.get(); }
    bool applies(int channel, unsigned char range) const;

    // "calibrated: PATH, ch0 2027-01-03 ..." or "uncalibrated (why)", for
    // the acquired channels in their ranges.
    QString status(const std::vector<int> &channels, const std::array<unsigned char, 24> &ranges) const;
    // The same for a recording's "# calibration:" line, as the tool writes it.
    QByteArray recording_line(const std::vector<int> &channels, const std::array<unsigned char, 24> &ranges) const;
    // The date of the entry that corrects the channel in the range, "none"
    // where none does (an HDF5 recording's calibration_dates).
    QByteArray entry_date(int channel, unsigned char range) const;
    // Names the acquired channels whose entries are past due, empty if none.
    QString due_warning(const std::vector<int> &channels, const std::array<unsigned char, 24> &ranges) const;
    // The channel's engineering unit: the value of volts in it, and its name.
    std::optional<std::pair<double, QString>> unit(int channel, double volts) const;

private:
    struct Free {
        void operator()(DQ76180B_Calibration *table) const { DQ76180B_cal_free(table); }
    };
    std::unique_ptr<DQ76180B_Calibration, Free> table_;
    QString none_ = QStringLiteral("no table");  // why no table applies, as the tool says it
};

}  // namespace scope
