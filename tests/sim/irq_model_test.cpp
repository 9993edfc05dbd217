// SPDX-License-Identifier: MIT
// The simulated card's interrupt logic, seen through driver requests: what
// latches, what raises an interrupt, how queries report and signals repeat.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <ctime>

#include "card_fixture.h"

using namespace dqtest;
using dq76180b::CardRecord;
namespace cmd = dq76180b::cmd;

namespace {

// Two cards (numbers 0 and 5) on a descriptor of the test's own, with SIGIO
// blocked so that every signal the driver sends stays pending for the test.
class IrqModel : public ::testing::Test {
protected:
    // SIGIO is blocked before FASYNC is set, since its default action would end the process.
    // Blocked signals stay pending, where the tests can look at them and take them one at a time.
    void SetUp() override {
        sigset_t sigio;
        sigemptyset(&sigio);
        sigaddset(&sigio, SIGIO);
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &sigio, nullptr), 0);
        dqsim::reset(dqsim::cards({0, 5}));
        fd_ = open("/dev/DQ76180B", O_RDWR);
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(fcntl(fd_, F_SETOWN, getpid()), 0);
        ASSERT_EQ(fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | FASYNC), 0);
    }
    void TearDown() override {
        // Closing first stops further notifications through this descriptor, and the loop then
        // clears what is pending so that the next test starts with none.
        close(fd_);
        while (sigio_pending()) take_sigio();
    }

    // Cards are addressed by number but windows by index, so card 0 maps to index 0 and any other
    // number to index 1. Only 0 and 5 make sense here. The base address field carries whichever
    // window is meant.
    CardRecord record(uint32_t card, Window window = Window::Base, uint16_t offset = 0, uint16_t value = 0) const {
        CardRecord r{};
        const int index = card == 0 ? 0 : 1;
        r.card_number = card;
        r.base_address = window == Window::Base ? dqsim::default_base_address(index) : dqsim::default_tc_address(index);
        r.tc_address = dqsim::default_tc_address(index);
        r.reg_offset = offset;
        r.value.word = value;
        return r;
    }
    int request(unsigned long command, CardRecord &r) const { return ioctl(fd_, command, &r); }
    void write_register(uint32_t card, Window window, int width, uint16_t offset, uint16_t value) const {
        CardRecord r = record(card, window, offset, value);
        ASSERT_EQ(request(width == 1 ? cmd::kByteWrite : cmd::kWordWrite, r), 0);
    }
    // Enable register set, enable request given, every source unmasked.
    void enable(uint32_t card) const {
        // Offset 38 masks the eight lines of port 0, 22 and 54 the two channels, and 118 is the
        // card's enable register. The driver's own enable request comes last, and without it
        // nothing is raised.
        write_register(card, Window::Base, 1, 38, 0xff);
        write_register(card, Window::Base, 2, 22, 1);
        write_register(card, Window::Base, 2, 54, 1);
        write_register(card, Window::Base, 1, 118, 1);
        CardRecord r = record(card);
        ASSERT_EQ(request(cmd::kIrqEnable, r), 0);
    }
    // Uses EXPECT because an ASSERT cannot return from a function that yields a value.
    uint16_t query(uint32_t card) const {
        CardRecord r = record(card);
        EXPECT_EQ(request(cmd::kIrqQuery, r), 0);
        return r.irq_pending;
    }
    // Ordinary signals do not queue, so this tells whether at least one was sent, not how many.
    static bool sigio_pending() {
        sigset_t pending;
        sigpending(&pending);
        return sigismember(&pending, SIGIO);
    }
    // The zero timeout makes this a poll: it returns at once when nothing is pending, so it may be
    // called without checking first.
    static void take_sigio() {
        sigset_t sigio;
        sigemptyset(&sigio);
        sigaddset(&sigio, SIGIO);
        const timespec none{0, 0};
        sigtimedwait(&sigio, nullptr, &none);
    }
    // Outside equipment moves port 0's lines (an input, the cable bringing
    // nothing from the input port 1) from `before` to `after`.
    static void lines_change(uint32_t card, uint8_t before, uint8_t after) {
        // An edge depends on the starting level, so a wrong assumption about the lines stops here
        // before it can give a misleading latch value.
        ASSERT_EQ(dqsim::ttl_lines(card, 0), before);
        dqsim::set_ttl_inputs(card, 0, after);
    }
    // A channel reaches the end of its count.
    static void count_ends(uint32_t card, unsigned channel) { dqsim::fire_interrupt(card, dqsim::kSourceTc0 + channel); }
    static uint16_t latch(uint32_t card) { return dqsim::peek(card, Window::Base, 1, 40); }

    int fd_ = -1;
};

}  // namespace

