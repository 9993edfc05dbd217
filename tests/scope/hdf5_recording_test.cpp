// SPDX-License-Identifier: MIT
// dq76180b-scope's HDF5 recordings on the simulated card: the tool's layout
// (dataset, fields, attributes), readable while the scope still records, and
// a recording that reaches the file size limit ends whole at its last flush.
#include <hdf5.h>
#include <signal.h>
#include <sys/resource.h>

#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include <string>
#include <vector>

#include "dq76180b/driver.hpp"
#include "scope_fixture.h"

using scopetest::code_step;

namespace {

constexpr unsigned char k0To5 = 0, kPlusMinus10 = 3;

// A file opened as a reader while a writer may still be at it.
class Reader {
public:
    // Opens the file in HDF5's single-writer, multiple-reader mode, so that it can be read while
    // the scope still has it open for writing. If the file or its "samples" dataset cannot be
    // opened, dataset_ stays negative and ok() says so. Automatic error printing is switched off
    // because failures are judged by the handles.
    explicit Reader(const QString &path) {
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        file_ = H5Fopen(path.toUtf8().constData(), H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, H5P_DEFAULT);
        if (file_ >= 0) dataset_ = H5Dopen2(file_, "samples", H5P_DEFAULT);
    }
    // The dataset goes first: HDF5 keeps a file open underneath while objects in it are still
    // open.
    ~Reader() {
        if (dataset_ >= 0) H5Dclose(dataset_);
        if (file_ >= 0) H5Fclose(file_);
    }
    bool ok() const { return dataset_ >= 0; }
    // The refresh drops what this handle has cached about the dataset, so rows the writer has
    // added since it was opened are counted. The dataset must have one dimension, as there is room
    // for one extent only.
    hsize_t rows() const {
        H5Drefresh(dataset_);
        const hid_t space = H5Dget_space(dataset_);
        hsize_t rows = 0;
        H5Sget_simple_extent_dims(space, &rows, nullptr);
        H5Sclose(space);
        return rows;
    }
    // One double field of every row.
    std::vector<double> column(const char *name) const {
        // HDF5 matches the members of compound types by name. A memory type with this one member
        // therefore picks a single field out of each row and converts it to double, which also
        // covers a field stored as an integer.
        const hid_t type = H5Tcreate(H5T_COMPOUND, sizeof(double));
        H5Tinsert(type, name, 0, H5T_NATIVE_DOUBLE);
        // H5S_ALL reads the whole dataset, so the buffer is sized to all rows beforehand.
        std::vector<double> values(rows());
        const herr_t read = H5Dread(dataset_, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
        H5Tclose(type);
        return read < 0 ? std::vector<double>{} : values;
    }
    std::vector<std::string> fields() const {
        const hid_t type = H5Dget_type(dataset_);
        std::vector<std::string> names;
        for (int i = 0; i < H5Tget_nmembers(type); ++i) {
            char *name = H5Tget_member_name(type, static_cast<unsigned>(i));
            names.emplace_back(name);
            // The name was allocated by the HDF5 library and has to be freed by it.
            H5free_memory(name);
        }
        H5Tclose(type);
        return names;
    }
    // A string attribute, scalar or the elements of an array joined by ",".
    std::string text(const char *name) const {
        const hid_t attribute = H5Aopen(dataset_, name, H5P_DEFAULT);
        // The marker keeps a missing attribute apart from one that holds an empty string.
        if (attribute < 0) return "<missing>";
        const hid_t space = H5Aget_space(attribute);
        // A scalar counts as one point, so single strings and arrays take the same path.
        const hssize_t count = H5Sget_simple_extent_npoints(space);
        const hid_t type = H5Tcopy(H5T_C_S1);
        H5Tset_size(type, H5T_VARIABLE);
        H5Tset_cset(type, H5T_CSET_UTF8);
        std::vector<char *> values(static_cast<size_t>(count));
        std::string joined;
        if (H5Aread(attribute, type, values.data()) >= 0) {
            for (char *value : values) joined += (joined.empty() ? "" : ",") + std::string(value);
            // H5Aread allocated the strings. They are given back by means of the same type and
            // space, so this has to happen before those two are closed.
            H5Dvlen_reclaim(type, space, H5P_DEFAULT, values.data());
        }
        H5Tclose(type);
        H5Sclose(space);
        H5Aclose(attribute);
        return joined;
    }
    // Returns -1 for a missing attribute. Integer attributes are converted to double on reading,
    // so format_version compares with 1.0.
    double number(const char *name) const {
        const hid_t attribute = H5Aopen(dataset_, name, H5P_DEFAULT);
        double value = -1;
        if (attribute >= 0) {
            H5Aread(attribute, H5T_NATIVE_DOUBLE, &value);
            H5Aclose(attribute);
        }
        return value;
    }

private:
    // Start out invalid, so that the destructor closes only what the constructor managed to open.
    hid_t file_ = H5I_INVALID_HID, dataset_ = H5I_INVALID_HID;
};

}  // namespace

// Records from the running scope into a temporary folder and reads the file back through Reader,
// both during the recording and after it. The rate is set to 10 rows a second in both tests, which
// makes a flush fall after every tenth recorded row.
class ScopeHdf5Test : public QObject, scopetest::ScopeFixture {
    Q_OBJECT

private slots:
    void cleanup() { stop_scope(); }

