// SPDX-License-Identifier: MIT
// `cal run`, `cal show`, `cal check` and the calibrated readings of `ad read`
// and `ad stream` on a simulated card whose inputs have a gain and offset error.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <vector>
#include <iostream>
#include <sstream>
#include <streambuf>

#include "DQ76180B.h"
#include "DQ76180B_calibration.h"
#include "tool_test_support.h"

using dqtool::run_tool;

namespace {

namespace fs = std::filesystem;

// Calibrates a simulated card through the in-process tool and checks the resulting table by
// reading known levels back. The fixture points the configuration directory at a temporary one,
// set_error and set_level decide what the simulated channels convert, and calibrate runs the tool
// while CalibratorInput moves the level from point to point. The tests then read through the tool,
// in one case through the C API as well, or edit the table file by hand to reach further states.
// The simulator keeps the error and the level between runs, so both have to be set before the run
// that is to see them.
constexpr double kGain = 1.01, kOffset = 0.020;
// The channels that get the error, the level and the calibration. Channel 12, which some tests
// read for contrast, is left out on purpose and has no entry in the table.
constexpr unsigned kChannels[] = {0, 3};

// `name` is what the tool's --range takes and `code` is what the C API's conversion takes for the
// same range, so the two must agree in each row of kRanges.
struct Range {
    const char *name;
    unsigned char code;
    double low, high;
};
// The order matters: the tests below pick +-10V as kRanges[3]. A new row also changes the number
// of entries expected of `cal show`.
constexpr Range kRanges[] = {
    {"0..5V", 0, 0.0, 5.0}, {"+-5V", 1, -5.0, 5.0}, {"0..10V", 2, 0.0, 10.0}, {"+-10V", 3, -10.0, 10.0}};

std::string read_text(const fs::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A failed ASSERT_EQ leaves this helper only, not the test that called it, and it compiles here
// because the function returns void.
void set_level(double volts) {
    for (unsigned channel : kChannels) ASSERT_EQ(dq76180b_sim_set_dc(0, channel, volts), 0);
}

// Standard input of the in-process tool: each line it reads first puts the
// next level on the channels (the calibrator applying the next reference),
// then gives "\n"; after the last level, the end.
class CalibratorInput : public std::streambuf {
public:
    // Takes over std::cin for as long as the object lives. Installing a buffer also clears the
    // stream's state bits, so an end of input met by an earlier run does not carry over into this
    // one.
    explicit CalibratorInput(std::vector<double> levels) : levels_(std::move(levels)), old_(std::cin.rdbuf(this)) {}
    // The old buffer has to go back here, or std::cin would keep a pointer to a destroyed object.
    ~CalibratorInput() override { std::cin.rdbuf(old_); }

protected:
    // The stream calls this when its get area is used up. The area holds a single character, so
    // the next level is not applied before the tool has taken the current newline and asks for
    // more. With {-9, 9} the first read applies -9 V, the second 9 V, and the third finds the end.
    int_type underflow() override {
        if (next_ == levels_.size()) return traits_type::eof();
        set_level(levels_[next_++]);
        setg(&line_, &line_, &line_ + 1);
        return traits_type::to_int_type(line_);
    }

private:
    std::vector<double> levels_;
    size_t next_ = 0;
    std::streambuf *old_;
    char line_ = '\n';
};

class Cal : public dqtool::ToolTest {
protected:
    // Gives each test a configuration directory of its own, so that the tool neither finds nor
    // overwrites a table of the user who runs the tests. Setting the variable is enough because
    // the tool runs in this process.
    void SetUp() override {
        dqtool::ToolTest::SetUp();
        // A writable array, since mkdtemp replaces the XXXXXX in place.
        char pattern[] = "/tmp/dq76180b-cal-tool.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        // The path the tool uses for card 0. No file is there until a calibration or the test
        // itself writes one.
        table_ = dir_ / "dq76180b/calibration/card0.toml";
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(dir_);
    }
    // The simulator then converts kOffset + kGain x level: 5 V reads as 0.020 + 1.01 x 5 = 5.07 V
    // unless it is corrected.
    static void set_error(double noise) {
        for (unsigned channel : kChannels) ASSERT_EQ(dq76180b_sim_set_ad_error(0, channel, kGain, kOffset, noise), 0);
    }
    // `cal run` of channels 0 and 3, the calibrator applying each point when asked.
    dqtool::ToolRun calibrate(const Range &range, double low, double high, const std::vector<std::string> &more = {}) {
        // Has to outlive run_tool, as it answers the two waits of --wait: the first line applies
        // `low`, the second `high`. Any question after those two meets the end of input, which is
        // why a run that is to write its table passes --yes.
        CalibratorInput input({low, high});
        std::vector<std::string> args{"cal", "run", "--channels", "0,3", "--range", range.name, "--points",
                                      text(low) + "," + text(high), "--values", text(low) + "," + text(high),
                                      "--wait", "--samples", "400", "--reference", "simulated calibrator"};
        args.insert(args.end(), more.begin(), more.end());
        return run_tool(args);
    }
    // 17 significant digits carry a double through text unchanged, so the tool is told exactly the
    // level that CalibratorInput applies. The stream's default of 6 digits could round it.
    static std::string text(double volts) {
        std::ostringstream out;
        out.precision(17);
        out << volts;
        return out.str();
    }

    fs::path dir_, table_;
};

// The whole chain: the card is off by 1 % and 20 mV; two points per range
// bring the tool's readings and the C API's within 1 LSB across each range.
TEST_F(Cal, TwoPointsBringEveryRangeWithinOneLsbOfTheTrueLevel) {
    for (const Range &range : kRanges) {
        SCOPED_TRACE(range.name);
        // On 0..5V one LSB is 5 / 65536, about 76 uV; on +-10V it is 20 / 65536, about 305 uV.
        const double span = range.high - range.low, lsb = span / 65536;
        // A little noise while calibrating, as a real input has: the mean of
        // many conversions then lies between codes.
        set_error(lsb);
        // The points lie 5 % inside each end, so that the card's error does not push their
        // readings off the range. On 0..5V they are 0.25 and 4.75 V, which the card reads as
        // 0.2725 and 4.8175 V.
        const dqtool::ToolRun run =
            calibrate(range, range.low + 0.05 * span, range.high - 0.05 * span, {"--yes", "--due", "1y"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("written: " + table_.string()), std::string::npos) << run.out;
        // The correction undoes the card's gain: 4.5 V of reference over 4.545 V of reading is
        // 0.990.
        EXPECT_NE(run.out.find("gain 0.990"), std::string::npos) << run.out;

        // The noise goes off again because the checks below hold single conversions, not means, to
        // 1 LSB.
        set_error(0.0);
        // The C API on the same codes, with the library open in the test (the tool closes it after each run).
        ASSERT_EQ(DQ76180B_initial(), 0);
        unsigned short base = 0;
        // The lookup of the table needs the base address; the library may be closed again before
        // that lookup.
        ASSERT_EQ(DQ76180B_info(0, &base), 0);
        ASSERT_EQ(DQ76180B_close(), 0);
        DQ76180B_Calibration *table = nullptr;
        char why[512] = "";
        ASSERT_EQ(DQ76180B_cal_find(0, base, &table, why, sizeof why), 0) << why;
        // Levels the card reaches across the range: offset + gain x level inside it.
        const double first = std::max(range.low, (range.low - kOffset) / kGain) + lsb;
        // On +-5V the ends are -5.02 / 1.01 = -4.970 V and 4.98 / 1.01 = 4.931 V, each moved in by
        // one LSB. On 0..5V the low end would come out at -0.020 V, so the range's own 0 V is
        // used. The upper end needs no such limit, since a gain above 1 and a positive offset
        // already keep it below the top of the range.
        const double last = (range.high - kOffset) / kGain - lsb;
        for (int step = 0; step <= 8; ++step) {
            const double level = first + (last - first) * step / 8;
            set_level(level);
            const dqtool::ToolRun read = run_tool({"ad", "read", "0,3", "--range", range.name, "--json"});
            ASSERT_EQ(read.status, 0) << read.err;
            const nlohmann::json document = read.json();
            for (const nlohmann::json &channel : document["channels"]) {
                EXPECT_NEAR(channel["volts"].get<double>(), level, lsb) << "channel " << channel["channel"];
                EXPECT_FALSE(channel["calibration"].is_null());
            }
            // Opened and closed within each step, because the next step runs the tool again.
            ASSERT_EQ(DQ76180B_initial(), 0);
            for (unsigned channel : kChannels) {
                unsigned short code = 0;
                // The raw code is read, so the correction comes from `table` alone and is not
                // applied twice.
                ASSERT_EQ(DQ76180B_AD_data_read_no_calibration(0, static_cast<unsigned char>(channel), &code), 0);
                EXPECT_NEAR(DQ76180B_cal_code_to_volts(table, static_cast<unsigned char>(channel), range.code, code),
                            level, lsb)
                    << "channel " << channel;
            }
            ASSERT_EQ(DQ76180B_close(), 0);
        }
        // The table found for this range belongs to the test, and the next range finds a new one.
        DQ76180B_cal_free(table);
    }
    // Every range's entries sit in the one table.
    const dqtool::ToolRun show = run_tool({"cal", "show", "--json"});
    ASSERT_EQ(show.status, 0) << show.err;
    // Four ranges times two channels: each run has to add to the entries of the runs before it,
    // not replace them.
    EXPECT_EQ(show.json()["entries"].size(), 8u);
}

TEST_F(Cal, ReadingsNameTheTableAndReadUncalibratedOnRequest) {
    set_error(0.0);
    ASSERT_EQ(calibrate(kRanges[3], -9, 9, {"--yes"}).status, 0);
    set_level(5.0);
    const nlohmann::json calibrated = run_tool({"ad", "read", "3", "--json"}).json();
    EXPECT_EQ(calibrated["calibration"]["table"], table_.string());
    EXPECT_NEAR(calibrated["channels"][0]["volts"].get<double>(), 5.0, 20.0 / 65536);
    const nlohmann::json nominal = run_tool({"ad", "read", "3", "--uncalibrated", "--json"}).json();
    // The uncorrected reading is 5.07 V. That is 70 mV off, against a tolerance of about 0.3 mV,
    // so a corrected value could not pass here by accident.
    EXPECT_NEAR(nominal["channels"][0]["volts"].get<double>(), kOffset + kGain * 5.0, 20.0 / 65536);
    EXPECT_TRUE(nominal["channels"][0]["calibration"].is_null());

    // The CSV names the table and each entry's date; a channel without one stays nominal.
    const dqtool::ToolRun csv = run_tool({"ad", "stream", "--mode", "0", "--channels", "3,12", "--range", "+-10V",
                                          "--samples", "1", "--interval", "0"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    std::smatch line;
    ASSERT_TRUE(std::regex_search(csv.out, line, std::regex("# calibration: (.*)"))) << csv.out;
    // With position 0, rfind looks at the very start only, so this tests that the line begins with
    // the table's path and channel 3.
    EXPECT_EQ(line[1].str().rfind(table_.string() + ": ch3=", 0), 0u) << line[1];
    EXPECT_EQ(line[1].str().find("ch12="), std::string::npos) << line[1];

    // A unit on channel 3: 1 V is 0 bar, 9 V is 8 bar.
    std::ofstream(table_, std::ios::app) << "[[unit]]\nchannel = 3\nname = \"bar\"\npoints = [[1.0, 0.0], [9.0, 8.0]]\n";
    const nlohmann::json unit = run_tool({"ad", "read", "3", "--json"}).json()["channels"][0];
    EXPECT_EQ(unit["unit"], "bar");
    EXPECT_NEAR(unit["value"].get<double>(), 4.0, 20.0 / 65536);
    const dqtool::ToolRun lines = run_tool({"ad", "stream", "--mode", "single", "--channels", "3", "--samples", "1",
                                            "--json"});
    // The first record is the header with the column names, the second is the one sample.
    EXPECT_EQ(lines.json_lines().at(0)["columns"], nlohmann::json({"ch3", "ch3_bar"}));
    EXPECT_NEAR(lines.json_lines().at(1)["ch3_bar"].get<double>(), 4.0, 20.0 / 65536);

    // A table of another card is refused whole: said once, and the readings are nominal.
    std::ofstream(table_) << "format = 1\ncard = 1\nbase_address = 0xe000\n";
    const dqtool::ToolRun refused = run_tool({"ad", "read", "3", "--json"});
    ASSERT_EQ(refused.status, 0) << refused.err;
    EXPECT_NE(refused.err.find("calibration table refused: " + table_.string() +
                               ":2: the table is for card 1, not card 0; readings are uncalibrated"),
              std::string::npos)
        << refused.err;
    EXPECT_NEAR(refused.json()["channels"][0]["volts"].get<double>(), kOffset + kGain * 5.0, 20.0 / 65536);
    EXPECT_TRUE(refused.json()["calibration"]["table"].is_null());
}

TEST_F(Cal, CheckPassesWithinTheToleranceAndWarnsOncePastDue) {
    set_error(0.0);
    ASSERT_EQ(calibrate(kRanges[3], -9, 9, {"--yes"}).status, 0);
    set_level(2.0);
    const dqtool::ToolRun pass =
        run_tool({"cal", "check", "--channel", "3", "--reference", "2", "--tolerance", "1mV"});
    EXPECT_EQ(pass.status, 0) << pass.out << pass.err;
    EXPECT_NE(pass.out.find(": pass"), std::string::npos) << pass.out;
    // The same level against a reference 10 mV higher: a check that completes but fails ends with
    // status 1.
    const dqtool::ToolRun fail =
        run_tool({"cal", "check", "--channel", "3", "--reference", "2.01", "--tolerance", "1mV"});
    EXPECT_EQ(fail.status, 1);
    EXPECT_NE(fail.out.find(": fail"), std::string::npos) << fail.out;
    // Channel 12 has no entry and no error.
    const dqtool::ToolRun raw = run_tool({"cal", "check", "--channel", "12", "--range", "+-10V", "--reference", "0",
                                          "--tolerance", "1mV"});
    EXPECT_EQ(raw.status, 0) << raw.out;
    EXPECT_NE(raw.out.find("(uncalibrated)"), std::string::npos) << raw.out;

    // A due date in the past is refused as an argument, so an overdue table has to be made by
    // editing. The refused run must also leave the earlier table in place, since it is read next.
    ASSERT_EQ(calibrate(kRanges[3], -9, 9, {"--yes", "--due", "2000-01-01"}).status, 2);
    // A table written long ago.
    const std::string old = std::regex_replace(std::regex_replace(read_text(table_), std::regex("date = .*"),
                                                                  "date = 2001-01-01"),
                                               std::regex("due = .*"), "due = 2002-01-01");
    std::ofstream(table_) << old;
    // Two reads of two channels, so a warning given per read or per channel would appear more than
    // once.
    const dqtool::ToolRun due = run_tool({"ad", "read", "0,3", "--count", "2", "--interval", "0"});
    ASSERT_EQ(due.status, 0) << due.err;
    EXPECT_NE(due.err.find("the calibration of ch0, ch3 is past due"), std::string::npos) << due.err;
    // The first and the last occurrence are at the same place, so there is exactly one.
    EXPECT_EQ(due.err.find("past due"), due.err.rfind("past due")) << due.err;
    EXPECT_NE(run_tool({"cal", "show"}).out.find("(past due)"), std::string::npos);
}

// Each is refused with its reason, and the table stays as it was.
TEST_F(Cal, RefusesBadInputAndLeavesTheTable) {
    set_error(0.0);
    const std::string other_card = "format = 1\ncard = 1\nbase_address = 0xe000\n";
    // The arguments are added to a common `cal run`. Status 2 goes with arguments that are
    // refused, status 1 with a run that fails on the card, its readings or the table already
    // there.
    const struct {
        const char *name;
        // Without --wait the tool does not step the level, so the inputs stay at the 0 V set in
        // the loop. That is how the case of the reference that does not move comes about.
        std::vector<std::string> args;
        std::string table;  // written first ("": none)
        // May be empty. It runs after the card is powered up, so that its fault acts on the card
        // the run uses.
        std::function<void()> before;
        int status;
        std::string message;
    } cases[] = {
        {"a point outside the range", {"--points", "-9,11", "--values", "-9,11"}, "", {}, 2,
         "--points: 11 V is outside +-10V (-10 to 10 V)"},
        {"a reference outside the range", {"--points", "-9,9", "--values", "-9,10.5"}, "", {}, 2,
         "--values: 10.5 V is outside +-10V"},
        {"points too close", {"--points", "1,2", "--values", "1,2"}, "", {}, 2,
         "--points: 1 and 2 V are too close to give a gain: keep them 2 V apart in +-10V"},
        {"a value that is no number", {"--points", "-9,9", "--values", "-9,nine"}, "", {}, 2,
         "--values: 'nine' is not a voltage"},
        {"one value for two points", {"--points", "-9,9", "--values", "-9"}, "", {}, 2,
         "--values: give one reference for each of the 2 points"},
        {"no reference that moves", {"--points", "-9,9", "--values", "-9,9"}, "", {}, 1,
         "channel 0: its readings at the points do not rise with the references"},
        {"a conversion that times out", {"--points", "-9,9", "--values", "-9,9"}, "",
         [] { ASSERT_EQ(dq76180b_sim_hold_data_ready(0, 0, 1), 0); }, 1,
         "channel 0: a conversion failed during calibration: "},
        {"a table of another card", {"--points", "-9,9", "--values", "-9,9", "--wait"}, other_card, {}, 1,
         "card0.toml:2: the table is for card 1, not card 0; no table written"},
        {"a truncated table", {"--points", "-9,9", "--values", "-9,9", "--wait"},
         "format = 1\ncard = 0\nbase_address = 0xe000\n[[entry]]\nchannel = 3\nrange = \"+-10V\"\ncoefficients = [0.0",
         {}, 1, "card0.toml:7: "},
        {"a table with a word for a number", {"--points", "-9,9", "--values", "-9,9", "--wait"},
         "format = 1\ncard = \"zero\"\nbase_address = 0xe000\n", {}, 1,
         "card0.toml:2: card must be an integer from 0 to 15"},
    };
    for (const auto &fault : cases) {
        SCOPED_TRACE(fault.name);
        // The card, its error, its level and the table directory are put back first; the case's
        // own table and fault come after, or this would undo them.
        power_up({0});
        set_error(0.0);
        set_level(0.0);
        fs::remove_all(table_.parent_path());
        if (!fault.table.empty()) {
            fs::create_directories(table_.parent_path());
            std::ofstream(table_) << fault.table;
        }
        if (fault.before) fault.before();
        CalibratorInput input({-9, 9});
        std::vector<std::string> args{"cal", "run", "--channels", "0,3", "--range", "+-10V", "--samples", "4", "--yes"};
        args.insert(args.end(), fault.args.begin(), fault.args.end());
        const dqtool::ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, fault.status) << run.out << run.err;
        EXPECT_NE(run.err.find(fault.message), std::string::npos) << run.err;
        // With no table beforehand none may appear. Otherwise the text must be unchanged, so a
        // refused table is neither repaired nor overwritten.
        if (fault.table.empty())
            EXPECT_FALSE(fs::exists(table_));
        else
            EXPECT_EQ(read_text(table_), fault.table);
    }
}

TEST_F(Cal, WritesOnlyWhenConfirmed) {
    set_error(0.0);
    // No --yes here, and the two points use up both lines of input, so nothing is left to confirm
    // with. The run still ends with status 0.
    const dqtool::ToolRun run = calibrate(kRanges[3], -9, 9);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("not written"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(table_));
    const dqtool::ToolRun none = run_tool({"cal", "show"});
    EXPECT_EQ(none.status, 0);
    EXPECT_NE(none.out.find("card 0: no calibration table"), std::string::npos) << none.out;
}

}  // namespace