TEST_F(IrqModel, PortZeroEdgesLatchInThePolarityDirectionOnUnmaskedLines) {
    dqsim::poke(0, Window::Base, 1, 38, 0x0f);  // lines 0-3 are sources
    lines_change(0, 0x00, 0xff);                // rising on all eight
    EXPECT_EQ(latch(0), 0x0f);
    lines_change(0, 0xff, 0x00);
    EXPECT_EQ(latch(0), 0x0f) << "falling edges are not selected";

    // Writing ones clears the latch, so the bits seen next can only come from the falling-edge
    // part.
    write_register(0, Window::Base, 1, 40, 0xff);
    dqsim::poke(0, Window::Base, 1, 36, 1);  // falling edges
    lines_change(0, 0x00, 0x05);
    EXPECT_EQ(latch(0), 0x00);
    lines_change(0, 0x05, 0x04);
    EXPECT_EQ(latch(0), 0x01);
    EXPECT_EQ(latch(5), 0x00) << "the other card saw nothing";
}

TEST_F(IrqModel, ChannelCountEndsLatchInTheTcWindowWhenUnmasked) {
    count_ends(0, 1);
    EXPECT_EQ(dqsim::peek(0, Window::Tc, 2, 56), 0) << "masked";
    dqsim::poke(0, Window::Base, 2, 54, 1);
    count_ends(0, 1);
    // Channel 0 is still masked, so its latch at offset 24 stays 0 while channel 1's at offset 56
    // is set.
    count_ends(0, 0);
    EXPECT_EQ(dqsim::peek(0, Window::Tc, 2, 56), 1);
    EXPECT_EQ(dqsim::peek(0, Window::Tc, 2, 24), 0);
    CardRecord status = record(0);
    ASSERT_EQ(request(cmd::kIrqStatus, status), 0);
    // The status word holds the port 0 latch in its low byte, channel 0 in bit 8 and channel 1 in
    // bit 9, hence 0x0200.
    EXPECT_EQ(status.irq_status, 0x0200);
    EXPECT_EQ(status.tc0_flag, 0);
    EXPECT_EQ(status.tc1_flag, 1);
}

TEST_F(IrqModel, WritingALatchBackClearsTheBitsWrittenAsOne) {
    // A poke stores the value directly, whereas a write through the driver clears bits. Writing
    // 0x05 over 0x0f therefore leaves 0x0a.
    dqsim::poke(0, Window::Base, 1, 40, 0x0f);
    dqsim::poke(0, Window::Tc, 2, 24, 1);
    write_register(0, Window::Base, 1, 40, 0x05);
    write_register(0, Window::Tc, 2, 24, 0);
    EXPECT_EQ(latch(0), 0x0a);
    EXPECT_EQ(dqsim::peek(0, Window::Tc, 2, 24), 1) << "a 0 clears nothing";
    write_register(0, Window::Tc, 2, 24, 1);
    EXPECT_EQ(dqsim::peek(0, Window::Tc, 2, 24), 0);
    // The masks and the polarity are plain registers, distinct from the
    // channel-1 words at the same offsets.
    write_register(0, Window::Base, 1, 36, 1);
    // A word write at offset 36 reaches a different register from the byte write before it, so the
    // polarity still reads 1.
    write_register(0, Window::Base, 2, 36, 0x1234);
    EXPECT_EQ(dqsim::peek(0, Window::Base, 1, 36), 1);
}

