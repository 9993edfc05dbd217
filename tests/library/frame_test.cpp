// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "card_fixture.h"

using namespace dqtest;
using dq76180b::cmd::kByteRead;
using dq76180b::cmd::kEnumerate;

namespace {

// Builds the text startup prints for one card, with the number in decimal and both addresses in
// hex without a 0x prefix. For card 3 at 0xe200 the middle lines end in "CardID:3" and
// "Base_address:e200". Tests join these blocks in the order the indexes are asked.
std::string card_lines(unsigned number, unsigned base, unsigned tc) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "---------DQ76180B_DLL:--------\n#DQ76180B CardID:%u\n#DQ76180B Base_address:%x\n"
                  "#DQ76180B TC_address:%x\n",
                  number, base, tc);
    return text;
}

// Returns the result of DQ76180B_initial and leaves what it printed in output, so a single start
// can be checked for both.
int start_capturing(std::string &output) {
    return capture_stdout(DQ76180B_initial, output);
}

}  // namespace

TEST(Startup, PrintsFourLinesPerCardFoundAndTablesThem) {
    dqsim::reset(dqsim::cards({0, 3}));
    std::string output;
    ASSERT_EQ(start_capturing(output), 0);
    // The addresses follow a card's position in the list, not its number: card 3 is second, so it
    // gets 0xe200.
    EXPECT_EQ(output, card_lines(0, 0xe000, 0xe100) + card_lines(3, 0xe200, 0xe300));
    unsigned short base = 0;
    EXPECT_EQ(DQ76180B_info(3, &base), 0);
    EXPECT_EQ(base, 0xe200);
    // Index 1 did answer, but as card 3. The lookup goes by card number, so number 1 stays
    // unknown.
    EXPECT_EQ(DQ76180B_info(1, &base), ERR_CARD_ID);
    EXPECT_EQ(dqsim::request_count(kEnumerate), 16u) << "every index is asked, whatever the count";
    EXPECT_EQ(DQ76180B_close(), 0);
}

TEST(Startup, MissingDeviceNodeGivesOpenError) {
    dqsim::Setup setup;
    setup.device_node = false;
    dqsim::reset(setup);
    // Cleared first, so that ENOENT below can only come from this start.
    errno = 0;
    EXPECT_EQ(DQ76180B_initial(), ERR_OPEN_DEVICE);
    EXPECT_EQ(errno, ENOENT) << "errno says why the node could not be opened";
    EXPECT_EQ(dqsim::request_count(), 0u);
    unsigned short base = 0;
    EXPECT_EQ(DQ76180B_info(0, &base), ERR_CARD_ID);
}

TEST(Startup, NoCardGivesNoCardErrorAndLeavesTheDeviceOpenUntilClose) {
    dqsim::Setup setup;
    setup.cards.clear();
    dqsim::reset(setup);
    std::string output;
    EXPECT_EQ(start_capturing(output), ERR_NO_CARD);
    EXPECT_EQ(output, "");
    // The failed start still holds the device descriptor, so a caller has to close even after
    // ERR_NO_CARD.
    EXPECT_EQ(dqsim::open_descriptors(), 1);
    for (unsigned char card = 0; card < 16; ++card) EXPECT_EQ(DQ76180B_initial_calibration(card), ERR_CARD_ID);
    EXPECT_EQ(DQ76180B_close(), 0);
    EXPECT_EQ(dqsim::open_descriptors(), 0);
}

TEST(Startup, CountOnlyDecidesWhetherToEnumerate) {
    // The driver's count says one card, but two indexes answer: both are taken.
    dqsim::Setup setup = dqsim::cards({2, 5});
    setup.reported_count = 1;
    dqsim::reset(setup);
    std::string output;
    ASSERT_EQ(start_capturing(output), 0);
    unsigned short base = 0;
    EXPECT_EQ(DQ76180B_info(2, &base), 0);
    EXPECT_EQ(DQ76180B_info(5, &base), 0);
    DQ76180B_close();
}

