// SPDX-License-Identifier: MIT
#include "scope_calibration.h"

#include <ctime>

namespace scope {
namespace {

// Holds one card's calibration table, or the words for why there is none, and phrases either for
// display and for recordings. load() sets table_ or none_, and the other methods test table_
// first, answering in an uncalibrated form when it is null. An entry is looked up by channel and
// range code together. This helper returns an empty string where the table has none, by which
// status() and recording_line() leave the channel out.
QString channel_entry(const DQ76180B_Calibration *table, int channel, unsigned char range) {
    DQ76180B_CalEntry entry;
    if (DQ76180B_cal_entry(table, static_cast<unsigned char>(channel), range, &entry) != 0) return {};
    return QStringLiteral("ch%1=%2 (due %3)").arg(channel).arg(QString::fromUtf8(entry.date), QString::fromUtf8(entry.due));
}

}  // namespace

void ScopeCalibration::load(unsigned char card, unsigned base_address, bool use) {
    table_.reset();
    if (!use) {
        none_ = QStringLiteral("uncalibrated");
        return;
    }
    // Starts as null, so table_ stays empty when the search sets nothing.
    DQ76180B_Calibration *found = nullptr;
    char why[512] = "";
    const int result = DQ76180B_cal_find(card, base_address, &found, why, sizeof why);
    table_.reset(found);
    // The words of the tool's recordings, so that one reader serves both.
    if (result == 1) none_ = QStringLiteral("no table");
    if (result < 0) none_ = QStringLiteral("refused: %1").arg(QString::fromUtf8(why));
}

QByteArray ScopeCalibration::entry_date(int channel, unsigned char range) const {
    DQ76180B_CalEntry entry;
    // applies() comes first and is false without a table, so the lookup never gets a null one. The
    // word "none" is what stream_header() compares with to omit a channel's calibration.
    if (!applies(channel, range) || DQ76180B_cal_entry(table_.get(), static_cast<unsigned char>(channel), range, &entry) != 0)
        return "none";
    return QByteArray(entry.date);
}

bool ScopeCalibration::applies(int channel, unsigned char range) const {
    // Compared with 1, so that any other result, a negative one included, counts as not applying.
    return table_ && DQ76180B_cal_applies(table_.get(), static_cast<unsigned char>(channel), range) == 1;
}

QString ScopeCalibration::status(const std::vector<int> &channels, const std::array<unsigned char, 24> &ranges) const {
    if (!table_)
        return QStringLiteral("uncalibrated (%1)")
            .arg(none_ == QLatin1String("uncalibrated") ? QStringLiteral("Calibrated is unticked") : none_);
    QString corrected;
    for (int channel : channels) {
        // The channel indexes the array directly and must be 0 to 23.
        const QString entry = channel_entry(table_.get(), channel, ranges[static_cast<size_t>(channel)]);
        if (!entry.isEmpty()) corrected += QLatin1Char(' ') + entry;
    }
    if (corrected.isEmpty())
        return QStringLiteral("uncalibrated (%1 has no entry for these channels and ranges)")
            .arg(QString::fromUtf8(DQ76180B_cal_path(table_.get())));
    // Each entry brings its own leading space, hence none after the second colon. Both values go
    // into one arg() call, so a "%2" within the path is not taken for a placeholder.
    return QStringLiteral("calibrated: %1:%2").arg(QString::fromUtf8(DQ76180B_cal_path(table_.get())), corrected);
}

QByteArray ScopeCalibration::recording_line(const std::vector<int> &channels,
                                            const std::array<unsigned char, 24> &ranges) const {
    if (!table_) return "none (" + none_.toUtf8() + ")";
    // Unlike status(), this names the table even when no entry matches; the line then ends at the
    // colon.
    QByteArray line = QByteArray(DQ76180B_cal_path(table_.get())) + ":";
    for (int channel : channels) {
        const QString entry = channel_entry(table_.get(), channel, ranges[static_cast<size_t>(channel)]);
        if (!entry.isEmpty()) line += " " + entry.toUtf8();
    }
    return line;
}

QString ScopeCalibration::due_warning(const std::vector<int> &channels,
                                      const std::array<unsigned char, 24> &ranges) const {
    if (!table_) return {};
    // Read once, so that all channels are judged against the same moment.
    const long long now = static_cast<long long>(std::time(nullptr));
    QString due;
    for (int channel : channels)
        if (DQ76180B_cal_is_due(table_.get(), static_cast<unsigned char>(channel), ranges[static_cast<size_t>(channel)],
                                now) == 1)
            due += QStringLiteral(" ch%1").arg(channel);
    if (due.isEmpty()) return {};
    return QStringLiteral("Calibration past due for%1 (%2): recalibrate with dq76180b cal")
        .arg(due, QString::fromUtf8(DQ76180B_cal_path(table_.get())));
}

std::optional<std::pair<double, QString>> ScopeCalibration::unit(int channel, double volts) const {
    double value = 0.0;
    const char *name = nullptr;
    // value and name are used only after a result of 1; the name is copied into a QString, so the
    // caller holds no pointer into the table.
    if (!table_ || DQ76180B_cal_to_unit(table_.get(), static_cast<unsigned char>(channel), volts, &value, &name) != 1)
        return std::nullopt;
    return std::make_pair(value, QString::fromUtf8(name));
}

}  // namespace scope
