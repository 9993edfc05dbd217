// SPDX-License-Identifier: MIT
// TTL digital I/O: argument checks, the byte each call reads or writes,
// the single-point read-modify-write and the loopback cable end to end.
#include <functional>
#include <string>
#include <vector>

#include "card_fixture.h"

using namespace dqtest;
using dq76180b::cmd::kByteRead;
using dq76180b::cmd::kByteWrite;

namespace {

using Ttl = CardTest;

struct TtlCall {
    std::string name;
    std::function<int(unsigned char card, unsigned char port)> call;
};

// Target of the read calls; the check test sets a marker before each call to see whether it was
// written.
unsigned char out_byte = 0;

const std::vector<TtlCall> &all_calls() {
    static const std::vector<TtlCall> calls = {
        {"config_set", [](unsigned char c, unsigned char p) { return DQ76180B_TTL_IO_config_set(c, p, 1); }},
        {"config_read", [](unsigned char c, unsigned char p) { return DQ76180B_TTL_IO_config_read(c, p, &out_byte); }},
        {"port_set", [](unsigned char c, unsigned char p) { return DQ76180B_TTL_IO_port_set(c, p, 0x5a); }},
        {"port_read", [](unsigned char c, unsigned char p) { return DQ76180B_TTL_IO_port_read(c, p, &out_byte); }},
        {"point_set", [](unsigned char c, unsigned char p) { return DQ76180B_TTL_IO_point_set(c, p, 3, 1); }},
        {"point_read",
         [](unsigned char c, unsigned char p) { return DQ76180B_TTL_IO_point_read(c, p, 3, &out_byte); }},
        {"debounce_set", [](unsigned char c, unsigned char p) { return DQ76180B_TTL_IO_debounce_time_set(c, p, 3); }},
        {"debounce_read",
         [](unsigned char c, unsigned char p) { return DQ76180B_TTL_IO_debounce_time_read(c, p, &out_byte); }},
    };
    return calls;
}

}  // namespace

TEST_F(Ttl, ChecksCardThenPortBeforeAnyAccess) {
    make_status_distinct();
    for (const CheckCase &c : card_then_unit_cases(ERR_TTL_PORT)) {
        for (const TtlCall &call : all_calls()) {
            out_byte = 0xee;
            EXPECT_EQ(call.call(c.card, c.unit), c.expected) << call.name << " card " << int(c.card);
            EXPECT_EQ(out_byte, 0xee) << call.name << ": no output on a failed check";
        }
    }
    EXPECT_TRUE(dqsim::requests().empty());
    EXPECT_EQ(status_now(), -1);
}

// Each of the first three calls has both a bad port and a bad value, so the port's code shows
// which check runs first. Together with the accepted calls below, the refused ones fix the upper
// limits: 1 for direction and point state, 3 for debounce.
TEST_F(Ttl, ChecksValuesAfterThePort) {
    make_status_distinct();
    EXPECT_EQ(DQ76180B_TTL_IO_config_set(0, 2, 5), ERR_TTL_PORT);
    EXPECT_EQ(DQ76180B_TTL_IO_debounce_time_set(0, 2, 9), ERR_TTL_PORT);
    EXPECT_EQ(DQ76180B_TTL_IO_point_set(0, 2, 0, 2), ERR_TTL_PORT);
    EXPECT_EQ(DQ76180B_TTL_IO_config_set(0, 0, 2), ERR_VALUE);
    EXPECT_EQ(DQ76180B_TTL_IO_debounce_time_set(0, 1, 4), ERR_VALUE);
    EXPECT_EQ(DQ76180B_TTL_IO_point_set(0, 0, 0, 2), ERR_VALUE);
    EXPECT_TRUE(dqsim::register_accesses().empty());
    EXPECT_EQ(status_now(), -1);

    // The limits themselves pass. The point set also reads offset 2 before writing it, which
    // `register_writes` leaves out.
    EXPECT_EQ(DQ76180B_TTL_IO_config_set(0, 1, 1), 0);
    EXPECT_EQ(DQ76180B_TTL_IO_debounce_time_set(0, 1, 3), 0);
    EXPECT_EQ(DQ76180B_TTL_IO_point_set(0, 1, 0, 1), 0);
    EXPECT_EQ(register_writes(), (std::vector<RegisterAccess>{write_byte(6, 1), write_byte(18, 3), write_byte(2, 1)}));
}