TEST(Startup, LaterIndexWithTheSameNumberOverwritesTheEntry) {
    dqsim::Setup setup;
    // Each entry gives the enumeration index, the card number, the base address and the TC
    // address. Both indexes claim card number 4.
    setup.cards = {{0, 4, 0x1000, 0x1100}, {1, 4, 0x2000, 0x2100}};
    dqsim::reset(setup);
    std::string output;
    ASSERT_EQ(start_capturing(output), 0);
    // Both finds are printed, although the table keeps just one of them.
    EXPECT_EQ(output, card_lines(4, 0x1000, 0x1100) + card_lines(4, 0x2000, 0x2100));
    unsigned short base = 0;
    EXPECT_EQ(DQ76180B_info(4, &base), 0);
    // Index 1 is asked after index 0, so its 0x2000 replaces 0x1000.
    EXPECT_EQ(base, 0x2000);
    DQ76180B_close();
}

TEST(Startup, CardNumberWithoutTableSlotIsSkippedSilently) {
    dqsim::Setup setup;
    // Table slots run from 0 to 15, so numbers 16 and 255 have no place while number 1, found at
    // index 2, does. The zero addresses make the simulator use its defaults for the index, as the
    // expected text shows.
    setup.cards = {{0, 16, 0, 0}, {1, 255, 0, 0}, {2, 1, 0, 0}};
    dqsim::reset(setup);
    std::string output;
    ASSERT_EQ(start_capturing(output), 0);
    EXPECT_EQ(output, card_lines(1, dqsim::default_base_address(2), dqsim::default_tc_address(2)));
    DQ76180B_close();
}

TEST(Startup, FailingEnumerationSkipsTheIndexAndStatusKeepsTheLastResult) {
    dqsim::reset(dqsim::cards({0, 1}));
    dqsim::inject({kEnumerate, -1, 0, 1});  // index 0 fails
    std::string output;
    ASSERT_EQ(start_capturing(output), 0);
    // One failed index does not end the search: index 1 is still asked, and startup returns 0.
    EXPECT_EQ(output, card_lines(1, 0xe200, 0xe300));
    // For a card that is present this call hands back the stored status. The last request of
    // startup asked index 15, which failed, so the status is -1 even though startup succeeded.
    EXPECT_EQ(DQ76180B_initial_calibration(1), -1) << "index 15 has no card";
    DQ76180B_close();
}

TEST(Startup, InfoGivesTheLowSixteenBitsOfTheBaseAddress) {
    dqsim::Setup setup;
    setup.cards = {{0, 0, 0x12345678, 0x9abc}};
    dqsim::reset(setup);
    std::string output;
    ASSERT_EQ(start_capturing(output), 0);
    unsigned short base = 0;
    EXPECT_EQ(DQ76180B_info(0, &base), 0);
    // The result is an unsigned short, so 0x12345678 loses its upper half 0x1234.
    EXPECT_EQ(base, 0x5678);
    DQ76180B_close();
}

TEST(Startup, CanStartAgainAfterClose) {
    for (int round = 0; round < 3; ++round) {
        dqsim::reset();
        std::string output;
        ASSERT_EQ(start_capturing(output), 0);
        // A write that succeeds shows that the new start has a working descriptor, not just a
        // filled table.
        EXPECT_EQ(DQ76180B_WriteByte(0, 1, 2, 0x5a), 0);
        ASSERT_EQ(DQ76180B_close(), 0);
    }
}

// Adds nothing to CardTest. The tests below rely on it having started the library with card 0
// alone, at base 0xe000 and TC address 0xe100.
class Frame : public CardTest {};

TEST_F(Frame, CardChecksSendNothingAndKeepStatus) {
    dqsim::inject({kByteRead, -1, 0, 1});
    unsigned char byte = 0;
    ASSERT_EQ(DQ76180B_ReadByte(0, 1, 0, &byte), -1);  // Status is now -1
    // Drops the failed read from the log, so that the count below covers just the refused calls.
    dqsim::clear_requests();
    unsigned short base = 0;
    // 1 and 15 have a table slot but no card, 16 is the first number past the table, and 255 is
    // the largest an unsigned char holds.
    for (unsigned char card : {1, 15, 16, 200, 255}) {
        EXPECT_EQ(DQ76180B_info(card, &base), ERR_CARD_ID) << int(card);
        EXPECT_EQ(DQ76180B_initial_calibration(card), ERR_CARD_ID) << int(card);
    }
    EXPECT_EQ(dqsim::requests().size(), 0u);
    EXPECT_EQ(status_now(), -1);
}

