// SPDX-License-Identifier: MIT
// Loading, refusing, converting with and writing calibration tables.
#include "DQ76180B_calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Has to equal base_address in kHead, because a table made for another address is refused.
constexpr unsigned kBase = 0xe000;
// Range codes as the library numbers them: 0 is 0..5V and 3 is +-10V. The polynomial test below
// uses 2 for 0..10V.
constexpr unsigned char kBipolar10 = 3, kUnipolar5 = 0;

const std::string kHead = "format = 1\ncard = 0\nbase_address = 0xe000\n";
const std::string kEntry =
    "[[entry]]\nchannel = 3\nrange = \"+-10V\"\ncoefficients = [0.02, 1.01]\n"
    "date = 2027-01-03\ndue = 2028-01-03\nreference = \"calibrator SN 1234\"\nby = \"jdoe\"\n";
// Two pairs of volts and unit value that fix a straight line: 1.6 V span 10 bar, which is 6.25 bar
// per volt from 0.4 V up.
const std::string kUnit = "[[unit]]\nchannel = 3\nname = \"bar\"\npoints = [[0.4, 0.0], [2.0, 10.0]]\n";

// A file that cannot be opened gives an empty string and no error, so a match with a non-empty
// text also proves that the file is there.
std::string read_text(const fs::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test a directory of its own and room for one table and one message; load() reuses
// both and TearDown() releases the table.
class Tables : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/dq76180b-cal.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // After a refused load table_ is null, so the free call has to accept a null pointer.
        DQ76180B_cal_free(table_);
        fs::remove_all(dir_);
    }
    // Replaces a file of the same name and creates the directories in a name such as
    // "locked/card0.toml". The stream is a temporary that closes at the end of its statement, so
    // the text is complete before a caller opens the path.
    fs::path write(const std::string &name, const std::string &text) {
        const fs::path path = dir_ / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        return path;
    }
    // Drops the previous table and message first, so that a table or reason found afterwards comes
    // from this call alone. The default card and base address are those of kHead.
    int load(const fs::path &path, unsigned char card = 0, unsigned base = kBase) {
        DQ76180B_cal_free(table_);
        table_ = nullptr;
        why_[0] = 0;
        return DQ76180B_cal_load_file(path.c_str(), card, base, &table_, why_, sizeof why_);
    }

    fs::path dir_;
    DQ76180B_Calibration *table_ = nullptr;
    // Kept as an array member so that sizeof why_ gives the library the real size of the buffer,
    // not that of a pointer.
    char why_[512] = {};
};

