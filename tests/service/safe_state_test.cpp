// SPDX-License-Identifier: MIT
// The outputs' safe state on the simulated card, through the service's own
// direct library, as it runs when the service stops.
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "DQ76180B.h"
#include "dq76180b_sim.h"
#include "safe_state.h"

namespace {

class SafeState : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(dq76180b_sim_reset(nullptr), 0);
        ASSERT_EQ(DQ76180B_initial(), 0);
        // As a client might leave the card: port 0 driving 0xa5, port 1 out.
        ASSERT_EQ(DQ76180B_TTL_IO_config_set(0, 0, 1), 0);
        ASSERT_EQ(DQ76180B_TTL_IO_port_set(0, 0, 0xa5), 0);
        ASSERT_EQ(DQ76180B_TTL_IO_config_set(0, 1, 1), 0);
    }
    void TearDown() override { DQ76180B_close(); }

    static uint8_t direction(unsigned char port) {
        unsigned char value = 0xff;
        EXPECT_EQ(DQ76180B_TTL_IO_config_read(0, port, &value), 0);
        return value;
    }
    static uint8_t lines(unsigned port) {
        uint8_t levels = 0;
        EXPECT_EQ(dq76180b_sim_ttl_lines(0, port, &levels), 0);
        return levels;
    }
};

dq76180bd::PortSafeState port(bool output, std::optional<uint8_t> value = std::nullopt) {
    dq76180bd::PortSafeState state;
    state.declared = true;
    state.output = output;
    state.value = value;
    return state;
}

TEST_F(SafeState, AFailingCardIsReportedAndTheOthersStillGetTheirs) {
    dq76180bd::CardSafeState absent;  // the simulator has card 0 alone
    absent.card = 3;
    absent.ports[0] = port(true, 0x00);
    dq76180bd::CardSafeState present;
    present.card = 0;
    present.ports[0] = port(true, 0x0f);
    present.ports[1] = port(false);
    present.stop_channels = {0, 1};

    EXPECT_FALSE(dq76180bd::apply_safe_state({absent, present}));
    EXPECT_EQ(direction(0), 1);
    EXPECT_EQ(lines(0), 0x0f);
    EXPECT_EQ(direction(1), 0);

    EXPECT_TRUE(dq76180bd::apply_safe_state({present}));
}

TEST_F(SafeState, NothingDeclaredLeavesTheOutputsAsSet) {
    const uint64_t before = dq76180b_sim_request_count(0);
    EXPECT_TRUE(dq76180bd::apply_safe_state({}));
    EXPECT_EQ(dq76180b_sim_request_count(0), before);
    EXPECT_EQ(direction(0), 1);
    EXPECT_EQ(lines(0), 0xa5);
}

}  // namespace
