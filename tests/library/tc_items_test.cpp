// SPDX-License-Identifier: MIT
// Timer/counter items and polarities: checks, the registers each item
// reaches, the count load through the preset, and what failures leave.
#include <functional>
#include <string>
#include <vector>

#include "card_fixture.h"

using namespace dqtest;
using dq76180b::cmd::kWordRead;
using dq76180b::cmd::kWordWrite;
using Accesses = std::vector<RegisterAccess>;

namespace {

class TcItems : public CardTest {
protected:
    // Makes one matching request fail with EIO after `skip` others have gone through; `reply` is
    // what a failing read still delivers. The request it hits uses the failure up, so a loop can
    // arm a new one per case.
    static void fail(unsigned long command, uint16_t offset, int skip = 0, int reply = -1) {
        dqsim::inject(dqsim::Failure{command, offset, skip, 1, EIO, reply});
    }
};

// Targets of the read calls below, which capture nothing: a test plants a marker here and looks
// for it after the call.
unsigned int out_value = 0;
unsigned char out_bit = 0;

// Everything but card and channel is fixed to a valid argument, so an error code can come from
// those two alone.
struct ItemCall {
    std::string name;
    std::function<int(unsigned char card, unsigned char channel)> call;
};

const std::vector<ItemCall> &item_calls() {
    static const std::vector<ItemCall> calls = {
        {"TC_set", [](unsigned char c, unsigned char ch) { return DQ76180B_TC_set(c, ch, 1, 0); }},
        {"TC_read", [](unsigned char c, unsigned char ch) { return DQ76180B_TC_read(c, ch, 1, &out_value); }},
        {"input_polarity_set",
         [](unsigned char c, unsigned char ch) { return DQ76180B_TC_input_polarity_set(c, ch, 0, 1); }},
        {"input_polarity_read",
         [](unsigned char c, unsigned char ch) { return DQ76180B_TC_input_polarity_read(c, ch, 0, &out_bit); }},
        {"output_polarity_set",
         [](unsigned char c, unsigned char ch) { return DQ76180B_TC_output_polarity_set(c, ch, 1); }},
        {"output_polarity_read",
         [](unsigned char c, unsigned char ch) { return DQ76180B_TC_output_polarity_read(c, ch, &out_bit); }},
    };
    return calls;
}

}  // namespace

// Channel 2 with selector 3 breaks two rules and must give the channel's code, which fixes the
// order of the checks. The status still reads -1 at the end: a failed check returns its code
// without storing it, unlike an unavailable item.
TEST_F(TcItems, ChecksCardChannelThenSelectorOrValueBeforeAnyAccess) {
    make_status_distinct();
    for (const CheckCase &c : card_then_unit_cases(ERR_TC_CHANNEL)) {
        for (const ItemCall &call : item_calls()) {
            out_value = 0xdead;
            out_bit = 0xee;
            EXPECT_EQ(call.call(c.card, c.unit), c.expected) << call.name << " card " << int(c.card);
            EXPECT_EQ(out_value, 0xdeadu) << call.name;
            EXPECT_EQ(out_bit, 0xee) << call.name;
        }
    }
    EXPECT_EQ(DQ76180B_TC_input_polarity_set(0, 2, 3, 0), ERR_TC_CHANNEL);
    EXPECT_EQ(DQ76180B_TC_input_polarity_set(0, 0, 3, 0), ERR_VALUE);
    EXPECT_EQ(DQ76180B_TC_input_polarity_read(0, 0, 2, &out_bit), ERR_VALUE);
    EXPECT_EQ(DQ76180B_TC_output_polarity_set(0, 0, 2), ERR_VALUE);
    EXPECT_TRUE(dqsim::requests().empty());
    EXPECT_EQ(status_now(), -1);
}

// The set call lets selector 2 past its range check, though the read call refuses it, and turns it
// down after reading offset 4 of channel 1 (32 + 4 = 36). No write follows, and the status does
// not take the returned ERR_PARAMETER.
TEST_F(TcItems, InputSelectorTwoFailsAfterOneRead) {
    make_status_distinct();
    preset_word(36, 0x00ff);
    EXPECT_EQ(DQ76180B_TC_input_polarity_set(0, 1, 2, 1), ERR_PARAMETER);
    EXPECT_EQ(dqsim::register_accesses(), (Accesses{read_word(36, 0x00ff)}));
    EXPECT_EQ(status_now(), 0) << "the read's result";
}