TEST_F(Frame, PrimitivesRefuseCardsBeyondTheTableAndSendNothing) {
    // Leaves the status at -1, so a refused call that stored 0 or ERR_CARD_ID would be noticed at
    // the end.
    make_status_distinct();
    unsigned char byte = 0x11;
    unsigned short word = 0x2222;
    for (unsigned char card : {16, 17, 255}) {
        EXPECT_EQ(DQ76180B_WriteByte(card, 1, 0, 1), ERR_CARD_ID) << int(card);
        EXPECT_EQ(DQ76180B_WriteWord(card, 1, 0, 1), ERR_CARD_ID) << int(card);
        EXPECT_EQ(DQ76180B_ReadByte(card, 1, 0, &byte), ERR_CARD_ID) << int(card);
        EXPECT_EQ(DQ76180B_ReadWord(card, 1, 0, &word), ERR_CARD_ID) << int(card);
    }
    // A refused read must leave the caller's variable as it was.
    EXPECT_EQ(byte, 0x11);
    EXPECT_EQ(word, 0x2222);
    EXPECT_EQ(dqsim::requests().size(), 0u);
    EXPECT_EQ(status_now(), -1);
}

TEST_F(Frame, ServiceThreadBodyGivenARecordOfNoCardReturnsAtOnce) {
    // The last number would turn into -1 if it were taken as a signed int, and so slip past a
    // check of the upper bound alone.
    for (const uint32_t number : {16u, 255u, 0xffffffffu}) {
        dq76180b::CardRecord record{};
        record.card_number = number;
        EXPECT_EQ(ThreadProc(&record), nullptr) << number;
    }
    EXPECT_EQ(dqsim::requests().size(), 0u);
}

TEST_F(Frame, PrimitivesSendOneRequestOnTheBaseWindow) {
    // Offset 240 is a register no part of the card gives a meaning.
    unsigned char byte = 0;
    unsigned short word = 0;
    EXPECT_EQ(DQ76180B_WriteByte(0, 1, 240, 0xa5), 0);
    EXPECT_EQ(DQ76180B_WriteWord(0, 0, 240, 0x1234), 0);
    // The word written to the same offset has not changed the byte: the simulator keeps byte and
    // word registers apart.
    EXPECT_EQ(DQ76180B_ReadByte(0, 0, 240, &byte), 0);
    EXPECT_EQ(DQ76180B_ReadWord(0, 1, 240, &word), 0);
    EXPECT_EQ(byte, 0xa5);
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(dqsim::register_accesses(),
              (std::vector<RegisterAccess>{write_byte(240, 0xa5), write_word(240, 0x1234), read_byte(240, 0xa5),
                                           read_word(240, 0x1234)}));
    // The record carries a copy of the card's table entry.
    for (const dqsim::Request &request : dqsim::requests()) {
        EXPECT_EQ(request.in.card_number, 0u);
        EXPECT_EQ(request.in.base_address, 0xe000u);
        EXPECT_EQ(request.in.tc_address, 0xe100u);
    }
}

TEST_F(Frame, OffsetAboveSixteenBitsSendsItsLowSixteenBits) {
    // 0x10000 + 20 is 65556, and its low sixteen bits are 20.
    EXPECT_EQ(DQ76180B_WriteWord(0, 1, 0x10000 + 20, 7), 0);
    EXPECT_EQ(dqsim::register_accesses(), (std::vector<RegisterAccess>{write_word(20, 7)}));
}