TEST_F(Tables, LoadsEntriesAndUnitsAndConvertsBothWays) {
    ASSERT_EQ(load(write("card0.toml", kHead + kEntry + kUnit)), 0) << why_;
    EXPECT_EQ(std::string(DQ76180B_cal_path(table_)), (dir_ / "card0.toml").string());
    EXPECT_TRUE(DQ76180B_cal_applies(table_, 3, kBipolar10));
    EXPECT_FALSE(DQ76180B_cal_applies(table_, 3, kUnipolar5));
    EXPECT_FALSE(DQ76180B_cal_applies(table_, 2, kBipolar10));
    // A null table stands for a card without calibration: it applies to nothing, and the
    // conversions below then use the nominal voltages.
    EXPECT_FALSE(DQ76180B_cal_applies(nullptr, 3, kBipolar10));

    DQ76180B_CalEntry entry{};
    ASSERT_EQ(DQ76180B_cal_entry(table_, 3, kBipolar10, &entry), 0);
    // The order is the highest power in the polynomial, so the two coefficients, offset and gain,
    // give 1.
    EXPECT_EQ(entry.order, 1);
    EXPECT_DOUBLE_EQ(entry.coefficients[0], 0.02);
    EXPECT_DOUBLE_EQ(entry.coefficients[1], 1.01);
    EXPECT_STREQ(entry.date, "2027-01-03");
    EXPECT_STREQ(entry.due, "2028-01-03");
    EXPECT_STREQ(entry.reference, "calibrator SN 1234");
    EXPECT_STREQ(entry.by, "jdoe");
    EXPECT_EQ(DQ76180B_cal_entry(table_, 4, kBipolar10, &entry), -1);

    // 0x4000 is +5 V nominal in +-10 V, 0x8000 the lowest level -10 V.
    EXPECT_DOUBLE_EQ(DQ76180B_cal_code_to_volts(table_, 3, kBipolar10, 0x4000), 0.02 + 1.01 * 5.0);
    // Codes of a bipolar range are signed 16-bit numbers: 0x8000 is -32768, which is -10 V nominal
    // and 0.02 - 10.1 = -10.08 V corrected.
    EXPECT_DOUBLE_EQ(DQ76180B_cal_code_to_volts(table_, 3, kBipolar10, 0x8000), 0.02 - 1.01 * 10.0);
    // The table has no entry for channel 2, so the nominal 5 V comes back uncorrected.
    EXPECT_DOUBLE_EQ(DQ76180B_cal_code_to_volts(table_, 2, kBipolar10, 0x4000), 5.0);
    // Codes of a unipolar range are unsigned: 0x8000 is 32768 / 65536 of 5 V.
    EXPECT_DOUBLE_EQ(DQ76180B_cal_code_to_volts(nullptr, 3, kUnipolar5, 0x8000), 2.5);
    // The returned voltage has no room for an error, so an unknown range code gives 0.0. The
    // opposite conversion refuses the same code with -1.
    EXPECT_EQ(DQ76180B_cal_code_to_volts(table_, 3, 255, 0x4000), 0.0);

    // Every code maps back to itself, with and without a table.
    for (const DQ76180B_Calibration *table : {static_cast<const DQ76180B_Calibration *>(table_),
                                              static_cast<const DQ76180B_Calibration *>(nullptr)})
        for (unsigned char range = 0; range < 4; ++range)
            for (unsigned code = 0; code < 65536; code += 251) {
                // Steps of 251 try 262 codes per range, from 0 to 65511, with varying low bits.
                // Only range 3 has an entry for channel 3, so the other ranges convert nominally
                // even with the table.
                const double volts = DQ76180B_cal_code_to_volts(table, 3, range, static_cast<unsigned short>(code));
                unsigned short back = 0;
                ASSERT_EQ(DQ76180B_cal_volts_to_code(table, 3, range, volts, &back), 0) << volts;
                EXPECT_EQ(back, code) << "range " << int(range) << " volts " << volts;
            }
    unsigned short code = 0;
    ASSERT_EQ(DQ76180B_cal_volts_to_code(table_, 3, kBipolar10, 5.0, &code), 0);
    // The nearest code is chosen, so the error is at most half a step. One step is 20 V * 1.01 /
    // 65536, about 0.31 mV; the 1e-12 allows for floating-point rounding.
    EXPECT_NEAR(DQ76180B_cal_code_to_volts(table_, 3, kBipolar10, code), 5.0, 20.2 / 65536 / 2 + 1e-12);
    // The calibrated range is 10.12 V at the top, -10.08 V at the bottom.
    EXPECT_EQ(DQ76180B_cal_volts_to_code(table_, 3, kBipolar10, 10.1, &code), 0);
    EXPECT_EQ(DQ76180B_cal_volts_to_code(table_, 3, kBipolar10, 10.2, &code), -1);
    // The limits follow the correction and are not symmetric: +10.1 V fits below 10.12 V, but
    // -10.1 V lies under -10.08 V.
    EXPECT_EQ(DQ76180B_cal_volts_to_code(table_, 3, kBipolar10, -10.1, &code), -1);
    // A step here is about 0.076 mV, so -1 mV is some 13 steps below the range and must not be
    // rounded up to code 0.
    EXPECT_EQ(DQ76180B_cal_volts_to_code(nullptr, 3, kUnipolar5, -0.001, &code), -1);
    // NAN compares false with both limits, so a check written only as "below low or above high"
    // would let it through.
    EXPECT_EQ(DQ76180B_cal_volts_to_code(nullptr, 3, kUnipolar5, NAN, &code), -1);
    EXPECT_EQ(DQ76180B_cal_volts_to_code(nullptr, 3, 255, 0.0, &code), -1);

    double value = 0;
    const char *unit = nullptr;
    // Returns 1 when the channel has a unit: (1.2 - 0.4) * 6.25 = 5 bar. Without a unit, or
    // without a table, the result is 0, which is not an error.
    ASSERT_EQ(DQ76180B_cal_to_unit(table_, 3, 1.2, &value, &unit), 1);
    EXPECT_DOUBLE_EQ(value, 5.0);
    EXPECT_STREQ(unit, "bar");
    EXPECT_EQ(DQ76180B_cal_to_unit(table_, 2, 1.2, &value, &unit), 0);
    EXPECT_EQ(DQ76180B_cal_to_unit(nullptr, 3, 1.2, &value, &unit), 0);

    // Due from 00:00 UTC of 2028-01-03 (1830470400).
    EXPECT_EQ(DQ76180B_cal_is_due(table_, 3, kBipolar10, 1830470399), 0);
    // The due date itself already counts as due; one second earlier does not. A channel without an
    // entry answers -1, so the result must not be used as a plain boolean.
    EXPECT_EQ(DQ76180B_cal_is_due(table_, 3, kBipolar10, 1830470400), 1);
    EXPECT_EQ(DQ76180B_cal_is_due(table_, 2, kBipolar10, 1830470400), -1);
}

