// SPDX-License-Identifier: MIT
// The scope applies the card's calibration table: on a simulated card with a
// gain and offset error, calibrated traces within one code step of the true
// level in every range; the status bar, the legend and recordings say which
// table corrects them, or why none does.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QtTest>

#include "dq76180b_sim.h"
#include "scope_fixture.h"

using scopetest::code_step;

namespace {

// The channel that entry() writes into its tables. The expected texts and the unit block below
// spell it out as ch3 or 3, so they have to change with it.
constexpr unsigned kChannel = 3;
// The front end turns a level v into 0.02 + 1.01 * v, so 5 V is read as 5.07 V when nothing
// corrects it.
constexpr double kGain = 1.01, kOffset = 0.02;  // the simulated front end's error
constexpr unsigned char kRanges[] = {0, 1, 2, 3};

// Builds one entry block of the table as text. The coefficients are written with 17 significant
// digits, enough for a double such as 1 / 1.01 to read back unchanged. The corrected value is c0 +
// c1 * reading.
QByteArray entry(const char *range, double c0, double c1, const char *date = "2027-01-03",
                 const char *due = "2099-01-01") {
    return QStringLiteral("[[entry]]\nchannel = %1\nrange = \"%2\"\ncoefficients = [%3, %4]\ndate = %5\ndue = %6\n"
                          "reference = \"calibrator SN 1234\"\nby = \"test\"\n")
        .arg(kChannel)
        .arg(QLatin1String(range))
        .arg(c0, 0, 'g', 17)
        .arg(c1, 0, 'g', 17)
        .arg(QLatin1String(date), QLatin1String(due))
        .toUtf8();
}

// Puts the header before the entries. The card number stands on the second line, and the refusal
// expected for another card's table names that line (":2:").
QByteArray table(int card, const QByteArray &entries) {
    return "format = 1\ncard = " + QByteArray::number(card) + "\nbase_address = 0xe000\n" + entries;
}

// The entries a two-point calibration finds for the simulated error.
QByteArray inverse_entries() {
    QByteArray entries;
    // Solves reading = 0.02 + 1.01 * v for v: c0 = -0.02 / 1.01 and c1 = 1 / 1.01. A reading of
    // 5.07 V gives 5.0198 - 0.0198 = 5 V again. The error is the same in all four ranges, so only
    // the range name differs between entries.
    for (unsigned char code : kRanges)
        entries += entry(dq76180b::find_ad_range(code)->name, -kOffset / kGain, 1.0 / kGain);
    return entries;
}

}  // namespace

// Drives the real scope window over the simulated card. A test that needs a table writes it before
// start_scope, then sets signals, ticks channels, presses run and takes rows by hand, as simulated
// time moves only in take_rows. Results are read from the sample buffer and from the texts the
// window shows.
class ScopeCalibrationTest : public QObject, scopetest::ScopeFixture {
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, also after a failed check, so
    // the next start_scope finds the window gone and the library closed.
    void cleanup() { stop_scope(); }