TEST_F(Frame, EveryPrimitiveSendsAllSixteenBitsOfTheOffset) {
    struct Case {
        unsigned long offset;
        uint16_t sent;
    };
    // 255 and 256 lie on either side of what one byte can hold. An offset cut to eight bits would
    // send 0x1f0 as 0xf0 and 256 as 0.
    for (const Case &c : {Case{255, 255}, Case{256, 256}, Case{0x1f0, 0x1f0}, Case{0xffff, 0xffff},
                          Case{0x10000 + 256, 256}}) {
        dqsim::clear_requests();
        unsigned char byte = 0;
        unsigned short word = 0;
        // Past the window the card refuses them; the offset sent is the point.
        DQ76180B_WriteByte(0, 1, c.offset, 1);
        DQ76180B_WriteWord(0, 1, c.offset, 1);
        DQ76180B_ReadByte(0, 1, c.offset, &byte);
        DQ76180B_ReadWord(0, 1, c.offset, &word);
        const std::vector<dqsim::Request> log = dqsim::requests();
        // Four requests mean that the library passes such offsets on and leaves the refusal to the
        // card.
        ASSERT_EQ(log.size(), 4u) << c.offset;
        for (const dqsim::Request &request : log) EXPECT_EQ(request.in.reg_offset, c.sent) << c.offset;
    }
}

TEST_F(Frame, ReadsDeliverTheValueFieldEvenWhenTheRequestFails) {
    // The register holds 0x1111, so 0xbeef can only have come from the reply of the failed
    // request.
    dqsim::poke(0, Window::Base, 2, 8, 0x1111);
    dqsim::inject({dq76180b::cmd::kWordRead, 8, 0, 2, EIO, 0xbeef});
    unsigned short word = 0;
    EXPECT_EQ(DQ76180B_ReadWord(0, 1, 8, &word), -1);
    EXPECT_EQ(word, 0xbeef);
    EXPECT_EQ(status_now(), -1);
    // Without a reply the field is the zero of the copied table entry.
    dqsim::poke(0, Window::Base, 1, 8, 0x22);
    dqsim::inject({kByteRead, 8, 0, 1});
    // Neither the starting 0x77 nor the 0x22 in the register may come out: the read stores the
    // record's value field even when it fails.
    unsigned char byte = 0x77;
    EXPECT_EQ(DQ76180B_ReadByte(0, 1, 8, &byte), -1);
    EXPECT_EQ(byte, 0);
}

TEST_F(Frame, ResultOfEachRequestBecomesStatus) {
    // Fails a single write, so the same call succeeds the second time and must replace the -1.
    dqsim::inject({dq76180b::cmd::kByteWrite, -1, 0, 1});
    EXPECT_EQ(DQ76180B_WriteByte(0, 1, 2, 1), -1);
    EXPECT_EQ(status_now(), -1);
    EXPECT_EQ(DQ76180B_WriteByte(0, 1, 2, 1), 0);
    EXPECT_EQ(status_now(), 0);
}

TEST(Shutdown, CloseBeforeStartClosesNoDescriptor) {
    dqsim::reset();
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    EXPECT_EQ(DQ76180B_close(), 0);
    // F_GETFD returns -1 for a descriptor that is not open. Descriptor 0 is checked because a
    // device number left at zero would make close shut standard input.
    EXPECT_NE(fcntl(0, F_GETFD), -1) << "standard input is still open";
    EXPECT_NE(fcntl(pipe_ends[0], F_GETFD), -1);
    EXPECT_NE(fcntl(pipe_ends[1], F_GETFD), -1);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

TEST(Shutdown, LaterCallsFailAndNeverReachAFileOpenedAfterClose) {
    dqsim::reset();
    ASSERT_EQ(DQ76180B_initial(), 0);
    ASSERT_EQ(DQ76180B_close(), 0);
    EXPECT_EQ(dqsim::open_descriptors(), 0);
    // A file opened now may get the number the device had.
    const int other = open("/dev/null", O_RDWR);
    ASSERT_GE(other, 0);
    dqsim::clear_requests();
    unsigned char byte = 0;
    EXPECT_EQ(DQ76180B_WriteByte(0, 1, 0, 1), -1);
    EXPECT_EQ(DQ76180B_ReadByte(0, 1, 0, &byte), -1);
    // Closing twice is allowed and returns 0 again.
    EXPECT_EQ(DQ76180B_close(), 0);
    EXPECT_NE(fcntl(other, F_GETFD), -1) << "a second close must not close it";
    EXPECT_EQ(dqsim::requests().size(), 0u);
    close(other);
}
