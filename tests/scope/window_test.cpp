// SPDX-License-Identifier: MIT
// dq76180b-scope's window on the simulated card: the traces and their
// statistics, pausing, the bounded buffer, recording, range changes, read
// failures, the cursor, the chart picture and a failed start.
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "dq76180b/driver.hpp"
#include "scope_fixture.h"
#include "scope_program.h"

using scopetest::code_step;

namespace {

// Range codes of the card. kOff leaves a channel ticked but switched off: it keeps its column in a
// recording, which then reads 0.
constexpr unsigned char k0To5 = 0, kPlusMinus5 = 1, kPlusMinus10 = 3, kOff = 255;

dqsim::Signal sine(double amplitude, double offset, double frequency) {
    return dqsim::Signal{dqsim::Waveform::Sine, amplitude, offset, frequency, 0.0};
}

}  // namespace

// Works the scope's window as a user would, with clicks, keys and mouse moves, and checks what it
// draws and writes. start_scope puts a fresh simulated card under it, and time passes only in
// take_rows, so the counts of rows and points are exact. The failed start at the end is the
// exception: it calls run_scope without the fixture's window.
class ScopeWindowTest : public QObject, scopetest::ScopeFixture {
    Q_OBJECT

private slots:
    void cleanup() { stop_scope(); }