TEST_F(TcItems, ItemNineIsNotAvailableAndStoredAsTheResult) {
    out_value = 77;
    make_status_distinct();
    EXPECT_EQ(DQ76180B_TC_set(0, 0, 9, 1), ERR_NOT_AVAILABLE);
    EXPECT_EQ(status_now(), ERR_NOT_AVAILABLE);
    // Reset between the calls, or the code stored by the first would satisfy the second check.
    make_status_distinct();
    EXPECT_EQ(DQ76180B_TC_read(0, 1, 255, &out_value), ERR_NOT_AVAILABLE);
    EXPECT_EQ(status_now(), ERR_NOT_AVAILABLE);
    EXPECT_EQ(out_value, 77u);
    EXPECT_TRUE(dqsim::requests().empty());
}

// Items 5 and 6 are tested apart because they span two registers. A value wider than 16 bits is
// cut, not refused: 0x1234f is written as 0x234f. Channel 1 uses the same offsets plus 32, so item
// 7 goes to 18 or 50.
TEST_F(TcItems, SingleRegisterItemsWriteTheLowHalfOfTheValue) {
    struct Case {
        unsigned char item;
        unsigned int value;
        uint16_t offset, written;
    };
    for (const Case &c : {Case{0, 1, 0, 1}, Case{1, 3, 2, 3}, Case{2, 0x1234f, 4, 0x234f}, Case{3, 0xc, 6, 0xc},
                          Case{4, 1, 8, 1}, Case{7, 0x10005, 18, 5}, Case{8, 2, 20, 2}}) {
        for (unsigned char channel : {0, 1}) {
            dqsim::clear_requests();
            EXPECT_EQ(DQ76180B_TC_set(0, channel, c.item, c.value), 0);
            EXPECT_EQ(dqsim::register_accesses(), (Accesses{write_word(32 * channel + c.offset, c.written)}))
                << "item " << int(c.item) << " channel " << int(channel);
        }
    }
}

// 0x20003 splits into 2 for offset 12 and 3 for offset 10. Without a write to offset 16 the count
// is left alone.
TEST_F(TcItems, PresetItemWritesHighThenLowAndLoadsNothing) {
    EXPECT_EQ(DQ76180B_TC_set(0, 0, 5, 0x20003), 0);
    EXPECT_EQ(dqsim::register_accesses(), (Accesses{write_word(12, 2), write_word(10, 3)}));
}

// Writing 1 to offset 16 (48 on channel 1) copies the preset into the count. So the call saves the
// old preset 0x64, puts 5 in its place, loads, and writes 0x64 back; the reads afterwards must
// find count 5 and preset 0x64.
TEST_F(TcItems, CountItemLoadsThroughThePresetAndPutsThePresetBack) {
    preset_word(44, 0x0000);
    preset_word(42, 0x0064);
    EXPECT_EQ(DQ76180B_TC_set(0, 1, 6, 5), 0);
    EXPECT_EQ(dqsim::register_accesses(),
              (Accesses{read_word(44, 0), read_word(42, 0x64), write_word(44, 0), write_word(42, 5), write_word(48, 1),
                        write_word(44, 0), write_word(42, 0x64)}));
    unsigned int count = 0, preset = 0;
    EXPECT_EQ(DQ76180B_TC_read(0, 1, 6, &count), 0);
    EXPECT_EQ(DQ76180B_TC_read(0, 1, 5, &preset), 0);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(preset, 0x64u);
}

