// SPDX-License-Identifier: MIT
// The interrupt family's requests: argument checks, the register sequences of
// mask, polarity, status, enable and disable, and their failures.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "irq_support.h"
#include "card_fixture.h"

using namespace dqtest;
namespace cmd = dq76180b::cmd;

namespace {

// Runs the DQ76180B_IRQ_ calls against the dqsim simulator and compares the traffic they cause
// with exact, ordered lists. A test sets up registers or a status reply, clears the request log,
// makes a call, then checks the return value, the output, the log and the Status value from
// status_now(). Injected failures break one chosen request, which shows how far a sequence goes
// and which state survives. Log and failures persist between calls, so clearing has to come before
// the call being measured. Enable, disable and link also leave flags and a thread behind, so the
// order of calls within a test matters.
class Irq : public CardTest {
protected:
    // Leaves Status at -1, so a test can see that a call did not touch it.
    void make_status_fail() {
        // The -1 matches any register offset, 0 lets no match pass first and 1 fails a single
        // request. The read below uses that failure up, so it cannot hit the calls under test.
        dqsim::inject({cmd::kByteRead, -1, 0, 1});
        unsigned char byte = 0;
        ASSERT_EQ(DQ76180B_ReadByte(0, 0, 0, &byte), -1);
        // The failed read is in the log too; left there, it would break checks that expect no
        // requests at all.
        dqsim::clear_requests();
    }

    // This total survives clear_requests(): the test that enables twice clears the log in between
    // and still expects 1 here.
    static uint64_t enable_requests() { return dqsim::request_count(cmd::kIrqEnable); }
};

// The arguments are the values the three latch reads return, and each is expected to be written
// back unchanged before the next latch is read. The two channel latches lie in the Tc window, the
// other registers in the base window. The write of 1 to 118 comes last, after the latches have
// been handled.
std::vector<RegisterAccess> enable_sequence(uint8_t latch, uint16_t tc0, uint16_t tc1) {
    return {read_byte(40, latch),          write_byte(40, latch),          read_word(24, tc0, Window::Tc),
            write_word(24, tc0, Window::Tc), read_word(56, tc1, Window::Tc), write_word(56, tc1, Window::Tc),
            write_byte(118, 1)};
}

}  // namespace

TEST_F(Irq, EveryFunctionChecksTheCardFirst) {
    make_status_fail();
    unsigned short word = 0x1234;
    unsigned char byte = 0x56;
    for (unsigned char card : {1, 15, 16, 255}) {
        EXPECT_EQ(DQ76180B_IRQ_mask_set(card, 0x3ff), ERR_CARD_ID);
        EXPECT_EQ(DQ76180B_IRQ_mask_read(card, &word), ERR_CARD_ID);
        EXPECT_EQ(DQ76180B_IRQ_IO_polarity_set(card, 2), ERR_CARD_ID) << "the card is checked before the value";
        EXPECT_EQ(DQ76180B_IRQ_IO_polarity_read(card, &byte), ERR_CARD_ID);
        EXPECT_EQ(DQ76180B_IRQ_status_read(card, &word), ERR_CARD_ID);
        EXPECT_EQ(DQ76180B_IRQ_enable(card), ERR_CARD_ID);
        EXPECT_EQ(DQ76180B_IRQ_disable(card), ERR_CARD_ID);
        EXPECT_EQ(DQ76180B_IRQ_process_link(card, record_callback), ERR_CARD_ID);
    }
    // With card 0 the same value 2 gets past the card check and is refused for itself, so the
    // ERR_CARD_ID above really shows which check comes first.
    EXPECT_EQ(DQ76180B_IRQ_IO_polarity_set(0, 2), ERR_VALUE);
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(byte, 0x56);
    EXPECT_EQ(dqsim::requests().size(), 0u);
    // A request that succeeded would have replaced the -1 with 0.
    EXPECT_EQ(status_now(), -1);
    EXPECT_FALSE(dqsim::async_notification()) << "a refused link sets nothing up";
}