TEST_F(Ttl, EachCallIsOneByteAccessToItsPortsRegister) {
    // Port 0 registers at 0, 4, 16; port 1 two bytes above.
    for (unsigned char port : {0, 1}) {
        const uint16_t step = 2 * port;
        dqsim::clear_requests();
        // The direction is set first: on an output port the data read returns the byte just
        // written, on an input port it would return the outside lines.
        EXPECT_EQ(DQ76180B_TTL_IO_config_set(0, port, 1), 0);
        EXPECT_EQ(DQ76180B_TTL_IO_port_set(0, port, 0xa5), 0);
        EXPECT_EQ(DQ76180B_TTL_IO_debounce_time_set(0, port, 2), 0);
        unsigned char direction = 0, data = 0, debounce = 0;
        EXPECT_EQ(DQ76180B_TTL_IO_config_read(0, port, &direction), 0);
        EXPECT_EQ(DQ76180B_TTL_IO_port_read(0, port, &data), 0);
        EXPECT_EQ(DQ76180B_TTL_IO_debounce_time_read(0, port, &debounce), 0);
        EXPECT_EQ(dqsim::register_accesses(),
                  (std::vector<RegisterAccess>{write_byte(4 + step, 1), write_byte(0 + step, 0xa5),
                                               write_byte(16 + step, 2), read_byte(4 + step, 1),
                                               read_byte(0 + step, 0xa5), read_byte(16 + step, 2)}))
            << "port " << int(port);
        EXPECT_EQ(direction, 1);
        EXPECT_EQ(data, 0xa5);
        EXPECT_EQ(debounce, 2);
    }
}

TEST_F(Ttl, PowerUpLeavesBothPortsInputsWithTenMillisecondDebounce) {
    for (unsigned char port : {0, 1}) {
        // 9 is neither expected value, so a call that stored nothing would show.
        unsigned char direction = 9, debounce = 9;
        EXPECT_EQ(DQ76180B_TTL_IO_config_read(0, port, &direction), 0);
        EXPECT_EQ(DQ76180B_TTL_IO_debounce_time_read(0, port, &debounce), 0);
        EXPECT_EQ(direction, 0);
        EXPECT_EQ(debounce, 1);
    }
}

// State 1 sets the bit and 0 clears it: with point 3, 0x41 becomes 0x49 and 0xff becomes 0xf7.
// Points from 8 up select no bit of the byte, yet the read and the write still take place, with
// the byte unchanged. For point 32, a shift count wrapped at 32 would act on bit 0 and turn 0x5a
// into 0x5b.
TEST_F(Ttl, PointSetChangesOneBitOfTheByteRead) {
    struct Case {
        unsigned char port;
        uint8_t lines, point, state, written;
    };
    for (const Case &c : {Case{0, 0x41, 3, 1, 0x49}, Case{0, 0xff, 3, 0, 0xf7}, Case{1, 0x00, 0, 1, 0x01},
                          Case{1, 0x80, 7, 0, 0x00}, Case{0, 0x5a, 0, 0, 0x5a}, Case{1, 0x49, 3, 1, 0x49},
                          Case{0, 0x5a, 8, 1, 0x5a}, Case{0, 0x5a, 31, 0, 0x5a}, Case{0, 0x5a, 32, 1, 0x5a},
                          Case{1, 0xa5, 255, 0, 0xa5}}) {
        dqsim::set_ttl_inputs(0, c.port, c.lines);  // both ports are inputs
        dqsim::clear_requests();
        EXPECT_EQ(DQ76180B_TTL_IO_point_set(0, c.port, c.point, c.state), 0);
        const uint16_t offset = 2 * c.port;
        EXPECT_EQ(dqsim::register_accesses(),
                  (std::vector<RegisterAccess>{read_byte(offset, c.lines), write_byte(offset, c.written)}))
            << "lines 0x" << std::hex << int(c.lines) << " point " << std::dec << int(c.point);
    }
}

// Port 0 is an output holding 0xf0, so a write based on a failed read could drop lines that are in
// use. The call must stop after the read.
TEST_F(Ttl, PointSetWhoseReadFailsWritesNothingAndKeepsTheOtherLines) {
    ASSERT_EQ(DQ76180B_TTL_IO_config_set(0, 0, 1), 0);
    ASSERT_EQ(DQ76180B_TTL_IO_port_set(0, 0, 0xf0), 0);
    dqsim::clear_requests();
    dqsim::inject(dqsim::Failure{kByteRead, 0, 0, 1});
    EXPECT_EQ(DQ76180B_TTL_IO_point_set(0, 0, 1, 1), -1);
    EXPECT_TRUE(register_writes().empty());
    EXPECT_EQ(status_now(), -1);
    EXPECT_EQ(dqsim::ttl_lines(0, 0), 0xf0);
}