// `accesses` is the position of the failing step, since nothing may follow it. Item 6 writes
// offsets 12 and 10 twice; a skip of 1 passes the first write and hits the one that restores the
// preset. A failure at the load, step 5, therefore ends the call with the new value still in the
// preset.
TEST_F(TcItems, PresetAndCountWritesStopAtTheFailingStep) {
    struct Case {
        unsigned char item;
        unsigned long command;
        uint16_t offset;
        int skip;
        size_t accesses;
    };
    for (const Case &c : {Case{5, kWordWrite, 12, 0, 1}, Case{5, kWordWrite, 10, 0, 2}, Case{6, kWordRead, 12, 0, 1},
                          Case{6, kWordRead, 10, 0, 2}, Case{6, kWordWrite, 12, 0, 3}, Case{6, kWordWrite, 10, 0, 4},
                          Case{6, kWordWrite, 16, 0, 5}, Case{6, kWordWrite, 12, 1, 6},
                          Case{6, kWordWrite, 10, 1, 7}}) {
        dqsim::clear_requests();
        fail(c.command, c.offset, c.skip);
        EXPECT_EQ(DQ76180B_TC_set(0, 0, c.item, 0x10002), -1) << "item " << int(c.item) << " at " << c.offset;
        const Accesses accesses = dqsim::register_accesses();
        ASSERT_EQ(accesses.size(), c.accesses) << "item " << int(c.item) << " at " << c.offset;
        EXPECT_EQ(accesses.back().result, -1);
        EXPECT_EQ(status_now(), -1);
    }
}

// The expected values show which bits an item keeps. Item 2 drops the polarity bits 2 and 3 of
// offset 4, so 0x000e reads as 2; item 3 keeps the low three bits of offset 6, so 0xffff reads as
// 7.
TEST_F(TcItems, ReadsYieldTheItemsPartOfTheRegisters) {
    struct Case {
        unsigned char item;
        uint16_t offset, contents;
        unsigned int expected;
    };
    for (const Case &c : {Case{0, 0, 0x8001, 0x8001}, Case{1, 2, 3, 3}, Case{2, 4, 0x000e, 2}, Case{3, 6, 0x000c, 4},
                          Case{3, 6, 0xffff, 7}, Case{4, 8, 1, 1}, Case{7, 18, 0xbeef, 0xbeef},
                          Case{8, 20, 2, 2}}) {
        preset_word(32 + c.offset, c.contents);
        unsigned int value = 0xdead;
        EXPECT_EQ(DQ76180B_TC_read(0, 1, c.item, &value), 0);
        EXPECT_EQ(value, c.expected) << "item " << int(c.item);
    }
    // Preset and count both hold the halves 1 and 2: 1 * 65536 + 2 = 65538.
    preset_word(12, 0x0001);
    preset_word(10, 0x0002);
    preset_word(16, 0x0001);  // the count halves
    preset_word(14, 0x0002);
    dqsim::clear_requests();
    unsigned int preset = 0, count = 0;
    EXPECT_EQ(DQ76180B_TC_read(0, 0, 5, &preset), 0);
    EXPECT_EQ(DQ76180B_TC_read(0, 0, 6, &count), 0);
    EXPECT_EQ(preset, 65538u);
    EXPECT_EQ(count, 65538u);
    EXPECT_EQ(dqsim::register_accesses(),
              (Accesses{read_word(12, 1), read_word(10, 2), read_word(16, 1), read_word(14, 2)}));
}

// The failing read delivers 0x55. Item 0 passes that on along with the -1; the others here leave
// the caller's 0xdead untouched, item 5 whichever half fails. Item 6 differs and has its own test
// below.
TEST_F(TcItems, FailedReadsStoreOnlyWhereTheItemSaysSo) {
    struct Case {
        unsigned char item;
        uint16_t failing;
        bool stored;
    };
    for (const Case &c : {Case{0, 0, true}, Case{1, 2, false}, Case{2, 4, false}, Case{3, 6, false},
                          Case{4, 8, false}, Case{5, 12, false}, Case{5, 10, false}, Case{7, 18, false},
                          Case{8, 20, false}}) {
        fail(kWordRead, c.failing, 0, 0x0055);
        unsigned int value = 0xdead;
        EXPECT_EQ(DQ76180B_TC_read(0, 0, c.item, &value), -1) << "item " << int(c.item);
        EXPECT_EQ(value, c.stored ? 0x55u : 0xdeadu) << "item " << int(c.item) << " failing at " << c.failing;
        EXPECT_EQ(status_now(), -1);
    }
}