TEST_F(Irq, MaskSetWritesTheChannelMasksThenThePortMask) {
    const struct {
        unsigned short mask;
        uint16_t tc0, tc1, lines;
    } cases[] = {
        {0x03ff, 1, 1, 0xff},
        {0xfc00, 0, 0, 0},  // bits 10-15 name no source
        {0x0281, 0, 1, 0x81},
        {0x0100, 1, 0, 0},
    };
    for (const auto &c : cases) {
        dqsim::clear_requests();
        EXPECT_EQ(DQ76180B_IRQ_mask_set(0, c.mask), 0);
        // Comparing the whole list also fixes the order and shows that zeros are written: 0xfc00
        // still causes three writes.
        EXPECT_EQ(dqsim::register_accesses(),
                  (std::vector<RegisterAccess>{write_word(22, c.tc0), write_word(54, c.tc1), write_byte(38, c.lines)}))
            << std::hex << c.mask;
    }
}

TEST_F(Irq, MaskReadAssemblesTheSourceWord) {
    const struct {
        uint16_t lines, tc0, tc1;
        unsigned short mask;
    } cases[] = {
        {0x55, 1, 0, 0x0155},
        {0x01, 1, 1, 0x0301},
        {0x00, 0xfffe, 0x8002, 0x0000},  // only bit 0 of a channel mask counts
        {0xff, 3, 0, 0x01ff},
    };
    for (const auto &c : cases) {
        dqsim::poke(0, Window::Base, 1, 38, c.lines);
        dqsim::poke(0, Window::Base, 2, 22, c.tc0);
        dqsim::poke(0, Window::Base, 2, 54, c.tc1);
        dqsim::clear_requests();
        // A start value with high bits set would show up in the result if the call merely added
        // bits to the caller's variable.
        unsigned short mask = 0xbeef;
        EXPECT_EQ(DQ76180B_IRQ_mask_read(0, &mask), 0);
        EXPECT_EQ(mask, c.mask);
        EXPECT_EQ(dqsim::register_accesses(), (std::vector<RegisterAccess>{read_byte(38, c.lines),
                                                                           read_word(22, c.tc0), read_word(54, c.tc1)}));
    }
    ASSERT_EQ(DQ76180B_IRQ_mask_set(0, 0x0155), 0);
    unsigned short mask = 0;
    EXPECT_EQ(DQ76180B_IRQ_mask_read(0, &mask), 0);
    EXPECT_EQ(mask, 0x0155) << "the registers keep what was written";
}

TEST_F(Irq, MaskFunctionsMakeAllThreeAccessesAndReportTheFirstFailure) {
    // Which of the three accesses fails; Status keeps the last result.
    for (int failing = 0; failing < 3; ++failing) {
        const unsigned long set_commands[] = {cmd::kWordWrite, cmd::kWordWrite, cmd::kByteWrite};
        // Both word writes use the same command, so reaching the second takes a skip of 1. The
        // byte write is the only one of its kind and needs none.
        const int set_skip[] = {0, 1, 0};
        dqsim::clear_failures();
        dqsim::clear_requests();
        dqsim::inject({set_commands[failing], -1, set_skip[failing], 1});
        EXPECT_EQ(DQ76180B_IRQ_mask_set(0, 0x03ff), -1) << failing;
        EXPECT_EQ(dqsim::register_accesses().size(), 3u);
        // Each access overwrites Status, so a failure in the first or second is hidden by the
        // success of the third. Only the return value tells of it.
        EXPECT_EQ(status_now(), failing == 2 ? -1 : 0);

        // Reading starts with the port byte and setting ends with it, so the commands and skips
        // are arranged differently here.
        const unsigned long read_commands[] = {cmd::kByteRead, cmd::kWordRead, cmd::kWordRead};
        const int read_skip[] = {0, 0, 1};
        dqsim::clear_failures();
        dqsim::clear_requests();
        dqsim::poke(0, Window::Base, 1, 38, 0x0f);
        dqsim::poke(0, Window::Base, 2, 22, 1);
        dqsim::poke(0, Window::Base, 2, 54, 1);
        dqsim::inject({read_commands[failing], -1, read_skip[failing], 1});
        unsigned short mask = 0xbeef;
        EXPECT_EQ(DQ76180B_IRQ_mask_read(0, &mask), -1) << failing;
        EXPECT_EQ(dqsim::register_accesses().size(), 3u);
        EXPECT_EQ(status_now(), failing == 2 ? -1 : 0);
        // A failed read counts as zero. The full result would be 0x030f; losing the byte leaves
        // 0x0300, losing the word at 22 leaves 0x020f and losing the word at 54 leaves 0x010f.
        const unsigned short lost_bit[] = {0x000f, 0x0100, 0x0200};
        EXPECT_EQ(mask, 0x030f & ~lost_bit[failing]) << "stored also after a failed read";
    }
}

