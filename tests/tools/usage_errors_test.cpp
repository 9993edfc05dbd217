// SPDX-License-Identifier: MIT
// What the tool refuses and how it fails: usage errors (2) before anything
// reaches the card, card and library failures (1) naming function and code.
#include <cerrno>

#include "errors.h"
#include "tool_test_support.h"

using dqtool::run_tool;

namespace {

// Runs command lines in the test's own process and checks status, messages and, for refused ones,
// that the card saw no request. Card failures are provoked by asking for an absent card or by
// resetting the simulator without a device node. The last test takes the commands and options from
// the tool's own completion and holds them against each command's help, so new subcommands are
// covered without a list here.
struct Case {
    std::vector<std::string> args;
    int status;
    std::string fragment;
};

class UsageErrors : public dqtool::ToolTest {};

TEST_F(UsageErrors, RefusedBeforeAnyRequest) {
    // Each fragment may stand anywhere in standard error, so the wording around it is free to
    // change. Many values lie just past a limit, such as 256 for a byte, 24 for the channels and
    // 65536 for 16 bits. The frequency limit follows from the period: 100 Hz would need 33000000 /
    // 100 = 330000 counts, more than 65535. The entry without arguments passes the program name
    // alone.
    const std::vector<Case> cases = {
        {{"bogus"}, 2, "bogus"},
        {{}, 2, "A subcommand is required"},
        {{"ttl", "set", "1", "256"}, 2, "'256' is out of range; accepted: 0..255"},
        {{"ttl", "set", "1.8", "1"}, 2, "line 0..7"},
        {{"ttl", "set", "0.3", "2"}, 2, "accepted: 0..1"},
        {{"ttl", "set", "2", "1"}, 2, "a port 0 or 1"},
        {{"ttl", "dir", "0", "sideways"}, 2, "accepted: input (0), output (1)"},
        {{"ttl", "debounce", "0.1", "1ms"}, 2, "set per port"},
        {{"ad", "read", "24"}, 2, "channels 0..23"},
        {{"ad", "read", "3-1"}, 2, "must ascend"},
        {{"ad", "read", "3,3"}, 2, "must ascend, each once"},
        {{"ad", "read", "20-30"}, 2, "'20-30' is out of range; accepted: channels 0..23"},
        {{"ttl", "set", "1", "1a"}, 2, "'1a' is not a whole number"},
        {{"ttl", "set", "1", "0b12"}, 2, "'0b12' is not a whole number"},
        {{"ttl", "set", "1", "0x1g"}, 2, "'0x1g' is not a whole number"},
        {{"ad", "read", "0", "--range", "0..6V"}, 2, "accepted: 0..5V (0), +-5V (1), 0..10V (2), +-10V (3), off (255)"},
        {{"ad", "read", "0", "--interval", "5parsecs"}, 2, "is not a time"},
        {{"ad", "read", "0", "--count", "0"}, 2, "--count: '0' is out of range"},
        {{"ad", "stream", "--mode", "11"}, 2, "--mode: '11' is out of range; accepted: 0..10"},
        {{"ad", "stream", "--mode", "0", "--samples", "3", "--duration", "1s"}, 2, "excludes"},
        {{"ad", "stream", "--mode", "0", "--interval", "0"}, 2, "give --samples or --duration"},
        {{"ad", "stream", "--mode", "0", "--format", "xml"}, 2, "xml"},
        {{"info", "-c", "16"}, 2, "--card: '16' is out of range; accepted: 0..15"},
        {{"tc", "timer", "2"}, 2, "CHANNEL: '2' is out of range; accepted: 0..1"},
        {{"tc", "timer", "0", "--pulse-width", "65536"}, 2, "accepted: 0..65535"},
        {{"tc", "counter", "0", "--preset", "4294967296"}, 2, "accepted: 0..4294967295"},
        {{"tc", "set", "0", "preset", "4294967296"}, 2, "accepted: 0..4294967295"},
        {{"tc", "set", "0", "to-mode", "8"}, 2, "accepted: 0..7"},
        {{"tc", "set", "0", "mode", "256"}, 2, "'256' is out of range; accepted: 0..255"},
        {{"tc", "set", "0", "control", "256"}, 2, "'256' is out of range; accepted: 0..255"},
        {{"tc", "set", "0", "retrigger", "5"}, 2, "'5' is out of range; accepted: 0..1"},
        {{"tc", "set", "0", "quadrature", "9"}, 2, "'9' is out of range; accepted: 0..2"},
        {{"tc", "set", "0", "output-polarity", "2"}, 2, "accepted: 0..1"},
        {{"tc", "set", "0", "speed", "1"}, 2, "ITEM: 'speed' is not known"},
        {{"tc", "pwm", "0", "--period", "65536"}, 2, "accepted: 0..65535"},
        {{"tc", "pwm", "0", "--frequency", "100"}, 2, "accepted: 503.548 to 33000000 Hz"},
        {{"tc", "pwm", "0"}, 2, "give --frequency"},
        {{"tc", "quadrature", "0", "--code", "x3"}, 2, "accepted: x1 (0), x2 (1), x4 (2)"},
        {{"tc", "watch", "0", "--interval", "0"}, 2, "above 0"},
        {{"irq", "watch"}, 2, "--sources is required"},
        {{"irq", "watch", "--sources", "ttl1.0"}, 2, "'ttl1.0' is no interrupt source"},
        {{"irq", "watch", "--sources", "tc0", "-c", "0", "-c", "0"}, 2, "card 0 is given twice"},
        {{"irq", "watch", "--sources", "tc0", "--polarity", "both"}, 2, "accepted: rising (0), falling (1)"},
        {{"irq", "watch", "--sources", "tc0", "--timeout", "0"}, 2, "above 0"},
        {{"info", "-c", "0", "-c", "1"}, 2, "--card"},
        // Words in the order typed, and the name that was meant.
        {{"info", "extra1", "extra2"}, 2, "not expected: extra1 extra2\n"},
        {{"ad", "read", "0", "--rnage", "0..5V"}, 2, "not expected: --rnage 0..5V\n--rnage: did you mean --range?"},
        {{"ad", "stream", "--mode", "0", "--samles=3"}, 2, "--samles: did you mean --samples?"},
        {{"ad", "raed", "0"}, 2, "'raed' is no subcommand of dq76180b ad; did you mean read? choose read, range"},
    };
    // EXPECT_ lets the loop go on after a failure, so one run reports every case that differs; the
    // printed arguments tell which.
    for (const Case &c : cases) {
        const dqtool::ToolRun run = run_tool(c.args);
        EXPECT_EQ(run.status, c.status) << testing::PrintToString(c.args) << ": " << run.err;
        EXPECT_NE(run.err.find(c.fragment), std::string::npos) << testing::PrintToString(c.args) << ": " << run.err;
        // Refusals leave standard output empty, so a program reading it never takes an error text
        // for data.
        EXPECT_EQ(run.out, "");
    }
    // SetUp has just reset the card and this test runs nothing but refused commands, so a single
    // request means that one was acted on before its arguments were fully checked. The counter
    // does not tell which.
    EXPECT_EQ(dq76180b_sim_request_count(0), 0u) << "a refused command line reached the card";
}

// The card's options also before the subcommand.
TEST_F(UsageErrors, CardOptionsBeforeTheSubcommand) {
    // Card 0 is present beside card 3, so an option that got lost shows as a wrong card number and
    // cannot pass because 3 is the only card.
    power_up({0, 3});
    const std::vector<std::vector<std::string>> lines = {
        {"-c", "3", "info", "--json"}, {"--card", "3", "--json", "ttl", "get", "0"}, {"--card=3", "tc", "get", "0", "--json"},
        {"-c3", "-v", "--json", "ad", "read", "0"}, {"--json", "ad", "range", "0", "-c", "3"}};
    for (const std::vector<std::string> &args : lines) {
        const dqtool::ToolRun run = run_tool(args);
        ASSERT_EQ(run.status, 0) << testing::PrintToString(args) << ": " << run.err;
        EXPECT_EQ(run.json()["card"], 3) << testing::PrintToString(args);
    }
}

TEST_F(UsageErrors, MissingCardNamesTheFunctionAndTheCode) {
    // 5 lies within the accepted 0..15, so the arguments pass and the library call is what fails:
    // status 1, not 2. SetUp powers up card 0 alone.
    const dqtool::ToolRun run = run_tool({"ttl", "get", "0", "-c", "5"});
    EXPECT_EQ(run.status, 1);
    // The whole message is compared, so card, function, error name, code and explanation must all
    // be there, in this order and with nothing added.
    EXPECT_EQ(run.err, "dq76180b: card 5: DQ76180B_TTL_IO_port_read failed: ERR_CARD_ID (-300): no such card\n");
}

TEST_F(UsageErrors, NoDeviceNodeHintsAtTheSimulator) {
    dq76180b_sim_setup setup{nullptr, 0, -1, 0, 0};
    // Replaces the card that SetUp powered up, so it must come before the command.
    ASSERT_EQ(dq76180b_sim_reset(&setup), 0);
    const dqtool::ToolRun run = run_tool({"list"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("DQ76180B_initial failed: ERR_OPEN_DEVICE (-103)"), std::string::npos) << run.err;
    // This is the system's text for ENOENT: the cause must reach the user beside the library's own
    // code.
    EXPECT_NE(run.err.find("No such file or directory"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("dq76180b-sim dq76180b"), std::string::npos) << run.err;
}

// The hint points to what the package installs: the man page.
TEST(OpenDeviceHint, PointsToTheManPage) {
    // Both ways of being refused permission must lead to the same advice. The function is called
    // directly, so no card is needed and the test does without the fixture.
    for (int error : {EACCES, EPERM})
        EXPECT_NE(dq76180b::tool::open_device_hint(error).find("see FILES in man dq76180b"), std::string::npos);
}

TEST_F(UsageErrors, HelpAndVersionSucceed) {
    const dqtool::ToolRun help = run_tool({"ad", "stream", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--samples"), std::string::npos);
    // Each setup's preset in its own unit.
    EXPECT_NE(run_tool({"tc", "timer", "--help"}).out.find("the timer counts microseconds"), std::string::npos);
    const dqtool::ToolRun counter = run_tool({"tc", "counter", "--help"});
    // The timer's unit must not appear in the counter's help, which a description shared by both
    // setups would cause.
    EXPECT_EQ(counter.out.find("microseconds"), std::string::npos) << counter.out;
    EXPECT_NE(counter.out.find("the counter counts edges of its Ti input"), std::string::npos) << counter.out;
    const dqtool::ToolRun version = run_tool({"--version"});
    EXPECT_EQ(version.status, 0);
    // Only the library's major version is fixed, so a minor release does not break the test.
    EXPECT_NE(version.out.find(std::string("lib76180B ") + "1."), std::string::npos) << version.out;
}

// A command line that names one family sets up that family alone: each
// subcommand must take the options that the whole tree gives it.
TEST_F(UsageErrors, EachFamilyAloneTakesTheOptionsOfTheWholeTree) {
    // Asks the tool to complete a command line and returns its suggestions, one per line. The last
    // word is the one being completed: an empty word asks for whatever can stand there, a "-" for
    // the options.
    const auto candidates = [](std::vector<std::string> words) {
        words.insert(words.begin(), {"__complete", "--"});
        return run_tool(words).lines();
    };
    const std::vector<std::string> families = candidates({""});
    // With an empty list the loops below would check nothing and still pass.
    ASSERT_GE(families.size(), 7u);
    for (const std::string &family : families) {
        std::vector<std::vector<std::string>> commands;
        // Completing an empty word after a family may also suggest options; those begin with a
        // dash and are left out. For ad this gives pairs such as {ad, read} and {ad, range}.
        for (const std::string &sub : candidates({family, ""}))
            if (sub.rfind('-', 0) != 0) commands.push_back({family, sub});
        // A family without subcommands is a command itself and is checked under its own name.
        if (commands.empty()) commands.push_back({family});
        for (std::vector<std::string> command : commands) {
            std::vector<std::string> asked = command;
            asked.push_back("-");
            const std::vector<std::string> options = candidates(asked);
            // Guards the innermost loop in the same way: without suggestions it would compare
            // nothing.
            EXPECT_FALSE(options.empty()) << testing::PrintToString(command);
            // Added to the command only after the copy for completion was taken, so --help is not
            // part of the words being completed.
            command.push_back("--help");
            const dqtool::ToolRun help = run_tool(command);
            EXPECT_EQ(help.status, 0) << testing::PrintToString(command) << ": " << help.err;
            // The options suggested by completion must all occur in the help text. An option
            // present in only one of the two setups is reported with its command.
            for (const std::string &option : options)
                EXPECT_NE(help.out.find(option), std::string::npos) << testing::PrintToString(command) << " " << option;
        }
    }
}

}  // namespace