    // Each row names a way of sampling: -1 stands for single conversions, other values are the
    // continuous mode that choose_method enters in the window.
    void dc_levels_show_as_flat_traces_at_their_volts_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("single conversions") << -1;
        QTest::newRow("continuous sampling, mode 0") << 0;
        QTest::newRow("continuous sampling, mode 2") << 2;
    }
    void dc_levels_show_as_flat_traces_at_their_volts() {
        QFETCH(int, mode);
        struct Level {
            int channel;
            unsigned char range;
            double volts;
        };
        // Listed by rising channel number, the order in which the traces appear, because the loop
        // below uses the trace's column as the index here. The ranges must agree with those given
        // to choose_channels.
        const Level levels[] = {{0, kPlusMinus10, 2.5}, {3, kPlusMinus5, -1.25}, {17, k0To5, 4.0}};
        start_scope();
        for (const Level &level : levels) dqsim::set_signal(0, static_cast<unsigned>(level.channel), dqsim::dc(level.volts));
        choose_channels({{0, kPlusMinus10}, {3, kPlusMinus5}, {17, k0To5}});
        choose_method(mode);
        click("run_button");
        QVERIFY(window_->acquisition().running());
        take_rows(50);

        QCOMPARE(window_->traces().traces(), 3);
        for (int column = 0; column < 3; ++column) {
            const Level &level = levels[column];
            QCOMPARE(window_->traces().channel(column), level.channel);
            const std::vector<double> values = drawn_values(column);
            // One point for each row taken: 50 rows are few enough to be drawn without reduction.
            QCOMPARE(values.size(), size_t(50));
            for (double value : values)
                QVERIFY2(std::fabs(value - level.volts) <= code_step(level.range),
                         qPrintable(QStringLiteral("ch%1: %2").arg(level.channel).arg(value)));
            QCOMPARE(shown(column, 2), shown(column, 3));  // flat: min is max
        }
        QCOMPARE(window_->traces().name(1), QStringLiteral("ch3 +-5V"));
    }

    void a_sine_shows_its_minimum_and_maximum_within_one_code_step() {
        start_scope();
        dqsim::set_signal(0, 5, sine(3.0, 1.0, 1.0));  // -2 .. 4 V
        choose_channels({{5, kPlusMinus10}});
        click("run_button");
        take_rows(150);  // 1.5 periods at 100 reads/s
        // At 1 Hz and 100 reads/s a quarter period is 25 reads, so peak and dip can fall right on
        // a read. Being 5 ms off would miss the peak by 3 * (1 - cos(0.0314)) = 1.5 mV, more than
        // the step of about 0.3 mV allowed here.
        QVERIFY2(std::fabs(shown(0, 2) - -2.0) <= code_step(kPlusMinus10), qPrintable(QString::number(shown(0, 2))));
        QVERIFY2(std::fabs(shown(0, 3) - 4.0) <= code_step(kPlusMinus10), qPrintable(QString::number(shown(0, 3))));
    }

    void pausing_freezes_the_traces_until_resumed() {
        start_scope();
        // A ramp keeps changing, so a trace that went on while paused could not pass for a frozen
        // one.
        dqsim::set_signal(0, 0, dqsim::Signal{dqsim::Waveform::Ramp, 4.0, 0.0, 0.5, 0.0});
        choose_channels({{0, kPlusMinus10}});
        click("run_button");
        take_rows(20);
        const std::vector<double> before = drawn_values(0);

        click("pause_button");
        take_rows(30);
        // take_rows ends with a redraw, so this shows that the redraw itself leaves a paused trace
        // alone.
        QCOMPARE(drawn_values(0), before);
        QCOMPARE(window_->buffer().size(), size_t(50));  // acquisition goes on

        click("pause_button");
        // Resuming draws the 30 rows taken during the pause at once, without waiting for a new
        // one.
        QCOMPARE(drawn_values(0).size(), size_t(50));
    }

    void a_long_run_keeps_the_buffer_and_the_traces_bounded() {
        start_scope();
        dqsim::set_signal(0, 2, sine(5.0, 0.0, 0.3));
        choose_channels({{2, kPlusMinus10}});
        choose(widget<QComboBox>("rate_combo"), 200.0);
        choose(widget<QComboBox>("window_combo"), 10);
        click("run_button");
        // Read right after the start, before any row is taken, so that the checks below show the
        // buffer was sized once and did not grow.
        const size_t capacity = window_->buffer().capacity();
        // 200 reads/s over a 10 s window make 2000 rows.
        QVERIFY(capacity >= 2000 && capacity <= 2500);  // the 10 s window and a little more

        // 24000 rows at 5 ms are 120 s, twelve times the window, so old rows have to be dropped
        // many times over.
        take_rows(24000);  // two minutes
        QCOMPARE(window_->buffer().capacity(), capacity);
        QCOMPARE(window_->buffer().size(), capacity);
        const std::vector<double> drawn = drawn_values(0);
        // Reduced to at most two points per pixel column of the plot.
        const int columns = widget<QChartView>("chart_view")->width();
        QVERIFY2(drawn.size() <= size_t(2 * columns), qPrintable(QString::number(drawn.size())));
        // The reduced trace keeps the peaks and dips of the sine.
        QVERIFY(std::fabs(*std::max_element(drawn.begin(), drawn.end()) - 5.0) <= code_step(kPlusMinus10));
        QVERIFY(std::fabs(*std::min_element(drawn.begin(), drawn.end()) - -5.0) <= code_step(kPlusMinus10));
        const size_t in_window = window_->traces().stats(0).count;  // 10 s of 5 ms steps, ends included or not
        QVERIFY2(in_window == 2000 || in_window == 2001, qPrintable(QString::number(in_window)));
    }

    void a_recording_that_cannot_be_written_ends_and_says_why() {
        start_scope();
        choose_channels({{0, kPlusMinus10}});
        choose(widget<QComboBox>("rate_combo"), 10.0);
        click("run_button");
        // On Linux /dev/full can be opened like a file, but writing to it fails with "No space
        // left on device". So the start succeeds and the failure comes with the rows.
        QVERIFY(window_->start_recording(QStringLiteral("/dev/full")));
        take_rows(2);
        QVERIFY2(status().contains(QStringLiteral("Recording to /dev/full stopped: No space left on device")),
                 qPrintable(status()));
        auto *record = widget<QPushButton>("record_button");
        // The scope has to return to its idle state without a click: button released, label empty,
        // ranges free to change again.
        QVERIFY(!record->isChecked());
        QCOMPARE(record->text(), QStringLiteral("Record..."));
        QCOMPARE(widget<QLabel>("recording_label")->text(), QString());
        QVERIFY(range_combo(0)->isEnabled());
    }

    void a_recording_writes_rows_that_parse_back() {
        start_scope();
        dqsim::set_signal(0, 0, dqsim::dc(-7.5));
        dqsim::set_signal(0, 3, dqsim::dc(1.25));
        // Channel 5 is ticked but off, to show that such a channel still gets its column and is
        // named "off" in the header.
        choose_channels({{0, kPlusMinus10}, {3, k0To5}, {5, kOff}});
        choose(widget<QComboBox>("rate_combo"), 10.0);
        click("run_button");
        take_rows(3);  // before the recording: not in the file
        QTemporaryDir folder;
        const QString path = folder.filePath("run.csv");
        QVERIFY(window_->start_recording(path));
        QVERIFY(window_->findChild<QLabel *>("recording_label")->text().contains(path));
        QVERIFY(!range_combo(0)->isEnabled());  // the header names the ranges
        // take_rows advances the clock before it reads, so the first recorded row comes one period
        // of 0.1 s from now.
        const double first_row = static_cast<double>(dqsim::now()) * 1e-9 + 0.1;
        take_rows(20);
        window_->stop_recording();
        QVERIFY(status().contains(QStringLiteral("Recorded 20 rows to %1").arg(path)));
        QVERIFY(range_combo(0)->isEnabled());

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        // The text ends with a newline, so split gives one more, empty string after the last row:
        // 8 + 20 + 1 = 29.
        QCOMPARE(lines.size(), 8 + 20 + 1);  // header, rows, and the end of the last row
        QCOMPARE(lines[0], QStringLiteral("# dq76180b ad stream"));
        // The start time comes from a real clock, so only its form can be checked, unlike the
        // fixed header lines after it.
        QVERIFY2(QRegularExpression("^# start: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z$").match(lines[1]).hasMatch(),
                 qPrintable(lines[1]));
        QCOMPARE(lines.mid(2, 6), (QStringList{"# card: 0", "# mode: single", "# interval_s: 0.1",
                                               "# ranges: ch0=+-10V ch3=0..5V ch5=off",
                                               "# calibration: none (no table)", "monotonic_s,ch0,ch3,ch5"}));
        QCOMPARE(lines.last(), QString());
        // Four fields with six decimals each: the time and three channels.
        const QRegularExpression row_pattern("^-?\\d+\\.\\d{6}(,-?\\d+\\.\\d{6}){3}$");
        for (int row = 0; row < 20; ++row) {
            const QString &line = lines[8 + row];
            QVERIFY2(row_pattern.match(line).hasMatch(), qPrintable(line));
            const QStringList fields = line.split(',');
            QVERIFY(std::fabs(fields[0].toDouble() - (first_row + 0.1 * row)) < 1e-3);
            QVERIFY(std::fabs(fields[1].toDouble() - -7.5) <= code_step(kPlusMinus10));
            QVERIFY(std::fabs(fields[2].toDouble() - 1.25) <= code_step(k0To5));
            // Compared as exact text: a channel that is off gives a plain zero and not a reading
            // near zero.
            QCOMPARE(fields[3], QStringLiteral("0.000000"));
        }
    }

    void a_range_change_reconfigures_the_card() {
        start_scope();
        dqsim::set_signal(0, 4, dqsim::dc(7.0));
        choose_channels({{4, kPlusMinus10}});
        click("run_button");
        take_rows(5);
        QVERIFY(std::fabs(drawn_values(0).back() - 7.0) <= code_step(kPlusMinus10));

        // The key press changes the range as a user would while the scope runs, so the window
        // itself has to pass it on to the card.
        QTest::keyClick(range_combo(4), Qt::Key_Home);  // the first item: 0..5V
        // Starts from a value other than the expected code 0, so a call that left it unset could
        // not pass.
        unsigned char code = 99;
        QCOMPARE(DQ76180B_AD_config_read(0, 4, &code), 0);
        QCOMPARE(int(code), int(k0To5));
        QCOMPARE(window_->traces().name(0), QStringLiteral("ch4 0..5V"));
        take_rows(5);
        // 7 V is held at the highest code, 65535, which in 0..5V is 65535 * 5 / 65536 = 4.99992 V.
        // The clipped code is known exactly, so no tolerance is needed.
        QCOMPARE(drawn_values(0).back(), 65535 * 5.0 / 65536);  // 7 V is above the new range
    }

    // Each way of sampling reads through a different driver command, so each row names the command
    // to make fail and the message that belongs to it.
    void a_failing_read_shows_a_status_message_and_acquisition_goes_on_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<unsigned long>("command");
        QTest::addColumn<QString>("message");
        QTest::newRow("single conversions") << -1 << dq76180b::cmd::kWordRead
                                            << "Reading ch0 failed: driver request failed (-1)";
        QTest::newRow("continuous sampling") << 3 << dq76180b::cmd::kSamplingResults
                                             << "Reading the sampling results failed: driver request failed (-1)";
    }
    void a_failing_read_shows_a_status_message_and_acquisition_goes_on() {
        QFETCH(int, mode);
        QFETCH(unsigned long, command);
        QFETCH(QString, message);
        start_scope();
        choose_channels({{0, kPlusMinus10}, {1, kPlusMinus10}});
        choose_method(mode);
        click("run_button");
        take_rows(4);
        dqsim::Failure failure;
        failure.command = command;
        // Two requests fail and later ones work again. Each failure costs one whole row, even with
        // two channels ticked, since the status counts 2 rows lost.
        failure.times = 2;
        dqsim::inject(failure);
        take_rows(10);
        QVERIFY2(status().startsWith(message), qPrintable(status()));
        QVERIFY2(status().contains("acquisition goes on (rows lost so far: 2)"), qPrintable(status()));
        QVERIFY(window_->acquisition().running());
        // 4 rows before the failures and 10 after, less the 2 lost, leave 12. The drawn trace has
        // as many points, so nothing is filled in for the lost rows.
        QCOMPARE(window_->buffer().size(), size_t(4 + 10 - 2));
        QCOMPARE(drawn_values(0).size(), size_t(12));
    }

    void the_cursor_reads_every_trace_under_the_mouse() {
        start_scope();
        dqsim::set_signal(0, 0, dqsim::dc(1.5));
        dqsim::set_signal(0, 7, dqsim::dc(-2.25));
        choose_channels({{0, kPlusMinus10}, {7, kPlusMinus5}});
        click("run_button");
        take_rows(200);
        auto *view = widget<QChartView>("chart_view");
        QChart *chart = view->chart();
        // Half-way along the plot: 1 s into the 2 s taken so far, of a 10 s window.
        const QPointF at = chart->mapToPosition(QPointF(1.0, 0.0));
        // The point goes from chart to scene to view coordinates. The move is sent to the
        // viewport, because that is the widget in a graphics view which receives mouse events.
        QTest::mouseMove(view->viewport(), view->mapFromScene(chart->mapToScene(at)));
        const QString text = widget<QLabel>("cursor_label")->text();
        const QRegularExpressionMatch read =
            QRegularExpression("^t = (\\S+) s    ch0 (\\S+) V    ch7 (\\S+) V$").match(text);
        QVERIFY2(read.hasMatch(), qPrintable(text));
        // The time one pixel covers in the 10 s window. The mouse stands on whole pixels, so the
        // time read can be off by that much.
        const double pixel = 10.0 / chart->plotArea().width();
        QVERIFY2(std::fabs(read.captured(1).toDouble() - 1.0) <= pixel, qPrintable(text));
        QVERIFY2(std::fabs(read.captured(2).toDouble() - 1.5) <= code_step(kPlusMinus10), qPrintable(text));
        QVERIFY2(std::fabs(read.captured(3).toDouble() - -2.25) <= code_step(kPlusMinus5), qPrintable(text));

        // The event is sent to the view directly, which does not depend on where a real pointer
        // is.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(view, &leave);
        QCOMPARE(widget<QLabel>("cursor_label")->text(), QStringLiteral("Point at the chart to read the traces."));
    }

    void the_chart_is_saved_as_a_picture() {
        start_scope();
        choose_channels({{0, kPlusMinus10}, {1, kPlusMinus10}, {2, kPlusMinus10}});  // the card's moving signals
        click("run_button");
        take_rows(500);
        const QString path = QStringLiteral(DQ76180B_SCREENSHOT_DIR "/scope_chart.png");
        QFile::remove(path);
        QVERIFY(window_->save_chart(path));
        // Loads the saved file again, which shows that it is a readable picture and not merely
        // present.
        const QImage picture(path);
        // The picture's size is in device pixels and the widget's in logical ones. Dividing by the
        // ratio makes them comparable on a scaled display.
        QCOMPARE(picture.size() / picture.devicePixelRatio(), widget<QChartView>("chart_view")->size());
        QVERIFY(status().contains(path));
        qInfo("scope chart picture: %s", qPrintable(path));
    }

    // Leaves out start_scope, so window_ stays empty and the library is started by run_scope
    // itself. The card has no device node, which makes that start fail.
    void a_failed_start_says_why_and_ends_with_status_1() {
        dqsim::Setup no_node;
        no_node.device_node = false;
        dqsim::reset(no_node);
        QString box_text;
        QTimer answer;
        // run_scope does not return while its message box is open, so the answer has to come from
        // a timer that the box's own event loop serves. Every 10 ms it looks for a visible message
        // box; if there is none yet, the next tick tries again. The text is copied before the
        // click, because the box may be gone after it.
        connect(&answer, &QTimer::timeout, [&box_text] {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(widget); box != nullptr && box->isVisible()) {
                    box_text = box->text();
                    box->button(QMessageBox::Ok)->click();
                }
        });
        answer.start(10);
        QCOMPARE(scope::run_scope(), 1);
        // Only the beginning and the end are compared; the system's own error text stands between
        // them.
        QVERIFY2(box_text.startsWith("The library could not start: cannot open /dev/DQ76180B: "), qPrintable(box_text));
        QVERIFY2(box_text.endsWith("on the card simulator: dq76180b-sim dq76180b-scope"), qPrintable(box_text));
    }
};

QTEST_MAIN(ScopeWindowTest)
#include "window_test.moc"