TEST_F(Irq, PolarityIsOneByteAtThirtySix) {
    for (unsigned char polarity : {0, 1}) {
        dqsim::clear_requests();
        EXPECT_EQ(DQ76180B_IRQ_IO_polarity_set(0, polarity), 0);
        EXPECT_EQ(dqsim::register_accesses(), (std::vector<RegisterAccess>{write_byte(36, polarity)}));
    }
    // The setter refuses 2, so it has to be poked in. The reader passes it on without a range
    // check.
    dqsim::poke(0, Window::Base, 1, 36, 2);
    unsigned char polarity = 0;
    EXPECT_EQ(DQ76180B_IRQ_IO_polarity_read(0, &polarity), 0);
    EXPECT_EQ(polarity, 2) << "the whole register byte";
    dqsim::inject({cmd::kByteRead, 36, 0, 1});
    EXPECT_EQ(DQ76180B_IRQ_IO_polarity_read(0, &polarity), -1);
    EXPECT_EQ(status_now(), -1);
}

// Bits 8 and 9 of the reply word are dropped and replaced by bit 0 of the two flags. A word of
// 0x0300 with both flags 0 gives 0, while flags 0xfffe and 3 give 0x0200, because only the second
// has bit 0 set.
TEST_F(Irq, StatusTakesTheChannelBitsFromTheirFlags) {
    const struct {
        dqsim::StatusReply reply;
        unsigned short status;
    } cases[] = {
        {{0x00a5, 1, 0}, 0x01a5},
        {{0x0300, 0, 0}, 0x0000},
        {{0xfc00, 0, 1}, 0xfe00},  // bits 10-15 pass as sent
        {{0x0000, 0xfffe, 3}, 0x0200},
    };
    for (const auto &c : cases) {
        dqsim::set_status_reply(0, c.reply);
        unsigned short status = 0xbeef;
        EXPECT_EQ(DQ76180B_IRQ_status_read(0, &status), 0);
        EXPECT_EQ(status, c.status) << std::hex << c.reply.word;
    }
    dqsim::clear_requests();
    unsigned short status = 0xbeef;
    dqsim::inject({cmd::kIrqStatus, -1, 0, 1});
    EXPECT_EQ(DQ76180B_IRQ_status_read(0, &status), -1);
    // This differs from mask_read, which stores a partial result even when it fails.
    EXPECT_EQ(status, 0xbeef) << "a failed status read leaves the output";
    EXPECT_EQ(status_now(), -1);
    const std::vector<dqsim::Request> log = dqsim::requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].in.base_address, dqsim::default_base_address(0)) << "a plain copy of the card's entry";
}

