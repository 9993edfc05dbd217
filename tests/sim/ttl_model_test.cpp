// SPDX-License-Identifier: MIT
// The simulated TTL ports: what the lines carry with and without the
// loopback cable, and the port 0 changes signalled to the rest of the card.
#include <vector>

#include "card_signals.h"
#include "card_fixture.h"

using namespace dqtest;

namespace {

using Changes = std::vector<card_signals::Change>;

class TtlModel : public CardTest {
protected:
    // Starting the card may itself move port 0, so the record is emptied after the base set-up and
    // each test sees only its own changes.
    void SetUp() override {
        CardTest::SetUp();
        card_signals::take_changes();
    }
    // Code 1 makes the port an output that drives its latch, code 0 an input.
    static void direction(unsigned char port, unsigned char code) {
        ASSERT_EQ(DQ76180B_TTL_IO_config_set(0, port, code), 0);
    }
};

}  // namespace

TEST_F(TtlModel, OutputPortReadsBackWhatItDrivesInputPortReadsItsLines) {
    dqsim::set_ttl_inputs(0, 0, 0x3c);
    dqsim::set_ttl_inputs(0, 1, 0xc3);
    ASSERT_EQ(DQ76180B_TTL_IO_port_set(0, 0, 0x11), 0);  // latched, not driven: port 0 is an input
    EXPECT_EQ(dqsim::ttl_lines(0, 0), 0x3c);
    direction(0, 1);
    EXPECT_EQ(dqsim::ttl_lines(0, 0), 0x11);
    EXPECT_EQ(dqsim::ttl_lines(0, 1), 0x11) << "the cable brings port 0's output to port 1";
    // The outside levels of both ports were kept while the output overrode them, so 0x3c and 0xc3
    // come back without being set again.
    direction(0, 0);
    EXPECT_EQ(dqsim::ttl_lines(0, 0), 0x3c);
    EXPECT_EQ(dqsim::ttl_lines(0, 1), 0xc3);
}

TEST_F(TtlModel, LoopbackCarriesPortOneToPortZeroOnlyWhenPlugged) {
    dqsim::set_ttl_inputs(0, 0, 0x0f);
    direction(1, 1);
    ASSERT_EQ(DQ76180B_TTL_IO_port_set(0, 1, 0xa0), 0);
    EXPECT_EQ(dqsim::ttl_lines(0, 0), 0xa0) << "the cable wins over the outside levels";
    // Port 1 still drives 0xa0, but without the cable port 0 falls back to its own outside levels.
    dqsim::set_ttl_loopback(0, false);
    EXPECT_EQ(dqsim::ttl_lines(0, 0), 0x0f);
    dqsim::set_ttl_loopback(0, true);
    EXPECT_EQ(dqsim::ttl_lines(0, 0), 0xa0);
    direction(1, 0);
    EXPECT_EQ(dqsim::ttl_lines(0, 0), 0x0f) << "an input port 1 drives nothing";
}

TEST_F(TtlModel, EveryChangeOfPortZeroIsSignalledOnce) {
    dqsim::set_ttl_inputs(0, 0, 0x01);
    dqsim::set_ttl_inputs(0, 0, 0x01);  // no change, no signal
    dqsim::set_ttl_inputs(0, 1, 0xff);  // port 1 only
    direction(1, 1);                    // port 1 drives its latch (0) through the cable
    ASSERT_EQ(DQ76180B_TTL_IO_point_set(0, 1, 7, 1), 0);
    ASSERT_EQ(DQ76180B_TTL_IO_debounce_time_set(0, 0, 0), 0);
    // The 0x01 goes when port 1's zero latch takes over the cable, and bit 7 of that latch then
    // gives 0x80. The repeated level, port 1's inputs and the debounce code add no entry.
    EXPECT_EQ(card_signals::take_changes(), (Changes{{0x00, 0x01}, {0x01, 0x00}, {0x00, 0x80}}));
}

TEST_F(TtlModel, DebounceCodesAreKeptPerPortAndFilterNothing) {
    ASSERT_EQ(DQ76180B_TTL_IO_debounce_time_set(0, 0, 3), 0);
    ASSERT_EQ(DQ76180B_TTL_IO_debounce_time_set(0, 1, 0), 0);
    // Byte registers 16 and 18 hold the codes of port 0 and port 1.
    EXPECT_EQ(dqsim::peek(0, Window::Base, 1, 16), 3);
    EXPECT_EQ(dqsim::peek(0, Window::Base, 1, 18), 0);
    dqsim::set_ttl_inputs(0, 0, 0x04);
    EXPECT_EQ(dqsim::ttl_lines(0, 0), 0x04) << "simulated lines never bounce: changes pass at once";
}

TEST_F(TtlModel, WordRegistersAtTheSameOffsetsAreNotThePorts) {
    dqsim::set_ttl_inputs(0, 0, 0x55);
    // The direction is the byte register at this offset. Were the word the same register, port 0
    // would become an output and show its latch instead of 0x55.
    ASSERT_EQ(DQ76180B_WriteWord(0, 1, 4, 1), 0);  // not the direction register
    EXPECT_EQ(dqsim::ttl_lines(0, 0), 0x55);
    // Starts at a value that is no direction, so a read that stores nothing fails the check below.
    unsigned char direction = 9;
    EXPECT_EQ(DQ76180B_TTL_IO_config_read(0, 0, &direction), 0);
    EXPECT_EQ(direction, 0);
}