    void calibrated_traces_are_within_a_step_of_the_true_level_in_every_range_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("single conversions") << -1;
        QTest::newRow("continuous sampling, mode 0") << 0;
    }
    void calibrated_traces_are_within_a_step_of_the_true_level_in_every_range() {
        QFETCH(int, mode);
        const QString path = write_table(table(0, inverse_entries()));
        start_scope();
        // Comes after start_scope, which resets the simulator. Set earlier, the error would be put
        // on a card that is then powered up anew.
        QCOMPARE(dq76180b_sim_set_ad_error(0, kChannel, kGain, kOffset, 0.0), 0);
        // The ranges share one running scope. The click at the end of the round stops it, and the
        // next round's click starts it again with the new range.
        for (unsigned char code : kRanges) {
            const dq76180b::AdRange *range = dq76180b::find_ad_range(code);
            choose_channels({{kChannel, code}});
            choose_method(mode);
            click("run_button");
            QVERIFY(window_->acquisition().running());
            const QString name = QString::fromLatin1(range->name);
            QCOMPARE(window_->traces().name(0), QStringLiteral("ch3 %1 cal").arg(name));
            QCOMPARE(calibration_text(), QStringLiteral("calibrated: %1: ch3=2027-01-03 (due 2099-01-01)").arg(path));
            // Across the range, as far as the erring front end stays inside it.
            const double step = code_step(code);
            // The converter sees 0.02 + 1.01 * v, which must stay below the top of the range. For
            // +-10V that allows v up to 9.98 / 1.01 = 9.881 V, less two steps to keep clear of
            // clipping.
            const double top = (range->high_volts - kOffset) / kGain - 2 * step;
            // For +-10V the lower bound is -10.02 / 1.01 = -9.921 V plus two steps. For 0..5V the
            // same sum is slightly negative, because the offset lifts the reading, and the maximum
            // then picks 0 V.
            const double bottom = std::max(range->low_volts, (range->low_volts - kOffset) / kGain + 2 * step);
            // Eleven levels, both ends included.
            for (int i = 0; i <= 10; ++i) {
                const double level = bottom + i * (top - bottom) / 10;
                dqsim::set_signal(0, kChannel, dqsim::dc(level));
                take_rows(3);
                const double shown = latest();
                QVERIFY2(std::fabs(shown - level) <= step,
                         qPrintable(QStringLiteral("%1 at %2 V: %3").arg(name).arg(level).arg(shown)));
            }
            click("run_button");
            QVERIFY(!window_->acquisition().running());
        }
    }

    void unticked_the_traces_show_the_error_and_say_they_are_uncalibrated() {
        write_table(table(0, inverse_entries()));
        start_scope();
        QCOMPARE(dq76180b_sim_set_ad_error(0, kChannel, kGain, kOffset, 0.0), 0);
        dqsim::set_signal(0, kChannel, dqsim::dc(5.0));
        choose_channels({{kChannel, 3}});
        window_->set_calibrated(false);
        click("run_button");
        take_rows(3);
        // With the table switched off the trace shows the erring value itself, 0.02 + 1.01 * 5 =
        // 5.07 V. The table's correction would move it by 0.07 V, far more than the half step
        // allowed here.
        QVERIFY2(std::fabs(latest() - (kOffset + kGain * 5.0)) <= code_step(3) / 2, qPrintable(QString::number(latest())));
        QCOMPARE(window_->traces().name(0), QStringLiteral("ch3 +-10V"));
        QCOMPARE(calibration_text(), QStringLiteral("uncalibrated (Calibrated is unticked)"));
        QVERIFY(!widget<QCheckBox>("calibrated_check")->isEnabled());
    }

    void without_a_usable_table_readings_stay_nominal_and_say_why_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("why");
        // The row without a table has to come first. config_ lives as long as the test object, so
        // a table written for one row is still on disk for the rows after it.
        QTest::newRow("none") << QByteArray() << QStringLiteral("uncalibrated (no table)");
        // The text names card 3 but is stored under card 0's file name, and this mismatch is what
        // gets it refused.
        QTest::newRow("another card") << table(3, inverse_entries())
                                      << QStringLiteral("uncalibrated (refused: %1:2: ");
        // The only entry is for 0..5V, while the test selects range code 3, +-10V.
        QTest::newRow("no entry for the range") << table(0, entry("0..5V", 0.0, 1.0))
                                                << QStringLiteral("uncalibrated (%1 has no entry for these channels");
    }
    void without_a_usable_table_readings_stay_nominal_and_say_why() {
        QFETCH(QByteArray, text);
        QFETCH(QString, why);
        const QString path = text.isEmpty() ? QString() : write_table(text);
        start_scope();
        dqsim::set_signal(0, kChannel, dqsim::dc(5.0));
        choose_channels({{kChannel, 3}});
        click("run_button");
        take_rows(3);
        QVERIFY(std::fabs(latest() - 5.0) <= code_step(3));
        // Only a prefix is compared, as the reason goes on after it. The path is filled in only
        // where the expected text has a place for it.
        QVERIFY2(calibration_text().startsWith(why.contains(QLatin1String("%1")) ? why.arg(path) : why),
                 qPrintable(calibration_text()));
    }

    void a_past_due_entry_still_applies_and_is_said_at_the_start() {
        // The 0.5 V offset makes it visible that the entry is applied: 1.0 V at the input must
        // show as 1.5 V.
        write_table(table(0, entry("+-10V", 0.5, 1.0, "2026-01-02", "2027-01-02")));
        start_scope();
        dqsim::set_signal(0, kChannel, dqsim::dc(1.0));
        choose_channels({{kChannel, 3}});
        click("run_button");
        QVERIFY2(status().contains(QLatin1String("Calibration past due for ch3")), qPrintable(status()));
        take_rows(3);
        QVERIFY(std::fabs(latest() - 1.5) <= code_step(3));
    }

    void a_unit_and_the_recording_header_name_what_the_table_gives() {
        // The unit's two points make a straight line of 10 bar over 1.6 V. 1.2 V lies 0.8 V above
        // the first point, so it gives 0.8 / 1.6 * 10 = 5 bar.
        const QString path = write_table(table(0, entry("+-10V", 0.1, 1.0)) +
                                         "[[unit]]\nchannel = 3\nname = \"bar\"\npoints = [[0.4, 0.0], [2.0, 10.0]]\n");
        start_scope();
        dqsim::set_signal(0, kChannel, dqsim::dc(1.1));  // 1.2 V calibrated: 5 bar
        choose_channels({{kChannel, 3}});
        click("run_button");
        take_rows(5);
        // "1.2000 (5 bar)": the mean in volts, then in the unit, to its five digits.
        const QString mean = widget<QTableWidget>("stats_table")->item(0, 4)->text();
        const QRegularExpressionMatch in_unit = QRegularExpression(QStringLiteral(R"(^\S+ \((\S+) bar\)$)")).match(mean);
        // One code step of +-10V is about 0.0003 V, or 0.0019 bar at 10 / 1.6 bar per volt. The
        // added 1e-4 covers the rounding of the shown text.
        QVERIFY2(in_unit.hasMatch() && std::fabs(in_unit.captured(1).toDouble() - 5.0) <= 10 / 1.6 * code_step(3) + 1e-4,
                 qPrintable(mean));
        const QString csv = config_.filePath(QStringLiteral("recording.csv"));
        QVERIFY(window_->start_recording(csv));
        take_rows(2);
        window_->stop_recording();
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        // The newline on either side makes this match a whole header line.
        QVERIFY2(written.contains("\n# calibration: " + path.toUtf8() + ": ch3=2027-01-03 (due 2099-01-01)\n"),
                 written.constData());
    }

    void a_picture_of_the_calibrated_scope() {
        write_table(table(0, inverse_entries()));
        start_scope();
        for (unsigned channel : {0u, kChannel}) QCOMPARE(dq76180b_sim_set_ad_error(0, channel, kGain, kOffset, 0.0), 0);
        dqsim::set_signal(0, kChannel, dqsim::Signal{dqsim::Waveform::Sine, 4.0, 1.0, 0.5, 0.0});
        dqsim::set_signal(0, 0, dqsim::Signal{dqsim::Waveform::Sine, 2.0, -4.0, 0.5, 0.25});
        choose_channels({{0, 3}, {kChannel, 3}});  // the table has no entry for ch0: nominal beside ch3
        click("run_button");
        take_rows(500);
        const QString path = QStringLiteral(DQ76180B_SCREENSHOT_DIR "/calibration_scope.png");
        // Removes the picture of an earlier run, so that the file found afterwards is the one
        // saved here.
        QFile::remove(path);
        QCoreApplication::processEvents();  // the layout settles to the label's lines
        window_->refresh();
        QVERIFY(window_->grab().save(path, "PNG"));
        qInfo("calibrated scope picture: %s", qPrintable(path));
    }

private:
    // Writes the text as card 0's table below config_, the directory that start_scope sets as
    // XDG_CONFIG_HOME, replacing any table already there. A failure here ends the program through
    // qFatal, since the checks that follow would mean nothing. The file is closed on return,
    // before the scope reads it.
    QString write_table(const QByteArray &text) {
        const QString dir = config_.filePath(QStringLiteral("dq76180b/calibration"));
        if (!QDir().mkpath(dir)) qFatal("cannot make %s", qPrintable(dir));
        const QString path = dir + QStringLiteral("/card0.toml");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    QString calibration_text() const { return widget<QLabel>("calibration_label")->text(); }

    // Takes the newest row of the first trace; 0 is the trace's column, not the channel number. At
    // least one row must have been taken, because size() - 1 wraps round on an empty buffer.
    double latest() const {
        const scope::SampleBuffer &buffer = window_->buffer();
        return buffer.value(buffer.size() - 1, 0);
    }
};

QTEST_MAIN(ScopeCalibrationTest)
#include "calibration_test.moc"