TEST_F(Tables, HigherOrderEntriesCorrectWithTheirPolynomial) {
    // date and due are the same day, which is accepted; only a due date before the date is
    // refused.
    const std::string entry = "[[entry]]\nchannel = 0\nrange = \"0..10V\"\ncoefficients = [0.01, 1.0, 0.001]\n"
                              "date = 2027-01-03\ndue = 2027-01-03\n";
    ASSERT_EQ(load(write("card0.toml", kHead + entry)), 0) << why_;
    // 0x8000 is 5 V nominal in 0..10 V.
    EXPECT_DOUBLE_EQ(DQ76180B_cal_code_to_volts(table_, 0, 2, 0x8000), 0.01 + 5.0 + 0.001 * 25.0);
    unsigned short code = 0;
    // The way back has to solve 0.01 + x + 0.001 * x * x = 5.035 for the nominal voltage x = 5,
    // which is code 0x8000 again. Dividing by the gain alone would give 5.025 V and another code.
    ASSERT_EQ(DQ76180B_cal_volts_to_code(table_, 0, 2, 0.01 + 5.0 + 0.025, &code), 0);
    EXPECT_EQ(code, 0x8000);
}

// Each file is refused whole, with its line and the reason.
TEST_F(Tables, RefusesAFaultyTableWholeWithFileLineAndReason) {
    const std::string entry_head = "[[entry]]\nchannel = 3\nrange = \"+-10V\"\n";
    const std::string dates = "date = 2027-01-03\ndue = 2028-01-03\n";
    // A wrong value is reported at its own line, while a fault of the entry as a whole, such as a
    // missing date or a correction that does not rise, is reported at its [[entry]] line. The
    // curve that turns has the slope 1 + 0.2 * x, which is 0 at x = -5 V, inside +-10 V.
    const struct {
        const char *name;
        std::string text;
        std::string why;  // after "FILE:"
    } cases[] = {
        {"another card", "format = 1\ncard = 1\nbase_address = 0xe000\n" + kEntry, "2: the table is for card 1, not card 0"},
        {"another base address", "format = 1\ncard = 0\nbase_address = 0xd000\n" + kEntry,
         "3: the table is for the card at base address 0xd000, not 0xe000"},
        {"a later format", "format = 2\ncard = 0\nbase_address = 0xe000\n",
         "1: format 2 is not known: this library reads format 1"},
        {"no format", "card = 0\nbase_address = 0xe000\n", "1: the table names no format (format = 1)"},
        {"cut in a line", kHead + kEntry.substr(0, 60), "7: "},
        {"cut at a line's end", kHead + entry_head + "coefficients = [0.02, 1.01]\n", "4: an [[entry]] lacks date, due"},
        {"a text for a number", kHead + entry_head + "coefficients = [0.02, \"1.01\"]\n" + dates,
         "7: coefficients[1] must be a finite number"},
        {"a text for a channel", kHead + "[[entry]]\nchannel = \"three\"\n", "5: channel must be an integer from 0 to 23"},
        {"not a number", kHead + entry_head + "coefficients = [nan, 1.0]\n" + dates,
         "7: coefficients[0] must be a finite number"},
        {"an unknown key", kHead + kEntry + "gain = 1.0\n", "12: unknown key entry.gain"},
        {"an unknown key at the top", "formats = 1\n" + kHead, "1: unknown key formats"},
        {"a range the card lacks", kHead + "[[entry]]\nchannel = 3\nrange = \"+-20V\"\n",
         "6: range must be one of the card's: 0..5V, +-5V, 0..10V, +-10V"},
        {"channel 24", kHead + "[[entry]]\nchannel = 24\n", "5: channel must be an integer from 0 to 23"},
        {"due before date", kHead + entry_head + "coefficients = [0.0, 1.0]\ndate = 2027-01-03\ndue = 2026-01-03\n",
         "4: due 2026-01-03 is before date 2027-01-03"},
        {"a quoted date", kHead + entry_head + "coefficients = [0.0, 1.0]\ndate = \"2027-01-03\"\n",
         "8: date must be a date: YYYY-MM-DD, unquoted"},
        {"a second entry", kHead + kEntry + kEntry, "12: a second entry for channel 3 in range +-10V (the first is at line 4)"},
        {"a gain of 0", kHead + entry_head + "coefficients = [0.0, 0.0]\n" + dates,
         "4: the correction does not rise across the range: a gain above 0 is needed"},
        {"a curve that turns", kHead + entry_head + "coefficients = [0.0, 1.0, 0.1]\n" + dates,
         "4: the correction does not rise across the range: a gain above 0 is needed"},
        {"one coefficient", kHead + entry_head + "coefficients = [0.0]\n" + dates,
         "7: coefficients must be 2 to 4 numbers: [offset, gain, ...]"},
        {"a long reference", kHead + kEntry + "[[entry]]\nchannel = 1\nrange = \"+-5V\"\ncoefficients = [0.0, 1.0]\n" +
                                 dates + "reference = \"" + std::string(64, 'x') + "\"\n",
         "18: reference must be a text of at most 63 bytes"},
        {"a unit with one volts", kHead + "[[unit]]\nchannel = 3\nname = \"bar\"\npoints = [[1.0, 0.0], [1.0, 10.0]]\n",
         "7: the two points of a unit need different volts"},
        {"a unit without a name", kHead + "[[unit]]\nchannel = 3\npoints = [[0.4, 0.0], [2.0, 10.0]]\n",
         "4: a [[unit]] needs channel, name and points"},
        {"entry as a table", kHead + "[entry]\nchannel = 3\n", "4: entry must be an array of tables: [[entry]]"},
    };
    for (const auto &fault : cases) {
        const fs::path path = write("card0.toml", fault.text);
        // EXPECT and not ASSERT, so that one wrong message does not hide the results of the cases
        // after it.
        EXPECT_EQ(load(path), -1) << fault.name;
        EXPECT_EQ(table_, nullptr) << fault.name;
        const std::string expected = path.string() + ":" + fault.why;
        EXPECT_EQ(std::string(why_).substr(0, expected.size()), expected) << fault.name << ": " << why_;
    }
    EXPECT_EQ(load(dir_ / "none.toml"), -1);
    EXPECT_NE(std::string(why_).find("none.toml: cannot read: No such file"), std::string::npos) << why_;
    // The directory itself is given as the table: it exists, so the reason differs from that for a
    // missing file.
    EXPECT_EQ(load(dir_), -1);
    EXPECT_NE(std::string(why_).find("not a regular file"), std::string::npos) << why_;
}