    void a_recording_has_the_tools_layout_and_reads_while_it_runs() {
        start_scope();
        dqsim::set_signal(0, 0, dqsim::dc(-7.5));
        dqsim::set_signal(0, 3, dqsim::dc(1.25));
        choose_channels({{0, kPlusMinus10}, {3, k0To5}});
        choose(widget<QComboBox>("rate_combo"), 10.0);
        click("run_button");
        take_rows(3);  // before the recording: not in the file
        QTemporaryDir folder;
        const QString path = folder.filePath("run.h5");
        QVERIFY(window_->start_recording(path));
        // take_rows moves the clock before it reads, so the first recorded row lies one period,
        // 0.1 s, after the present time.
        const double first_row = static_cast<double>(dqsim::now()) * 1e-9 + 0.1;
        // A second of rows is flushed: a reader sees them while the scope goes on.
        take_rows(15);
        {
            // Of the 15 rows taken, the first 10 have been flushed and the other 5 are not visible
            // yet. The braces close this reader before the recording goes on.
            const Reader reader(path);
            QVERIFY(reader.ok());
            QCOMPARE(reader.rows(), hsize_t{10});
        }
        take_rows(5);
        // Stopping writes the rows still waiting, so the file ends with all 15 + 5 = 20.
        window_->stop_recording();
        QVERIFY2(status().contains(QStringLiteral("Recorded 20 rows to %1").arg(path)), qPrintable(status()));

        const Reader reader(path);
        QVERIFY(reader.ok());
        QCOMPARE(reader.rows(), hsize_t{20});
        QCOMPARE(reader.fields(), (std::vector<std::string>{"sample", "monotonic_s", "realtime_s", "ch0", "ch3"}));
        const std::vector<double> times = reader.column("monotonic_s"), ch0 = reader.column("ch0"),
                                  ch3 = reader.column("ch3"), samples = reader.column("sample");
        for (size_t row = 0; row < 20; ++row) {
            QVERIFY(std::fabs(times[row] - (first_row + 0.1 * static_cast<double>(row))) < 1e-3);
            // Samples are numbered from the start of the recording: the three rows taken before it
            // do not shift the count.
            QCOMPARE(samples[row], static_cast<double>(row));
            QVERIFY(std::fabs(ch0[row] - -7.5) <= code_step(kPlusMinus10));
            QVERIFY(std::fabs(ch3[row] - 1.25) <= code_step(k0To5));
        }
        QCOMPARE(reader.number("format_version"), 1.0);
        QCOMPARE(reader.text("command"), std::string("dq76180b-scope"));
        QCOMPARE(reader.text("card_kind"), std::string("simulated"));
        QCOMPARE(reader.number("card"), 0.0);
        QCOMPARE(reader.text("channels"), std::string("ch0,ch3"));
        QCOMPARE(reader.text("ranges"), std::string("+-10V,0..5V"));
        QCOMPARE(reader.text("mode"), std::string("single"));
        QCOMPARE(reader.number("interval_s"), 0.1);
        QCOMPARE(reader.number("raw"), 0.0);
        QCOMPARE(reader.text("calibration"), std::string("none"));
        QCOMPARE(reader.text("calibration_dates"), std::string("none,none"));
        QCOMPARE(reader.text("version").empty(), false);
        QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z$")
                     .match(QString::fromStdString(reader.text("start")))
                     .hasMatch(),
                 reader.text("start").c_str());
    }

    void a_recording_at_the_file_size_limit_ends_whole_and_says_why() {
        start_scope();
        choose_channels({{0, kPlusMinus10}});
        choose(widget<QComboBox>("rate_combo"), 10.0);
        click("run_button");
        QTemporaryDir folder;
        const QString path = folder.filePath("full.h5");
        QVERIFY(window_->start_recording(path));
        take_rows(10);  // a second of rows: flushed
        // No room for the next flush. Each test function runs in a process
        // of its own: the limit stays in it.
        signal(SIGXFSZ, SIG_IGN);
        // Leaves room for a single byte beyond the present size, so the next flush cannot fit.
        // With SIGXFSZ ignored, the write over the limit returns an error instead of killing the
        // process.
        const rlimit limit{static_cast<rlim_t>(QFileInfo(path).size()) + 1, RLIM_INFINITY};
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
        // Passes the next flush, due at row 20, and goes on to row 25. The rows after the tenth
        // never reach the file.
        take_rows(15);
        const QString expected = QStringLiteral("Recording to %1 stopped: cannot write %1: the file size limit (%2 bytes) "
                                                "is reached; it holds the first 10 rows")
                                     .arg(path)
                                     .arg(limit.rlim_cur);
        QVERIFY2(status().contains(expected), qPrintable(status()));
        // The scope ended the recording by itself; nothing here called stop_recording.
        QVERIFY(!widget<QPushButton>("record_button")->isChecked());
        QCOMPARE(widget<QLabel>("recording_label")->text(), QString());
        // The file must still open after the failed write and hold exactly the rows of the last
        // good flush.
        const Reader reader(path);
        QVERIFY(reader.ok());
        QCOMPARE(reader.rows(), hsize_t{10});
    }
};

QTEST_MAIN(ScopeHdf5Test)
#include "hdf5_recording_test.moc"