TEST_F(Irq, EnableReadsAndWritesBackTheLatchesThenSwitchesTheCardOn) {
    dqsim::poke(0, Window::Base, 1, 40, 0x81);
    dqsim::poke(0, Window::Tc, 2, 24, 1);
    dqsim::poke(0, Window::Tc, 2, 56, 0);
    EXPECT_EQ(DQ76180B_IRQ_enable(0), 0);
    EXPECT_EQ(dqsim::register_accesses(), enable_sequence(0x81, 1, 0));
    const std::vector<dqsim::Request> log = dqsim::requests();
    // Seven register accesses plus the enable request.
    ASSERT_EQ(log.size(), 8u);
    // Entry 2 is the first channel latch read, so its request must carry the Tc address where the
    // others carry the base address.
    EXPECT_EQ(log[2].in.base_address, dqsim::default_tc_address(0));
    EXPECT_EQ(log.back().command, cmd::kIrqEnable);
    EXPECT_EQ(log.back().in.base_address, dqsim::default_base_address(0));
    // The enable request carries the same offset and value as the register write just before it.
    EXPECT_EQ(log.back().in.reg_offset, 118);
    EXPECT_EQ(log.back().in.value.byte, 1);
    EXPECT_TRUE(dqsim::interrupts_signalled(0));
    EXPECT_EQ(dqsim::peek(0, Window::Base, 1, 40), 0) << "writing the latch back clears it";

    // Again: the registers once more, but no second enable request.
    dqsim::clear_requests();
    EXPECT_EQ(DQ76180B_IRQ_enable(0), 0);
    // The first enable cleared the latches, so they now read 0, yet the whole sequence runs again.
    EXPECT_EQ(dqsim::register_accesses(), enable_sequence(0, 0, 0));
    EXPECT_EQ(enable_requests(), 1u);
}

TEST_F(Irq, EnableAfterAFailedEnableRequestSendsItAgain) {
    dqsim::inject({cmd::kIrqEnable, -1, 0, 1});
    EXPECT_EQ(DQ76180B_IRQ_enable(0), -1);
    EXPECT_EQ(status_now(), -1);
    EXPECT_EQ(DQ76180B_IRQ_enable(0), 0);
    // The failed request is counted as well.
    EXPECT_EQ(enable_requests(), 2u);
    EXPECT_EQ(DQ76180B_IRQ_enable(0), 0);
    EXPECT_EQ(enable_requests(), 2u) << "enabled now: not sent again";

    // The flag stays set after a failed request, so a disable still turns the card off.
    dqsim::inject({cmd::kIrqEnable, -1, 0, 1});
    // Disable sends no enable request, so the injected failure stays pending through this call and
    // hits the enable that follows.
    ASSERT_EQ(DQ76180B_IRQ_disable(0), 0);
    EXPECT_EQ(DQ76180B_IRQ_enable(0), -1);
    dqsim::clear_requests();
    EXPECT_EQ(DQ76180B_IRQ_disable(0), 0);
    EXPECT_EQ(register_writes(), (std::vector<RegisterAccess>{write_byte(118, 0)}));
    // One release from each of the two disables; the log was cleared between them but the count
    // was not.
    EXPECT_EQ(dqsim::request_count(cmd::kIrqRelease), 2u);
}

// Unlike the mask functions, which carry on after a failure, enable gives up at once. No later
// register is touched, and the card is not marked as enabled.
TEST_F(Irq, EnableStopsAtTheFirstFailingRegisterRequest) {
    const struct {
        unsigned long command;
        int offset;
    } steps[] = {
        {cmd::kByteRead, 40}, {cmd::kByteWrite, 40}, {cmd::kWordRead, 24}, {cmd::kWordWrite, 24},
        {cmd::kWordRead, 56}, {cmd::kWordWrite, 56}, {cmd::kByteWrite, 118},
    };
    const std::vector<RegisterAccess> full = enable_sequence(0, 0, 0);
    for (size_t step = 0; step < std::size(steps); ++step) {
        dqsim::clear_failures();
        dqsim::clear_requests();
        dqsim::inject({steps[step].command, steps[step].offset, 0, 1});
        EXPECT_EQ(DQ76180B_IRQ_enable(0), -1) << step;
        const std::vector<RegisterAccess> accesses = dqsim::register_accesses();
        // The failing access is logged too, so a failure at step 2 leaves three entries. The
        // assertion also guards the indexing below.
        ASSERT_EQ(accesses.size(), step + 1);
        for (size_t i = 0; i < step; ++i) EXPECT_EQ(accesses[i], full[i]);
        EXPECT_EQ(accesses[step].result, -1);
        EXPECT_EQ(enable_requests(), 0u);
        // The enabled flag is untouched: a disable has nothing to do.
        dqsim::clear_requests();
        EXPECT_EQ(DQ76180B_IRQ_disable(0), 0);
        EXPECT_EQ(dqsim::requests().size(), 0u);
    }
}

