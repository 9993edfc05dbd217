// SPDX-License-Identifier: MIT
// Your own code, tested on the simulated card: link the simulator
// (DQ76180B::simulator), set the card up through its control API, run your
// code, check what reached the card.
#include <gtest/gtest.h>

#include "DQ76180B.h"
#include "dq76180b_sim.h"

// The code under test: the alarm (port 1, line 2) is on above 5 V on channel 0.
static int update_alarm(unsigned char card) {
    float volts = 0;
    if (int result = DQ76180B_AD_value_read(card, 0, &volts)) return result;
    return DQ76180B_TTL_IO_point_set(card, 1, 2, volts > 5.0f);
}

TEST(Alarm, IsOnAboveFiveVolts) {
    const uint32_t card = 3;
    ASSERT_EQ(dq76180b_sim_reset_cards(&card, 1), 0);  // one card, number 3
    ASSERT_EQ(dq76180b_sim_set_dc(card, 0, 7.5), 0);   // 7.5 V on channel 0
    ASSERT_EQ(DQ76180B_initial(), 0);
    ASSERT_EQ(DQ76180B_TTL_IO_config_set(card, 1, 1), 0);  // port 1 drives its lines
    EXPECT_EQ(update_alarm(card), 0);
    uint8_t lines = 0;
    ASSERT_EQ(dq76180b_sim_ttl_lines(card, 1, &lines), 0);
    EXPECT_EQ(lines, 1u << 2);
    DQ76180B_close();
}