// A failing half delivers 0 and is still combined with the other: 4 remains when the high half at
// 16 fails, 3 << 16 when the low one does. The high half is read first, so the good read after it
// overwrites the status; the return value is what reports the failure.
TEST_F(TcItems, CountReadReportsAFailureOfEitherHalf) {
    preset_word(16, 0x0003);
    preset_word(14, 0x0004);
    for (uint16_t failing : {16, 14}) {
        dqsim::clear_requests();
        fail(kWordRead, failing, 0, 0);
        unsigned int value = 0xdead;
        EXPECT_EQ(DQ76180B_TC_read(0, 0, 6, &value), -1) << "failing at " << failing;
        EXPECT_EQ(dqsim::register_accesses().size(), 2u) << "both halves are read";
        EXPECT_EQ(value, failing == 16 ? 0x00000004u : 0x00030000u) << "stored in every case";
        EXPECT_EQ(status_now(), failing == 16 ? 0 : -1) << "the last request's result";
    }
}

// Offset 4 holds the gate polarity in bit 2 and the input polarity in bit 3; offset 6 holds the
// output polarity in bit 3. The lowest bit of the value counts, so 2 clears the gate bit and
// 0x1234 becomes 0x1230.
TEST_F(TcItems, PolaritySetsChangeOneBitOfTheWordRead) {
    struct Case {
        std::string name;
        std::function<int()> call;
        uint16_t offset, contents, written;
    };
    const std::vector<Case> cases = {
        {"gate 1", [] { return DQ76180B_TC_input_polarity_set(0, 0, 0, 1); }, 4, 0x1230, 0x1234},
        {"gate 2 (lowest bit)", [] { return DQ76180B_TC_input_polarity_set(0, 0, 0, 2); }, 4, 0x1234, 0x1230},
        {"input 1", [] { return DQ76180B_TC_input_polarity_set(0, 1, 1, 1); }, 36, 0xff07, 0xff0f},
        {"input 0", [] { return DQ76180B_TC_input_polarity_set(0, 0, 1, 0); }, 4, 0x00ff, 0x00f7},
        {"output 1", [] { return DQ76180B_TC_output_polarity_set(0, 0, 1); }, 6, 0x0004, 0x000c},
        {"output 0", [] { return DQ76180B_TC_output_polarity_set(0, 1, 0); }, 38, 0x800c, 0x8004},
    };
    for (const Case &c : cases) {
        preset_word(c.offset, c.contents);
        dqsim::clear_requests();
        EXPECT_EQ(c.call(), 0) << c.name;
        EXPECT_EQ(dqsim::register_accesses(), (Accesses{read_word(c.offset, c.contents), write_word(c.offset, c.written)}))
            << c.name;
    }
}

// A write after a failed read would be built from a word the card never gave, at the cost of the
// neighbouring bits. The peeks confirm that both registers keep their contents.
TEST_F(TcItems, PolaritySetWhoseReadFailsWritesNothing) {
    preset_word(4, 0x000c);
    preset_word(6, 0x0008);
    fail(kWordRead, 4);
    EXPECT_EQ(DQ76180B_TC_input_polarity_set(0, 0, 0, 0), -1);
    fail(kWordRead, 6);
    EXPECT_EQ(DQ76180B_TC_output_polarity_set(0, 0, 1), -1);
    EXPECT_TRUE(register_writes().empty());
    EXPECT_EQ(status_now(), -1);
    EXPECT_EQ(dqsim::peek(0, Window::Base, 2, 4), 0x000c);
    EXPECT_EQ(dqsim::peek(0, Window::Base, 2, 6), 0x0008);
}

TEST_F(TcItems, PolarityReadsYieldTheirBitAlsoAfterAFailedRead) {
    preset_word(6, 0x000c);
    preset_word(38, 0x0004);
    preset_word(4, 0x0004);
    unsigned char gate = 9, input = 9, out0 = 9, out1 = 9;
    EXPECT_EQ(DQ76180B_TC_input_polarity_read(0, 0, 0, &gate), 0);
    EXPECT_EQ(DQ76180B_TC_input_polarity_read(0, 0, 1, &input), 0);
    EXPECT_EQ(DQ76180B_TC_output_polarity_read(0, 0, &out0), 0);
    EXPECT_EQ(DQ76180B_TC_output_polarity_read(0, 1, &out1), 0);
    EXPECT_EQ(gate, 1);
    EXPECT_EQ(input, 0);
    EXPECT_EQ(out0, 1);
    EXPECT_EQ(out1, 0);
    fail(kWordRead, 6, 0, 0x0008);
    EXPECT_EQ(DQ76180B_TC_output_polarity_read(0, 0, &out0), -1);
    EXPECT_EQ(out0, 1) << "what the primitive delivered";
}