TEST_F(Irq, DisableSwitchesTheCardOffAndReleasesIt) {
    ASSERT_EQ(DQ76180B_IRQ_enable(0), 0);
    dqsim::clear_requests();
    EXPECT_EQ(DQ76180B_IRQ_disable(0), 0);
    const std::vector<dqsim::Request> log = dqsim::requests();
    ASSERT_EQ(log.size(), 2u);
    // The card is switched off by its register first, and only then is the release sent.
    EXPECT_EQ(dqsim::register_accesses(), (std::vector<RegisterAccess>{write_byte(118, 0)}));
    EXPECT_EQ(log[1].command, cmd::kIrqRelease);
    EXPECT_EQ(log[1].in.reg_offset, 118);
    EXPECT_FALSE(dqsim::interrupts_signalled(0));

    dqsim::clear_requests();
    EXPECT_EQ(DQ76180B_IRQ_disable(0), 0);
    EXPECT_EQ(dqsim::requests().size(), 0u) << "a disabled card is left alone";
}

TEST_F(Irq, FailedDisableWriteChangesNothingButAFailedReleaseIsReportedAfterTheRest) {
    ASSERT_EQ(DQ76180B_IRQ_process_link(0, record_callback), 0);
    ASSERT_EQ(DQ76180B_IRQ_enable(0), 0);
    // Taken after the link, so this count includes the service thread.
    const int linked = thread_count();
    // With this write failing, disable returns before the release and leaves flag and thread
    // alone, so the next call can try the whole disable again.
    dqsim::inject({cmd::kByteWrite, 118, 0, 1});
    EXPECT_EQ(DQ76180B_IRQ_disable(0), -1);
    EXPECT_EQ(dqsim::request_count(cmd::kIrqRelease), 0u);
    EXPECT_EQ(thread_count(), linked) << "the thread keeps running";

    dqsim::inject({cmd::kIrqRelease, -1, 0, 1});
    // By the time the release fails, the card is already off. The cleanup is completed and the
    // error only reported, so a repeated disable has nothing left to send.
    EXPECT_EQ(DQ76180B_IRQ_disable(0), -1);
    EXPECT_EQ(status_now(), -1);
    EXPECT_TRUE(wait_for_thread_count(linked - 1)) << "the thread was cancelled all the same";
    dqsim::clear_requests();
    EXPECT_EQ(DQ76180B_IRQ_disable(0), 0);
    EXPECT_EQ(dqsim::requests().size(), 0u) << "both flags were cleared";
}

TEST_F(Irq, LinkInstallsTheHandlerAndAsksForSignals) {
    EXPECT_EQ(DQ76180B_IRQ_process_link(0, record_callback), 0);
    struct sigaction installed {};
    // With a null new action, sigaction only reports the installed handler and changes nothing.
    ASSERT_EQ(sigaction(SIGIO, nullptr, &installed), 0);
    EXPECT_EQ(installed.sa_handler, DQ76180B_sigaction);
    EXPECT_TRUE(installed.sa_flags & SA_RESTART);
    EXPECT_FALSE(installed.sa_flags & SA_RESETHAND) << "stays installed after each delivery";
    // The owner is the process that the driver's SIGIO goes to, so the link has to name this one.
    EXPECT_EQ(dqsim::owner_pid(), getpid());
    EXPECT_TRUE(dqsim::async_notification());
    EXPECT_EQ(dqsim::requests().size(), 0u) << "linking sends no request";
}

