// SPDX-License-Identifier: MIT
// The card's C++ face: a failing call names its function and result, a
// number the library's parameter cannot hold never reaches the card, and
// values come back at their full width.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "card.h"
#include "dq76180b_sim.h"

namespace {

using dq76180b::Card;
using dq76180b::LibraryError;

class CardFace : public ::testing::Test {
protected:
    // The simulator has to hold its card before the library starts, since starting opens the
    // simulated device. Card 0 is the only card, which makes number 5 a missing one.
    void SetUp() override {
        const uint32_t numbers[] = {0};
        ASSERT_EQ(dq76180b_sim_reset_cards(numbers, 1), 0);
        ASSERT_EQ(dq76180b_sim_set_real_time_clock(0), 0);
        dq76180b::start_library();
    }
    void TearDown() override { DQ76180B_close(); }
};

TEST_F(CardFace, AFailedCallNamesItsFunctionResultAndText) {
    // Making a Card for an absent number does not fail; the first call that reaches the library
    // does.
    const Card missing(5);
    struct Case {
        const char *function;
        // Wrapping each call as void() drops its result, so readers and setters fit into one
        // table.
        std::function<void()> call;
    };
    const Case cases[] = {
        {"DQ76180B_AD_config_read", [&] { missing.ad_range(0); }},
        {"DQ76180B_TTL_IO_point_set", [&] { missing.write_ttl_line(1, 2, 1); }},
        {"DQ76180B_TC_read", [&] { missing.tc_item(0, dq76180b::TcItem::count); }},
        {"DQ76180B_timer_set", [&] { missing.set_timer(0, {}); }},
        {"DQ76180B_IRQ_status_read", [&] { missing.irq_status(); }},
    };
    for (const Case &c : cases) {
        try {
            c.call();
            // Reached only when nothing was thrown; it records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << c.function << " did not throw";
        } catch (const LibraryError &error) {
            EXPECT_STREQ(error.function(), c.function);
            EXPECT_EQ(error.result(), DQ76180B_ERR_CARD_ID);
            EXPECT_EQ(error.card(), 5u);
            EXPECT_EQ(std::string(error.what()),
                      std::string("card 5: ") + c.function + " failed: ERR_CARD_ID (-300): no such card");
        }
    }
}

TEST_F(CardFace, ADriverFailureKeepsItsErrno) {
    dq76180b_sim_failure failure;
    dq76180b_sim_failure_init(&failure);
    // Only the errno is chosen here. The call then reports the general result -1, and the errno is
    // what tells a busy device from other driver failures.
    failure.error = EBUSY;
    ASSERT_EQ(dq76180b_sim_inject(&failure), 0);
    try {
        Card(0).read_ttl(0);
        FAIL() << "no failure";
    } catch (const LibraryError &error) {
        EXPECT_EQ(error.result(), -1);
        EXPECT_EQ(error.error_number(), EBUSY);
        EXPECT_EQ(std::string(error.what()),
                  "card 0: DQ76180B_TTL_IO_port_read failed: result -1: driver request failed (Device or resource busy)");
    }
    // Removes the injected failure so that it cannot reach a later request.
    dq76180b_sim_clear_failures();
}

// Cut to a byte, channel 256 would be channel 0 and period 65536 no period.
TEST_F(CardFace, ANumberTheParameterCannotHoldNeverReachesTheCard) {
    const Card card(0);
    // The exceptions alone would not show that nothing was sent; the unchanged request count at
    // the end does.
    const uint64_t before = dq76180b_sim_request_count(0);
    EXPECT_THROW(card.set_ad_range(256, 3), std::out_of_range);
    EXPECT_THROW(card.write_ttl(0, 0x100), std::out_of_range);
    EXPECT_THROW(card.set_pwm(0, {0, 65536, 1}), std::out_of_range);
    EXPECT_THROW(card.set_counter(0, {0, 0, 0, 65536, 0}), std::out_of_range);
    // The card number is checked in the constructor itself, unlike an absent but representable
    // number such as 5.
    EXPECT_THROW(Card(256), std::out_of_range);
    EXPECT_EQ(dq76180b_sim_request_count(0), before);
}

TEST_F(CardFace, ValuesComeBackWhole) {
    const Card card(0);
    // Needs all 32 bits: cut to 16 it would read 0xfffe, and as a signed number -2.
    card.set_tc_item(1, dq76180b::TcItem::preset, 0xfffffffeu);
    EXPECT_EQ(card.tc_item(1, dq76180b::TcItem::preset), 0xfffffffeu);

    uint32_t forced[dq76180b::kAdChannels] = {};
    // The highest reading on channel 23; taken as a signed 16-bit value it would come back as -1.
    forced[23] = 0xffff;
    ASSERT_EQ(dq76180b_sim_force_sampling_results(0, forced), 0);
    card.start_sampling(0);
    EXPECT_EQ(card.sampling_results()[23], 0xffff);
    card.stop_sampling();

    card.set_tc_output_polarity(0, 1);
    // Mode 4 goes in and 12 comes out, because the polarity set just before appears as bit 3.
    EXPECT_EQ(card.set_timer(0, {0, 0, 4, 0, 0}).to_mode, 4u | 1u << 3) << "the To mode as the library wrote it back";
}

// Uses no fixture, since CardFace would start the library successfully on a present card.
TEST(CardFaceStart, NoDeviceNodeGivesTheOpensErrno) {
    dq76180b_sim_setup setup{nullptr, 0, -1, 0, 0};
    ASSERT_EQ(dq76180b_sim_reset(&setup), 0);
    const std::optional<LibraryError> failure = dq76180b::attempt(dq76180b::start_library);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->result(), DQ76180B_ERR_OPEN_DEVICE);
    EXPECT_EQ(failure->error_number(), ENOENT);
    // Starting the library concerns no particular card, so the error carries no card number.
    EXPECT_FALSE(failure->card());
    DQ76180B_close();
}

}  // namespace
