// SPDX-License-Identifier: MIT
#include "card_calibration.h"

#include <ctime>

#include "errors.h"

namespace dq76180b::tool {

// Wraps the library's calibration table for one card: the constructor looks it up once, and the
// const methods then convert codes, look up units and describe entries from it. A failed lookup
// does not throw; `none_` keeps the reason, which header() reports while no table is held. The
// stream passed in is kept by reference for later warnings, so it must outlive the object.
CardCalibration::CardCalibration(const Card &card, bool use, std::ostream &err)
    : err_(err), card_(card.number()), none_("uncalibrated") {
    if (!use) return;
    const std::optional<uint16_t> base = card.base_address();
    if (!base) return;
    DQ76180B_Calibration *found = nullptr;
    char why[1024] = "";
    const int result = DQ76180B_cal_find(static_cast<unsigned char>(card_), *base, &found, why, sizeof why);
    table_.reset(found);
    if (result == 1) {
        none_ = "no table";
    } else if (result < 0) {
        none_ = std::string("refused: ") + why;
        err_ << "dq76180b: card " << card_ << ": calibration table refused: " << why << "; readings are uncalibrated\n";
    }
}

bool CardCalibration::applies(unsigned channel, unsigned range) const {
    // The bounds come before the casts because narrowing would wrap: channel 256 would become 0
    // and answer for the wrong channel.
    return channel < 256 && range < 256 &&
           DQ76180B_cal_applies(table_.get(), static_cast<unsigned char>(channel), static_cast<unsigned char>(range));
}

double CardCalibration::volts(unsigned channel, unsigned range, uint16_t code) const {
    return DQ76180B_cal_code_to_volts(table_.get(), static_cast<unsigned char>(channel),
                                      static_cast<unsigned char>(range), code);
}

std::optional<std::pair<double, std::string>> CardCalibration::unit(unsigned channel, double volts) const {
    double value = 0;
    const char *name = nullptr;
    if (channel > 255 || DQ76180B_cal_to_unit(table_.get(), static_cast<unsigned char>(channel), volts, &value, &name) != 1)
        return std::nullopt;
    // The name is copied into a string, so the result does not depend on the table staying loaded.
    return std::pair{value, std::string(name)};
}

void CardCalibration::warn_due(const std::vector<unsigned> &channels, const std::vector<unsigned> &ranges) const {
    std::string due;
    const long long now = static_cast<long long>(std::time(nullptr));
    // The two lists are paired by index, ranges[i] being the range of channels[i]; the loop stops
    // at the shorter one. Late entries are gathered into one warning, such as "ch0, ch3".
    for (std::size_t i = 0; i < channels.size() && i < ranges.size(); ++i)
        if (applies(channels[i], ranges[i]) &&
            DQ76180B_cal_is_due(table_.get(), static_cast<unsigned char>(channels[i]),
                                static_cast<unsigned char>(ranges[i]), now) == 1)
            due += (due.empty() ? "ch" : ", ch") + std::to_string(channels[i]);
    if (!due.empty())
        err_ << "dq76180b: card " << card_ << ": the calibration of " << due << " is past due (" << DQ76180B_cal_path(table_.get())
             << "); run dq76180b cal run\n";
}

nlohmann::json CardCalibration::header() const {
    if (table_) return {{"table", DQ76180B_cal_path(table_.get())}};
    return {{"table", nullptr}, {"none", none_}};
}

nlohmann::json CardCalibration::channel(unsigned channel, unsigned range) const {
    DQ76180B_CalEntry entry{};
    // applies() comes first and keeps numbers above 255 from reaching the casts.
    if (!applies(channel, range) ||
        DQ76180B_cal_entry(table_.get(), static_cast<unsigned char>(channel), static_cast<unsigned char>(range), &entry) != 0)
        return nullptr;
    return {{"date", entry.date}, {"due", entry.due}, {"reference", entry.reference}};
}

std::string user_table_path(unsigned card) {
    char path[4096];
    // UsageError fits because the user can get round this with an option.
    if (DQ76180B_cal_user_path(static_cast<unsigned char>(card), path, sizeof path) != 0)
        throw UsageError("no home directory to keep the calibration table in: give --file");
    return path;
}

}  // namespace dq76180b::tool