// Offset 2 is port 1's data byte. The failure is armed for one write, so the second, identical
// call goes through and replaces the status as well.
TEST_F(Ttl, PointSetReturnsTheWritesResult) {
    dqsim::inject(dqsim::Failure{kByteWrite, 2, 0, 1});
    EXPECT_EQ(DQ76180B_TTL_IO_point_set(0, 1, 0, 1), -1);
    EXPECT_EQ(status_now(), -1);
    EXPECT_EQ(DQ76180B_TTL_IO_point_set(0, 1, 0, 1), 0);
    EXPECT_EQ(status_now(), 0);
}

TEST_F(Ttl, PointReadYieldsTheSelectedBitOnly) {
    dqsim::set_ttl_inputs(0, 0, 0x80);
    // `unsigned`, because a byte counter would wrap from 255 to 0 and never end the loop.
    for (unsigned point = 0; point < 256; ++point) {
        unsigned char state = 9;
        EXPECT_EQ(DQ76180B_TTL_IO_point_read(0, 0, static_cast<unsigned char>(point), &state), 0);
        EXPECT_EQ(state, point == 7 ? 1 : 0) << "point " << point;
    }
}

// The failure covers two reads, one for each call. 0x08 has bit 3 set, so the point read stores 1
// and still returns -1: a changed output does not mean success.
TEST_F(Ttl, FailedReadsStillHandOverWhatThePrimitiveDelivered) {
    dqsim::inject(dqsim::Failure{kByteRead, 0, 0, 2, EIO, 0x08});
    unsigned char data = 0, state = 0;
    EXPECT_EQ(DQ76180B_TTL_IO_port_read(0, 0, &data), -1);
    EXPECT_EQ(data, 0x08);
    EXPECT_EQ(DQ76180B_TTL_IO_point_read(0, 0, 3, &state), -1);
    EXPECT_EQ(state, 1);
}

// The set calls refuse such values, but the reads neither mask nor check them. Offset 6 is port
// 1's direction and 16 is port 0's debounce.
TEST_F(Ttl, ReadsHandOverTheRawRegisterByte) {
    dqsim::poke(0, Window::Base, 1, 6, 0xa5);
    dqsim::poke(0, Window::Base, 1, 16, 0x7c);
    unsigned char direction = 0, debounce = 0;
    EXPECT_EQ(DQ76180B_TTL_IO_config_read(0, 1, &direction), 0);
    EXPECT_EQ(DQ76180B_TTL_IO_debounce_time_read(0, 0, &debounce), 0);
    EXPECT_EQ(direction, 0xa5);
    EXPECT_EQ(debounce, 0x7c);
}

// Port data has no range check, unlike direction and debounce: all 256 values reach offset 0 in
// order, though the port is an input.
TEST_F(Ttl, PortSetAcceptsEveryByteOnAnInputPort) {
    std::vector<RegisterAccess> expected;
    for (unsigned value = 0; value < 256; ++value) {
        EXPECT_EQ(DQ76180B_TTL_IO_port_set(0, 0, static_cast<unsigned char>(value)), 0);
        expected.push_back(write_byte(0, static_cast<uint16_t>(value)));
    }
    EXPECT_EQ(register_writes(), expected);
}

// Port 1 drives and port 0 listens. Clearing point 5 starts from port 1's own output byte, 0x20,
// and leaves 0; `data` starts at 0xff so that the 0 must come from the read.
TEST_F(Ttl, PointWrittenOnPortOneArrivesOnPortZeroThroughTheLoopback) {
    ASSERT_EQ(DQ76180B_TTL_IO_config_set(0, 1, 1), 0);
    ASSERT_EQ(DQ76180B_TTL_IO_config_set(0, 0, 0), 0);
    ASSERT_EQ(DQ76180B_TTL_IO_point_set(0, 1, 5, 1), 0);
    for (unsigned char point = 0; point < 8; ++point) {
        unsigned char state = 9;
        EXPECT_EQ(DQ76180B_TTL_IO_point_read(0, 0, point, &state), 0);
        EXPECT_EQ(state, point == 5 ? 1 : 0) << "point " << int(point);
    }
    ASSERT_EQ(DQ76180B_TTL_IO_point_set(0, 1, 5, 0), 0);
    unsigned char data = 0xff;
    EXPECT_EQ(DQ76180B_TTL_IO_port_read(0, 0, &data), 0);
    EXPECT_EQ(data, 0);
}
