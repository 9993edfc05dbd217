// SPDX-License-Identifier: MIT
// `list` and `info`: what the simulator was set to comes back in the JSON,
// and standard output carries nothing but the data.
#include "tool_test_support.h"

using dqtool::run_tool;
using dqtool::ToolTest;

namespace {

// Sets up simulated cards, runs `list` or `info` in-process and compares the output with that
// setup. The list tests vary which cards are present and keep standard output and standard error
// apart. The info test writes registers directly, so what it expects does not depend on the tool's
// own setting commands, and checks both the JSON and the text form.
class ListInfo : public ToolTest {};

TEST_F(ListInfo, ListsEveryCardWithBothAddresses) {
    // 15: the last card number is looked for too.
    power_up({0, 15});
    const dqtool::ToolRun run = run_tool({"list", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json cards = run.json();
    ASSERT_EQ(cards.size(), 2u);
    // The default addresses go by position, not by card number: card 15 is second and so has those
    // of index 1.
    for (int index = 0; index < 2; ++index) {
        EXPECT_EQ(cards[index]["card"], index == 0 ? 0 : 15);
        EXPECT_EQ(cards[index]["base_address"], dq76180b_sim_default_base_address(index) & 0xffff);
        EXPECT_EQ(cards[index]["tc_address"], dq76180b_sim_default_tc_address(index));
    }
    EXPECT_EQ(run.err, "");
}

TEST_F(ListInfo, LibraryLinesGoToStderrOnlyWhenVerbose) {
    const dqtool::ToolRun quiet = run_tool({"list"});
    EXPECT_EQ(quiet.out, "card 0: base address 0xe000, TC address 0xe100\n");
    EXPECT_EQ(quiet.err, "");
    const dqtool::ToolRun verbose = run_tool({"list", "--verbose"});
    EXPECT_EQ(verbose.out, quiet.out);
    EXPECT_NE(verbose.err.find("#DQ76180B CardID:0"), std::string::npos) << verbose.err;
}

TEST_F(ListInfo, NoCardIsAnEmptyList) {
    dq76180b_sim_setup setup{nullptr, 0, 0, 1, 0};
    ASSERT_EQ(dq76180b_sim_reset(&setup), 0);
    const dqtool::ToolRun run = run_tool({"list", "--json"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.json(), nlohmann::json::array());
    // The remark goes to standard error, so that a script reading standard output still gets a
    // valid, empty array.
    EXPECT_NE(run.err.find("no card found"), std::string::npos);
}

TEST_F(ListInfo, InfoShowsWhatTheCardIsSetTo) {
    power_up({2});
    // `width` is the size of the access in bytes. The lambda returns nothing, as ASSERT_EQ
    // requires.
    const auto poke = [](int width, uint16_t offset, uint16_t value) {
        ASSERT_EQ(dq76180b_sim_poke(2, DQ76180B_SIM_BASE_WINDOW, width, offset, value), 0);
    };
    poke(2, 128 + 2 * 5, 0x0000);  // channel 5 stopped
    poke(2, 128 + 2 * 6, 0x8088);  // channel 6 at 0..5 V
    // Loopback goes off first, so that port 0 shows the levels given next and not those of the
    // other port.
    ASSERT_EQ(dq76180b_sim_set_ttl_loopback(2, 0), 0);
    ASSERT_EQ(dq76180b_sim_set_ttl_inputs(2, 0, 0x5a), 0);
    poke(1, 18, 3);            // port 1 debounce 1 ms
    poke(2, 32 + 2, 4);        // channel 1 in PWM mode
    // The preset is written in two halves: 0x0001 and 0x86a0 make 0x000186a0, which is the 100000
    // expected below.
    poke(2, 32 + 12, 0x0001);  // preset high
    poke(2, 32 + 10, 0x86a0);  // preset low
    poke(2, 32 + 6, 0x000c);   // To mode toggle, To polarity 1
    // Together with the next write this makes the mask 0x0108: bit 3 is ttl0.3 and bit 8 is tc0.
    poke(1, 38, 0x08);         // port 0 line 3 and channel 0 are sources
    poke(2, 22, 1);
    poke(1, 36, 1);  // falling edges

    const dqtool::ToolRun run = run_tool({"info", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json info = run.json();
    EXPECT_EQ(info["card"], 2);
    EXPECT_EQ(info["ad"][5]["range"], "off");
    EXPECT_EQ(info["ad"][6]["range"], "0..5V");
    // Channel 7 was not written to, so it shows the range a card has after power-up.
    EXPECT_EQ(info["ad"][7]["range"], "+-10V");
    EXPECT_EQ(info["ttl"][0]["levels"], 0x5a);
    EXPECT_EQ(info["ttl"][1]["debounce"], "1ms");
    const nlohmann::json &tc1 = info["tc"][1];
    EXPECT_EQ(tc1["mode"], "pwm");
    EXPECT_EQ(tc1["preset"], 100000);
    EXPECT_EQ(tc1["to_mode"], "toggle");
    EXPECT_EQ(tc1["output_polarity"], 1);
    EXPECT_EQ(tc1["running"], false);
    EXPECT_EQ(info["irq"]["mask_sources"], nlohmann::json({"ttl0.3", "tc0"}));
    EXPECT_EQ(info["irq"]["polarity"], "falling");

    const dqtool::ToolRun text = run_tool({"info"});
    EXPECT_NE(text.out.find("  port 0  input   debounce 10ms  levels 0x5a (01011010)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("mask 0x0108 (ttl0.3 tc0)  polarity falling"), std::string::npos) << text.out;
}

}  // namespace