TEST_F(Irq, TheCallbackIsKeptWholeAndInTheEntryOnlyWhereItFits) {
    ASSERT_EQ(DQ76180B_IRQ_process_link(0, record_callback), 0);
    ASSERT_EQ(DQ76180B_IRQ_mask_set(0, 1), 0);
    ASSERT_EQ(DQ76180B_IRQ_enable(0), 0);
    dqsim::clear_requests();
    fire(0);
    ASSERT_TRUE(callback_log().wait_for(0, 1));
    EXPECT_EQ(callback_log().calls().back().tag, 1) << "called through the whole pointer";
    // The acknowledge carries the table entry itself, callback field included.
    ASSERT_TRUE(wait_for_acknowledgements(0, 1));
    for (const dqsim::Request &request : dqsim::requests()) {
        if (request.command != cmd::kIrqAcknowledge) continue;
        const auto address = reinterpret_cast<uintptr_t>(&record_callback);
        if (sizeof(void *) == 4)
            EXPECT_EQ(request.in.callback, address);
        else
            EXPECT_EQ(request.in.callback, 0u) << "never a truncated pointer";
        // The first acknowledge settles it; the failure below is reached only if the log holds
        // none.
        return;
    }
    ADD_FAILURE() << "no acknowledge";
}

TEST_F(Irq, LinkReportsAServiceThreadThatCannotBeCreatedAndTheNextLinkTriesAgain) {
    make_status_fail();
    // A default stack larger than the address space: every thread creation
    // fails with EAGAIN until the default is put back.
    pthread_attr_t usual;
    ASSERT_EQ(pthread_getattr_default_np(&usual), 0);
    pthread_attr_t unmappable;
    pthread_attr_init(&unmappable);
    // On 64-bit this is 2^62 bytes; on 32-bit it is 1 MiB short of 4 GiB. Neither can be mapped as
    // a stack.
    const size_t too_large = sizeof(void *) == 8 ? size_t{1} << 62 : size_t{0xfff00000};
    ASSERT_EQ(pthread_attr_setstacksize(&unmappable, too_large), 0);
    ASSERT_EQ(pthread_setattr_default_np(&unmappable), 0);
    const int threads = thread_count();
    errno = 0;
    const int linked = DQ76180B_IRQ_process_link(0, record_callback);
    // Saved at once, because the calls that follow may change errno.
    const int error = errno;
    // The default applies to the whole process, so it is put back before any check can end the
    // test; otherwise later tests could not create threads either.
    ASSERT_EQ(pthread_setattr_default_np(&usual), 0);
    pthread_attr_destroy(&unmappable);
    pthread_attr_destroy(&usual);

    EXPECT_EQ(linked, -1);
    EXPECT_EQ(error, EAGAIN);
    EXPECT_EQ(thread_count(), threads);
    EXPECT_EQ(status_now(), -1) << "no request was made";
    EXPECT_TRUE(dqsim::async_notification()) << "the rest of the link is done";

    callback_log().clear();
    ASSERT_EQ(DQ76180B_IRQ_process_link(0, record_callback), 0) << "the next link tries again";
    // The failed attempt must not be remembered as a running thread, or this link would create
    // none and the interrupt below would never be served.
    EXPECT_EQ(thread_count(), threads + 1);
    ASSERT_EQ(DQ76180B_IRQ_mask_set(0, 1), 0);
    ASSERT_EQ(DQ76180B_IRQ_enable(0), 0);
    fire(0);
    EXPECT_TRUE(callback_log().wait_for(0, 1));
    EXPECT_TRUE(wait_for_acknowledgements(0, 1));
}