TEST_F(IrqModel, InterruptsAreRaisedOnlyWhileTheRegisterAndTheDriverEnableThem) {
    dqsim::poke(0, Window::Base, 1, 38, 0xff);
    dqsim::fire_interrupt(0, 3);
    EXPECT_EQ(latch(0), 0x08) << "latched all the same";
    write_register(0, Window::Base, 1, 118, 1);
    dqsim::fire_interrupt(0, 3);
    EXPECT_EQ(dqsim::interrupt_counts(0).raised, 0u) << "the driver has not enabled it";
    EXPECT_FALSE(sigio_pending());

    enable(0);
    // Bit 3 is still latched from before, yet firing source 3 again raises an interrupt. With
    // source 4 that makes two.
    dqsim::fire_interrupt(0, 3);
    dqsim::fire_interrupt(0, 4);
    EXPECT_EQ(dqsim::interrupt_counts(0).raised, 2u);
    EXPECT_TRUE(sigio_pending());
    EXPECT_EQ(query(5), 0) << "interrupts belong to their card";

    CardRecord release = record(0);
    // Releasing drops both interrupts that no query has reported. The card's enable register is
    // still set, but firing again raises nothing because the driver's side is off.
    ASSERT_EQ(request(cmd::kIrqRelease, release), 0);
    EXPECT_EQ(dqsim::interrupt_counts(0).dropped, 2u);
    EXPECT_EQ(query(0), 0);
    dqsim::fire_interrupt(0, 3);
    EXPECT_EQ(dqsim::interrupt_counts(0).raised, 2u);
}

TEST_F(IrqModel, QueriesReportEachInterruptOnceAndTheDriverSignalsAgainWhileAnyRemain) {
    enable(0);
    for (int i = 0; i < 3; ++i) dqsim::fire_interrupt(0, dqsim::kSourceTc0);
    ASSERT_TRUE(sigio_pending());
    take_sigio();  // the three signals merged into one
    // Each query takes one of the three interrupts. The first two leave some behind and bring a
    // new signal, and the third leaves none and stays silent.
    for (int remaining = 2; remaining >= 0; --remaining) {
        EXPECT_EQ(query(0), 1);
        EXPECT_EQ(sigio_pending(), remaining > 0) << remaining;
        take_sigio();
    }
    EXPECT_EQ(query(0), 0);
    EXPECT_EQ(dqsim::interrupt_counts(0).reported, 3u);

    // Another pending value still reports the interrupt.
    dqsim::set_query_reply(0, 2);
    dqsim::fire_interrupt(0, 0);
    // The replaced reply changes only the value returned. The interrupt is still used up, so the
    // second query finds nothing.
    EXPECT_EQ(query(0), 2);
    EXPECT_EQ(query(0), 0);
}

TEST_F(IrqModel, AcknowledgementsAreCountedPerCard) {
    for (int i = 0; i < 3; ++i) {
        CardRecord r = record(5);
        ASSERT_EQ(request(cmd::kIrqAcknowledge, r), 0);
    }
    CardRecord r = record(0);
    ASSERT_EQ(request(cmd::kIrqAcknowledge, r), 0);
    EXPECT_EQ(dqsim::acknowledgements(5), 3u);
    EXPECT_EQ(dqsim::acknowledgements(0), 1u);
    dqsim::reset(dqsim::cards({0, 5}));
    EXPECT_EQ(dqsim::acknowledgements(5), 0u) << "a power-up starts afresh";
}

TEST_F(IrqModel, StatusReportsTheLatchesUnlessATestReplacesTheReply) {
    dqsim::poke(0, Window::Base, 1, 40, 0xa5);
    dqsim::poke(0, Window::Tc, 2, 24, 1);
    CardRecord status = record(0);
    ASSERT_EQ(request(cmd::kIrqStatus, status), 0);
    // The low byte is the port latch 0xa5, and channel 0's latch adds bit 8: 0x0100 + 0xa5 =
    // 0x01a5.
    EXPECT_EQ(status.irq_status, 0x01a5);
    EXPECT_EQ(status.tc0_flag, 1);
    EXPECT_EQ(status.tc1_flag, 0);
    dqsim::set_status_reply(0, {0x0300, 0, 0});
    ASSERT_EQ(request(cmd::kIrqStatus, status), 0);
    EXPECT_EQ(status.irq_status, 0x0300);
    // The flag is returned as the test gave it and is not derived from bit 8 of 0x0300, which is
    // set.
    EXPECT_EQ(status.tc0_flag, 0);
    dqsim::clear_status_reply(0);
    ASSERT_EQ(request(cmd::kIrqStatus, status), 0);
    // The latches kept their values behind the replaced reply, and reading the status does not
    // clear them.
    EXPECT_EQ(status.irq_status, 0x01a5);
}