TEST_F(Tables, FindsTheUsersTableFirstAndSaysWhenThereIsNone) {
    // Points the search for the user's table at the test directory, so that tables of the person
    // running the tests play no part.
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    char path[512];
    ASSERT_EQ(DQ76180B_cal_user_path(5, path, sizeof path), 0);
    EXPECT_EQ(std::string(path), (dir_ / "dq76180b/calibration/card5.toml").string());
    // Ten bytes cannot hold the path; the call fails instead of handing out a shortened one.
    EXPECT_EQ(DQ76180B_cal_user_path(5, path, 10), -1);

    // Card 15 has no table here nor, on a test machine, in /etc.
    EXPECT_EQ(DQ76180B_cal_find(15, kBase, &table_, why_, sizeof why_), 1);
    // DQ76180B_cal_find has three results: 1 when there is no table, 0 when one was loaded and -1
    // when one was found but refused.
    EXPECT_EQ(table_, nullptr);

    write("dq76180b/calibration/card15.toml", "format = 1\ncard = 15\nbase_address = 0xe000\n" + kEntry);
    ASSERT_EQ(DQ76180B_cal_find(15, kBase, &table_, why_, sizeof why_), 0) << why_;
    EXPECT_TRUE(DQ76180B_cal_applies(table_, 3, kBipolar10));
    // DQ76180B_cal_find is called here without load(), so the old table has to be freed by hand
    // before the pointer is used again. Setting it to null lets the check below show that a
    // refusal leaves no table.
    DQ76180B_cal_free(table_);
    table_ = nullptr;
    // A refused table of the user's is not passed over for another.
    EXPECT_EQ(DQ76180B_cal_find(15, 0xd000, &table_, why_, sizeof why_), -1);
    EXPECT_EQ(table_, nullptr);
    EXPECT_NE(std::string(why_).find("card15.toml:3: the table is for the card at base address 0xe000"),
              std::string::npos)
        << why_;

    // Without XDG_CONFIG_HOME the path falls back to .config below HOME.
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", dir_.c_str(), 1);
    ASSERT_EQ(DQ76180B_cal_user_path(2, path, sizeof path), 0);
    EXPECT_EQ(std::string(path), (dir_ / ".config/dq76180b/calibration/card2.toml").string());
}

// Builds an update that the writer accepts; the tests then spoil single fields of it. The offset
// and gain make an entry of order 1, and the remaining fields start as zero.
DQ76180B_CalUpdate update(unsigned char channel, unsigned char range, double offset, double gain) {
    DQ76180B_CalUpdate item{};
    item.channel = channel;
    item.range = range;
    item.entry.order = 1;
    item.entry.coefficients[0] = offset;
    item.entry.coefficients[1] = gain;
    std::snprintf(item.entry.date, sizeof item.entry.date, "2027-01-03");
    std::snprintf(item.entry.due, sizeof item.entry.due, "2028-01-03");
    // The quotes and the backslash have to be escaped in the TOML text and must come back
    // unchanged when the table is loaded.
    std::snprintf(item.entry.reference, sizeof item.entry.reference, "a \"quoted\" \\ reference");
    std::snprintf(item.entry.by, sizeof item.entry.by, "jdoe");
    return item;
}

TEST_F(Tables, WritesEntriesIntoATableKeepingTheRest) {
    // Into directories that do not exist yet.
    const fs::path path = dir_ / "new/calibration/card0.toml";
    const DQ76180B_CalUpdate first[] = {update(0, kBipolar10, 0.02, 1.01), update(3, kUnipolar5, -0.001, 0.999)};
    ASSERT_EQ(DQ76180B_cal_write(path.c_str(), 0, kBase, first, 2, why_, sizeof why_), 0) << why_;
    // Reading the file back through the loader shows that the writer's output passes the loader's
    // own checks.
    ASSERT_EQ(load(path), 0) << why_ << "\n" << read_text(path);
    EXPECT_DOUBLE_EQ(DQ76180B_cal_code_to_volts(table_, 0, kBipolar10, 0x4000), 0.02 + 1.01 * 5.0);
    EXPECT_DOUBLE_EQ(DQ76180B_cal_code_to_volts(table_, 3, kUnipolar5, 0x8000), -0.001 + 0.999 * 2.5);
    DQ76180B_CalEntry entry{};
    ASSERT_EQ(DQ76180B_cal_entry(table_, 0, kBipolar10, &entry), 0);
    EXPECT_STREQ(entry.reference, "a \"quoted\" \\ reference");

    // A unit added by hand stays; an entry of the same channel and range is replaced.
    std::ofstream(path, std::ios::app) << kUnit;
    const DQ76180B_CalUpdate second[] = {update(0, kBipolar10, 0.03, 1.02)};
    ASSERT_EQ(DQ76180B_cal_write(path.c_str(), 0, kBase, second, 1, why_, sizeof why_), 0) << why_;
    ASSERT_EQ(load(path), 0) << why_;
    EXPECT_DOUBLE_EQ(DQ76180B_cal_code_to_volts(table_, 0, kBipolar10, 0x4000), 0.03 + 1.02 * 5.0);
    // The second write names channel 0 only, so this entry of the first write has to survive it.
    EXPECT_TRUE(DQ76180B_cal_applies(table_, 3, kUnipolar5));
    const char *unit = nullptr;
    // A null value pointer is allowed when only the unit's name is wanted.
    EXPECT_EQ(DQ76180B_cal_to_unit(table_, 3, 1.0, nullptr, &unit), 1);
    // Nothing but the table is left in its directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(Tables, WritesNothingWhenTheTableOrAnEntryIsRefused) {
    // A valid table, but for card 1. The writer checks an existing file before merging into it,
    // and so must not turn another card's table into one for card 0.
    const std::string foreign = "format = 1\ncard = 1\nbase_address = 0xe000\n" + kEntry;
    const fs::path path = write("card0.toml", foreign);
    const DQ76180B_CalUpdate good = update(0, kBipolar10, 0.02, 1.01);
    EXPECT_EQ(DQ76180B_cal_write(path.c_str(), 0, kBase, &good, 1, why_, sizeof why_), -1);
    EXPECT_NE(std::string(why_).find(":2: the table is for card 1, not card 0"), std::string::npos) << why_;
    EXPECT_EQ(read_text(path), foreign);

    const fs::path fresh = dir_ / "fresh.toml";
    // Copies of a valid update, each spoiled in one field below. Index 0 stays valid, and the loop
    // starts at 1 so that each fault lines up with its reason.
    DQ76180B_CalUpdate bad[] = {good, good, good, good, good};
    bad[1].channel = 24;
    bad[2].range = 255;
    bad[3].entry.coefficients[1] = -1.0;
    std::snprintf(bad[4].entry.due, sizeof bad[4].entry.due, "2026-12-31");
    const char *reasons[] = {"", "channel 24 is not a channel 0..23", "range code 255 is not a range 0..3",
                             "a gain above 0 is needed", "due 2026-12-31 is before date 2027-01-03"};
    for (std::size_t i = 1; i < 5; ++i) {
        // The valid update comes first: a writer that stored entries one at a time would leave a
        // file behind before it met the faulty one.
        const DQ76180B_CalUpdate pair[] = {good, bad[i]};
        EXPECT_EQ(DQ76180B_cal_write(fresh.c_str(), 0, kBase, pair, 2, why_, sizeof why_), -1) << i;
        EXPECT_NE(std::string(why_).find(reasons[i]), std::string::npos) << why_;
        EXPECT_FALSE(fs::exists(fresh)) << i;
    }

    // A directory it cannot write to keeps the old table (root writes anywhere).
    if (geteuid() != 0) {
        const fs::path kept = write("locked/card0.toml", kHead + kEntry);
        // Takes write permission from the directory and not from the file. Overwriting the file in
        // place would still work, so the expected failure depends on the writer creating its new
        // file in that directory.
        chmod(kept.parent_path().c_str(), 0555);
        EXPECT_EQ(DQ76180B_cal_write(kept.c_str(), 0, kBase, &good, 1, why_, sizeof why_), -1);
        // Restored before the comparison, because TearDown() could not delete the file from a
        // read-only directory.
        chmod(kept.parent_path().c_str(), 0755);
        EXPECT_EQ(read_text(kept), kHead + kEntry);
    }
}

}  // namespace
