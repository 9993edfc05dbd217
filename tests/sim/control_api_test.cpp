// SPDX-License-Identifier: MIT
// The C control API: what it sets reaches the library, and what it cannot
// do is refused with errno instead of being dropped or wrapped.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <functional>
#include <string>
#include <vector>

#include "dq76180b_sim.h"
#include "card_fixture.h"
#include "irq_support.h"

namespace {

// Checks the simulator's C control functions by changing something through them and looking at the
// effect through the driver library, through raw device requests or through the matching query.
// The fixture powers up cards 0 and 3 and opens the library; tests that need another set-up use
// plain TEST and do their own reset. Refused calls return -1 with a reason in errno, which is why
// errno is zeroed before them. The settings tests feed text to the check and apply functions, and
// the last test holds requests inside the simulator while other threads wait on them.
class ControlApi : public ::testing::Test {
protected:
    void SetUp() override {
        const uint32_t numbers[] = {0, 3};
        ASSERT_EQ(dq76180b_sim_reset_cards(numbers, 2), 0);
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(DQ76180B_initial(), 0);
        ::testing::internal::GetCapturedStdout();
    }
    void TearDown() override { DQ76180B_close(); }
};

TEST_F(ControlApi, SignalsAndInputsPerCardReachTheLibrary) {
    // The same channel gets a different level on each card, so a control that reached the wrong
    // card would show at once.
    ASSERT_EQ(dq76180b_sim_set_dc(0, 5, 2.5), 0);
    ASSERT_EQ(dq76180b_sim_set_dc(3, 5, -4.0), 0);
    ASSERT_EQ(DQ76180B_AD_config_set(0, 5, 3), 0);
    ASSERT_EQ(DQ76180B_AD_config_set(3, 5, 3), 0);
    float volts0 = 0, volts3 = 0;
    ASSERT_EQ(DQ76180B_AD_value_read(0, 5, &volts0), 0);
    ASSERT_EQ(DQ76180B_AD_value_read(3, 5, &volts3), 0);
    // The tolerance covers about three steps of 20 V / 65536, or 0.0003 V. That is needed because
    // -4 V falls between two codes.
    EXPECT_NEAR(volts0, 2.5, 0.001);
    EXPECT_NEAR(volts3, -4.0, 0.001);

    // With the loopback on, port 1 can drive port 0. It is taken off so that port 0 shows the
    // levels set from outside.
    ASSERT_EQ(dq76180b_sim_set_ttl_loopback(3, 0), 0);
    ASSERT_EQ(dq76180b_sim_set_ttl_inputs(3, 0, 0x5a), 0);
    unsigned char levels = 0;
    ASSERT_EQ(DQ76180B_TTL_IO_port_read(3, 0, &levels), 0);
    EXPECT_EQ(levels, 0x5a);
    uint8_t lines = 0;
    ASSERT_EQ(dq76180b_sim_ttl_lines(0, 0, &lines), 0);
    // Card 0 was given no inputs, so finding 0x5a there would mean that the call ignored its card
    // number.
    EXPECT_NE(lines, 0x5a);
}

TEST_F(ControlApi, InterruptsFiredAreCountedAndRegistersPeeked) {
    // The mask lets timer 0 through, but DQ76180B_IRQ_enable is not called, so the fired source
    // must not count as raised.
    ASSERT_EQ(DQ76180B_IRQ_mask_set(0, 0x0100), 0);
    ASSERT_EQ(dq76180b_sim_fire_interrupt(0, DQ76180B_SIM_SOURCE_TC0), 0);
    dq76180b_sim_interrupt_counts counts{};
    ASSERT_EQ(dq76180b_sim_get_interrupt_counts(0, &counts), 0);
    EXPECT_EQ(counts.raised, 0u);  // not enabled: latched only

    ASSERT_EQ(dq76180b_sim_poke(0, DQ76180B_SIM_BASE_WINDOW, 1, 200, 0x42), 0);
    unsigned char value = 0;
    ASSERT_EQ(DQ76180B_ReadByte(0, 0, 200, &value), 0);
    EXPECT_EQ(value, 0x42);
    dq76180b_sim_register_access last{};
    // A null buffer of size 0 asks for the number of logged accesses; the second call then copies
    // that many. No register may be accessed in between, or the two totals would differ.
    const size_t total = dq76180b_sim_register_accesses(nullptr, 0);
    ASSERT_GE(total, 1u);
    std::vector<dq76180b_sim_register_access> all(total);
    ASSERT_EQ(dq76180b_sim_register_accesses(all.data(), all.size()), total);
    // The library read above is the latest access, so the last entry must describe it: a read at
    // offset 200 that returned 0x42.
    last = all.back();
    EXPECT_EQ(last.write, 0);
    EXPECT_EQ(last.offset, 200);
    EXPECT_EQ(last.value, 0x42);
}

TEST_F(ControlApi, InjectedFailureReachesTheCallerAndTheTableRefusesASeventeenthRule) {
    dq76180b_sim_failure rule;
    dq76180b_sim_failure_init(&rule);
    rule.command = DQ76180B_SIM_REQ_BYTE_READ;
    // The rule is used up by one request: the first read fails and the second, otherwise
    // identical, succeeds.
    rule.times = 1;
    rule.error = EPERM;
    ASSERT_EQ(dq76180b_sim_inject(&rule), 0);
    unsigned char value = 0;
    EXPECT_EQ(DQ76180B_ReadByte(0, 0, 200, &value), -1);
    EXPECT_EQ(DQ76180B_ReadByte(0, 0, 200, &value), 0);

    // Empties the table so that the count starts at zero. Sixteen copies of one rule then fill it,
    // which also shows that equal rules are not merged.
    dq76180b_sim_clear_failures();
    for (int i = 0; i < 16; ++i) ASSERT_EQ(dq76180b_sim_inject(&rule), 0) << i;
    errno = 0;
    EXPECT_EQ(dq76180b_sim_inject(&rule), -1);
    EXPECT_EQ(errno, ENOSPC);
}

// The fixture has cards 0 and 3 only, so card 1 is unknown. Several other cases use the first
// number past the end, such as channel 24, group 3 or port 2. A word at offset 255 of the window
// is refused because its second byte would lie at 256.
TEST_F(ControlApi, RefusesWhatItCannotDo) {
    uint8_t levels;
    uint32_t count;
    uint16_t word;
    // The fields are waveform, amplitude, offset, frequency and phase, so the NaN is the DC level
    // itself.
    const dq76180b_sim_signal nan_signal{DQ76180B_SIM_DC, 0, NAN, 0, 0};
    const dq76180b_sim_signal backwards{DQ76180B_SIM_SINE, 1, 0, -5, 0};
    dq76180b_sim_failure bad_error;
    dq76180b_sim_failure_init(&bad_error);
    // Set after the init call so that the error number is the one thing wrong with the rule.
    bad_error.error = 0;
    struct Case {
        const char *what;
        std::function<int()> call;
        int error;
    } cases[] = {
        {"unknown card", [] { return dq76180b_sim_set_dc(1, 0, 1.0); }, ENODEV},
        {"status reply of an unknown card", [] { return dq76180b_sim_set_status_reply(1, nullptr); }, ENODEV},
        {"channel 24", [] { return dq76180b_sim_set_dc(0, 24, 1.0); }, EINVAL},
        {"NaN volts", [&] { return dq76180b_sim_set_signal(0, 0, &nan_signal); }, EINVAL},
        {"negative frequency", [&] { return dq76180b_sim_set_signal(0, 0, &backwards); }, EINVAL},
        {"group 3", [] { return dq76180b_sim_hold_data_ready(0, 3, 1); }, EINVAL},
        {"port 2", [] { return dq76180b_sim_set_ttl_inputs(0, 2, 0); }, EINVAL},
        {"port 2 read", [&] { return dq76180b_sim_ttl_lines(0, 2, &levels); }, EINVAL},
        {"tc channel 2", [&] { return dq76180b_sim_tc_count(0, 2, &count); }, EINVAL},
        {"source 10", [] { return dq76180b_sim_fire_interrupt(0, 10); }, EINVAL},
        {"source on unknown card", [] { return dq76180b_sim_fire_interrupt(7, 0); }, ENODEV},
        {"width 4", [&] { return dq76180b_sim_peek(0, DQ76180B_SIM_BASE_WINDOW, 4, 0, &word); }, EINVAL},
        {"word past the window", [] { return dq76180b_sim_poke(0, DQ76180B_SIM_TC_WINDOW, 2, 255, 0); }, EINVAL},
        {"window 2", [&] { return dq76180b_sim_peek(0, static_cast<dq76180b_sim_window>(2), 1, 0, &word); }, EINVAL},
        {"errno 0", [&] { return dq76180b_sim_inject(&bad_error); }, EINVAL},
        {"manual advance on the real clock",
         [] {
             // Time can be moved by hand only on the manual clock. The result is kept while the
             // clock is switched back, and that switch must leave errno alone because the loop
             // checks it afterwards.
             dq76180b_sim_set_real_time_clock(1);
             const int result = dq76180b_sim_advance(1000);
             dq76180b_sim_set_real_time_clock(0);
             return result;
         },
         EINVAL},
    };
    for (const Case &c : cases) {
        errno = 0;
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(errno, c.error) << c.what;
    }
    // The NaN signal was aimed at this channel. A refused call must not have stored it.
    dq76180b_sim_signal unchanged{};
    ASSERT_EQ(dq76180b_sim_get_signal(0, 0, &unchanged), 0);
    EXPECT_TRUE(std::isfinite(unchanged.offset));
}

TEST(ControlApiSetup, RefusesDuplicateIndexesAndNumbersAndReportsDescriptorState) {
    // The fields are index, number, base address and tc address; an address of 0 selects the
    // default for that index.
    const dq76180b_sim_card same_index[] = {{0, 0, 0, 0}, {0, 1, 0, 0}};
    const dq76180b_sim_card same_number[] = {{0, 4, 0, 0}, {1, 4, 0, 0}};
    const dq76180b_sim_setup bad_index{same_index, 2, -1, 1, 0};
    const dq76180b_sim_setup bad_number{same_number, 2, -1, 1, 0};
    // Only the first card of the array is passed, so the repeated number plays no part and 256 is
    // the sole reason for refusal.
    const dq76180b_sim_setup bad_count{same_number, 1, 256, 1, 0};
    // Card 1's base window is put where card 0 has its tc window by default. Addresses must differ
    // across both kinds of window, not just within one.
    const dq76180b_sim_card same_address[] = {{0, 0, 0, 0}, {1, 1, dq76180b_sim_default_tc_address(0), 0}};
    const dq76180b_sim_setup bad_address{same_address, 2, -1, 1, 0};
    for (const dq76180b_sim_setup *setup : {&bad_index, &bad_number, &bad_count, &bad_address}) {
        errno = 0;
        EXPECT_EQ(dq76180b_sim_reset(setup), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    // Index 2 and number 5 differ on purpose: the library has to find the card by its number.
    const dq76180b_sim_card card5{2, 5, 0x300, 0};
    const dq76180b_sim_setup good{&card5, 1, -1, 1, 0};
    ASSERT_EQ(dq76180b_sim_reset(&good), 0);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(DQ76180B_initial(), 0);
    ::testing::internal::GetCapturedStdout();
    unsigned short base = 0;
    EXPECT_EQ(DQ76180B_info(5, &base), 0);
    EXPECT_EQ(base, 0x300);
    dq76180b_sim_descriptor_state state{};
    ASSERT_EQ(dq76180b_sim_get_descriptor_state(&state), 0);
    // Opening the library takes one descriptor, and closing it must give that one back.
    EXPECT_EQ(state.open_descriptors, 1);
    DQ76180B_close();
    ASSERT_EQ(dq76180b_sim_get_descriptor_state(&state), 0);
    EXPECT_EQ(state.open_descriptors, 0);
}

// Two cards may answer to one number only after dq76180b_sim_reset_shared_numbers. Their indexes
// must still differ, since the default addresses follow from them.
TEST(ControlApiSetup, SharedNumbersOnlyWhereAskedForTheControlsReachTheFirst) {
    const dq76180b_sim_card shared[] = {{0, 4, 0, 0}, {1, 4, 0, 0}};
    const dq76180b_sim_card same_index[] = {{0, 4, 0, 0}, {0, 5, 0, 0}};
    const dq76180b_sim_setup setup{shared, 2, -1, 1, 0};
    const dq76180b_sim_setup bad_index{same_index, 2, -1, 1, 0};
    errno = 0;
    EXPECT_EQ(dq76180b_sim_reset_shared_numbers(&bad_index), -1);
    EXPECT_EQ(errno, EINVAL) << "only the numbers may be shared";
    ASSERT_EQ(dq76180b_sim_reset_shared_numbers(&setup), 0);
    // Number 4 fits both cards; the control acts on the one listed first, at index 0.
    ASSERT_EQ(dq76180b_sim_set_ttl_inputs(4, 0, 0x5a), 0);
    // Read port 0 of each card as the driver would: by its own addresses.
    const int fd = open("/dev/DQ76180B", O_RDWR);
    ASSERT_GE(fd, 0);
    for (int index : {0, 1}) {
        dq76180b::CardRecord record{};
        record.card_number = 4;
        // The number is the same in both requests, so the addresses alone decide which card
        // answers. The offset stays 0 from the initialization, which is port 0.
        record.base_address = dq76180b_sim_default_base_address(index);
        record.tc_address = dq76180b_sim_default_tc_address(index);
        ASSERT_EQ(ioctl(fd, DQ76180B_SIM_REQ_BYTE_READ, &record), 0);
        EXPECT_EQ(record.value.byte, index == 0 ? 0x5a : 0x00) << "index " << index;
    }
    close(fd);
}

TEST(ControlApiInterrupts, StatusReplyStandsInForTheLatchesUntilCleared) {
    ASSERT_EQ(dq76180b_sim_reset(nullptr), 0);
    const int fd = open("/dev/DQ76180B", O_RDWR);
    ASSERT_GE(fd, 0);
    // Returns the status word and both timer flags of one status request. It uses EXPECT, since
    // ASSERT cannot be used in a lambda that returns a value.
    const auto status = [fd] {
        dq76180b::CardRecord record{};
        record.base_address = dq76180b_sim_default_base_address(0);
        record.tc_address = dq76180b_sim_default_tc_address(0);
        EXPECT_EQ(ioctl(fd, DQ76180B_SIM_REQ_IRQ_STATUS, &record), 0);
        return std::vector<unsigned>{record.irq_status, record.tc0_flag, record.tc1_flag};
    };
    // All three values must come back exactly as given, whatever the simulator has latched.
    const dq76180b_sim_status_reply reply{0x0281, 1, 0};
    ASSERT_EQ(dq76180b_sim_set_status_reply(0, &reply), 0);
    EXPECT_EQ(status(), (std::vector<unsigned>{0x0281, 1, 0}));
    // A null reply removes the replacement. The zeros that follow show that the made-up values
    // were never stored as real latches.
    ASSERT_EQ(dq76180b_sim_set_status_reply(0, nullptr), 0);
    EXPECT_EQ(status(), (std::vector<unsigned>{0, 0, 0})) << "nothing latched";
    close(fd);
}

TEST(ControlApiClock, OnlyTheRealTimeClockWakesUp) {
    ASSERT_EQ(dq76180b_sim_reset(nullptr), 0);
    const uint64_t before = dq76180b_sim_clock_wakeups();
    // The conversions of this period are worked out within the call, so time reaches the full five
    // periods without one wake-up.
    ASSERT_EQ(dq76180b_sim_advance(5 * DQ76180B_SIM_CONVERSION_NS), 0);
    EXPECT_EQ(dq76180b_sim_clock_wakeups(), before) << "the manual clock has no thread";
    EXPECT_EQ(dq76180b_sim_now(), 5u * DQ76180B_SIM_CONVERSION_NS);
}

// The settings: each refused text with a piece of its message. The whole
// message is one line: "WORD: why; accepted: what".
struct Refusal {
    // May hold several words; a single bad one must refuse them all.
    const char *settings;
    // Just a part of the message is searched for, so an entry can leave out wording that other
    // entries already cover.
    const char *message;
};
// Groups of entries cover card lists, counts, numbers, waveforms, keys and addresses. In
// ad0=sine,1,0,1,0,7 five numbers follow the waveform where four are the limit. Two entries near
// the end concern the message itself: a control character is shown as a question mark, and a very
// long value is shortened with dots.
const Refusal kRefusals[] = {
    {"cards=3,x", "cards=3,x: card number 'x' is not a decimal number; accepted: cards=none, or 1 to 16 distinct"},
    {"cards=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17", "18 card numbers, at most 16"},
    {"cards=16", "cards=16: card number 16 is above 15"},
    {"cards=0,0", "cards=0,0: card number 0 is given twice"},
    {"cards=0,,3", "card number is missing"},
    {"count=256", "count=256: count 256 is above 255; accepted: count=0 to 255"},
    {"count=300", "count 300 is above 255"},
    {"cards = 0,3", "cards: no '=' and value (a setting is KEY=VALUE, without spaces)"},
    {"cards=a", "card number 'a' is not a decimal number"},
    {"cards=0,a,3", "cards=0,a,3: card number 'a'"},
    {"cards", "cards: no '=' and value"},
    {"cards=", "cards=: no value after '='"},
    {"=0,3", "=0,3: no key before '='; accepted: keys cards, count"},
    {"ad0=dc,nan", "ad0=dc,nan: VOLTS 'nan' is not a decimal number; accepted: adC=dc,VOLTS or"},
    {"ad0=dc,inf", "VOLTS 'inf' is not a decimal number"},
    {"ad0=dc,1e400", "VOLTS '1e400' is out of range"},
    {"ad0=sine,1,0,-5", "ad0=sine,1,0,-5: the frequency is negative"},
    {"ad0=sine,1,0,2e6", "the frequency is above 1000000 Hz"},
    {"ad0=dc,2.5V", "VOLTS '2.5V' is not a decimal number"},
    {"ad0=sine,1,0,0.5junk", "HZ '0.5junk' is not a decimal number"},
    {"ad0=sine,1,0,1,0,7", "sine takes 3 or 4 numbers, AMPLITUDE,OFFSET,HZ[,PHASE], not 5"},
    {"ad0=dc,1,2", "dc takes 1 number, VOLTS, not 2"},
    {"ad0=square,1", "waveform 'square' is not dc, sine or ramp"},
    {"ad+1=dc,1", "ad+1=dc,1: channel '+1' is not a decimal number"},
    {"ad-0=dc,1", "channel '-0' is not a decimal number"},
    {"ad24=dc,1", "channel 24 is above 23"},
    {"ad07=dc,1", "channel '07' has a leading zero"},
    {"cards=010", "card number '010' has a leading zero (numbers are decimal)"},
    {"node=maybe", "node=maybe: 'maybe' is not present or missing; accepted: node=present or node=missing"},
    {"clock=fast", "'fast' is not real or manual"},
    {"ttl=closed", "'closed' is not loopback or open"},
    {"color=red", "color=red: unknown key 'color'; accepted: keys cards"},
    {"card3.ad0=dc,1", "card3.ad0=dc,1: no card 3 in the set-up (cards 0)"},
    {"cards=none ttl=open card0.ttl=open", "no card 0 in the set-up (no cards)"},
    {"card16.ttl=open", "card16.ttl=open: card number 16 is above 15"},
    {"cardx.ttl=open", "card number 'x' is not a decimal number"},
    {"card0.count=1", "count is for the whole set-up, not one card"},
    {"base=0x300", "base needs a card: cardN.base"},
    {"card0.base=0x10000", "address '0x10000' is above 0xffff"},
    {"card0.base=0x", "address '0x' has no hex digits"},
    {"card0.tc=0x12g", "address '0x12g' is not a hex number"},
    {"card0.tc=0", "address 0 is no window address"},
    {"card0.index=16", "index 16 is above 15"},
    {"cards=0,3 card0.index=1", "card0.index=1: cards 0 and 3 both answer at index 1"},
    {"cards=0,3 card3.base=0xe000", "card3.base=0xe000: the base window of card 0 and the base window of card 3 are "
                                    "both at 0xe000"},
    {"card0.base=0xe100", "the base window of card 0 and the tc window of card 0 are both at 0xe100"},
    // A refused word anywhere refuses the words around it too.
    {"cards=0,3 count=2 clock=manual x=1", "x=1: unknown key 'x'"},
    {"ad0=dc,\x1b[2J", "VOLTS '?[2J' is not a decimal number"},
    {"ad0=dc,12345678901234567890123456789012345678901234567890123456789012345678901234567890x",
     "...' is not a decimal number"},
};

// A set-up that a refused text must leave exactly as it is.
void power_up_cards_0_and_3() {
    // Both the second card and its level of 1.25 V would be lost if a refused text were applied,
    // which makes them good markers for the checks after each refusal.
    const uint32_t numbers[] = {0, 3};
    ASSERT_EQ(dq76180b_sim_reset_cards(numbers, 2), 0);
    ASSERT_EQ(dq76180b_sim_set_dc(3, 0, 1.25), 0);
}

TEST(ControlApiSettings, RefusedWholeWithOneLineThatNamesTheWordWhyAndWhatIsAccepted) {
    power_up_cards_0_and_3();
    for (const Refusal &refusal : kRefusals) {
        // Both functions must refuse the same texts with the same message; apply may not accept
        // anything that check turns down.
        for (const auto call : {dq76180b_sim_check_settings, dq76180b_sim_apply_settings}) {
            char message[512];
            errno = 0;
            EXPECT_EQ(call(refusal.settings, message, sizeof message), -1) << refusal.settings;
            EXPECT_EQ(errno, EINVAL) << refusal.settings;
            const std::string text = message;
            EXPECT_NE(text.find(refusal.message), std::string::npos) << refusal.settings << "\n" << text;
            EXPECT_NE(text.find("; accepted: "), std::string::npos) << text;
            // Printable ASCII only. This also rules out line breaks, so the message stays on one
            // line.
            for (char c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << text;
            // A text of 511 characters would fill the buffer completely and could have been cut,
            // so it must be shorter than that.
            EXPECT_LT(text.size(), sizeof message - 1) << "cut short: " << text;
        }
        dq76180b_sim_signal kept{};
        // Fails if the refused text has replaced the set-up with one that lacks card 3.
        ASSERT_EQ(dq76180b_sim_get_signal(3, 0, &kept), 0) << "refused, yet applied: " << refusal.settings;
        EXPECT_EQ(kept.offset, 1.25) << refusal.settings;
        // Advancing works on the manual clock only, so success proves that the refused text did
        // not switch clocks.
        EXPECT_EQ(dq76180b_sim_advance(1), 0) << "the manual clock stays: " << refusal.settings;
    }
}

TEST(ControlApiSettings, MessageBufferIsAlwaysTerminatedAndMayBeLeftOut) {
    // Exactly the seven characters of "cards=x" and the terminator. Filling the buffer with x
    // first makes a missing terminator visible.
    char small[8];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(dq76180b_sim_check_settings("cards=x", small, sizeof small), -1);
    EXPECT_STREQ(small, "cards=x");
    EXPECT_EQ(dq76180b_sim_check_settings("cards=x", nullptr, 0), -1);
    // Old content must not survive a successful check, or a caller could take it for an error.
    char message[64] = "stale";
    EXPECT_EQ(dq76180b_sim_check_settings("", message, sizeof message), 0);
    EXPECT_STREQ(message, "");
    errno = 0;
    // A null text is an error, unlike the empty text above, and it gets a message as well.
    EXPECT_EQ(dq76180b_sim_check_settings(nullptr, message, sizeof message), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_STRNE(message, "");
}

// The card count the driver reports, and the base address of the card the
// library found under `number`.
int reported_count() {
    const int fd = open("/dev/DQ76180B", O_RDWR);
    dq76180b::CardRecord record{};
    const int result = ioctl(fd, dq76180b::cmd::kCardCount, &record);
    close(fd);
    return result == 0 ? record.value.byte : -1;
}

// Opens and closes the library around the query, so it must not be called while a test has the
// library open itself. It finds the card by number, and a failed lookup yields 0 besides a test
// failure.
unsigned short base_address_of(unsigned char number) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(DQ76180B_initial(), 0);
    ::testing::internal::GetCapturedStdout();
    unsigned short base = 0;
    EXPECT_EQ(DQ76180B_info(number, &base), 0);
    DQ76180B_close();
    return base;
}

double dc_level(uint32_t card, unsigned channel) {
    dq76180b_sim_signal signal{};
    EXPECT_EQ(dq76180b_sim_get_signal(card, channel, &signal), 0);
    // Other waveforms have an offset too, so the offset counts as the level only once the waveform
    // is known to be DC.
    EXPECT_EQ(signal.waveform, DQ76180B_SIM_DC);
    return signal.offset;
}

// Pokes the registers directly, so the library need not be open. With the loopback the returned
// port 0 lines repeat the levels given; without it they do not follow port 1. Port 1 remains an
// output afterwards.
uint8_t port0_with_port1_driving(uint32_t card, uint8_t levels) {
    EXPECT_EQ(dq76180b_sim_poke(card, DQ76180B_SIM_BASE_WINDOW, 1, 6, 1), 0);  // port 1 an output
    EXPECT_EQ(dq76180b_sim_poke(card, DQ76180B_SIM_BASE_WINDOW, 1, 2, levels), 0);
    uint8_t lines = 0;
    EXPECT_EQ(dq76180b_sim_ttl_lines(card, 0, &lines), 0);
    return lines;
}

TEST(ControlApiSettings, CheckOnlyParsesApplyPowersUpPerCard) {
    const uint32_t number = 0;
    ASSERT_EQ(dq76180b_sim_reset_cards(&number, 1), 0);
    // A level that differs from the 1.5 V in the text, so that it is clear which of the two calls
    // changed channel 1.
    ASSERT_EQ(dq76180b_sim_set_dc(0, 1, 3.0), 0);
    // Words are separated by spaces or a semicolon. Card 3's own ad1 stands before the general one
    // to show that order does not matter there, while ad2 is given twice to show that it does
    // between equal words.
    const char settings[] =
        "cards=0,3 card3.ad1=dc,-2 ad1=dc,1.5;ad2=dc,1 ad2=dc,2e0 card3.ttl=open card3.base=0x300 "
        "card3.tc=1024 count=5 clock=manual";
    char message[256] = "stale";
    ASSERT_EQ(dq76180b_sim_check_settings(settings, message, sizeof message), 0);
    EXPECT_STREQ(message, "");
    errno = 0;
    // The call must fail because card 3 appears only in the checked text; the powered set-up still
    // has card 0 alone.
    EXPECT_EQ(dq76180b_sim_set_dc(3, 0, 1.0), -1) << "check powered card 3 up";
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(dc_level(0, 1), 3.0) << "check changed a signal";

    ASSERT_EQ(dq76180b_sim_apply_settings(settings, message, sizeof message), 0) << message;
    EXPECT_EQ(dc_level(0, 1), 1.5);
    EXPECT_EQ(dc_level(3, 1), -2.0) << "a card's own word wins over the word for every card";
    EXPECT_EQ(dc_level(3, 2), 2.0) << "a later word wins over an earlier one";
    EXPECT_EQ(port0_with_port1_driving(0, 0xa5), 0xa5) << "card 0 keeps the loopback";
    EXPECT_EQ(port0_with_port1_driving(3, 0xa5), 0x00) << "card 3 without the loopback";
    // The text has two cards but count=5: the number reported is separate from the cards that
    // exist.
    EXPECT_EQ(reported_count(), 5);
    EXPECT_EQ(dq76180b_sim_advance(1000), 0) << "manual clock";
    EXPECT_EQ(base_address_of(3), 0x300);
    EXPECT_EQ(base_address_of(0), dq76180b_sim_default_base_address(0));

    // Nothing set: what a program gets at load time.
    ASSERT_EQ(dq76180b_sim_apply_settings("", message, sizeof message), 0);
    EXPECT_EQ(reported_count(), 1);
    EXPECT_EQ(dq76180b_sim_advance(1000), -1) << "real-time clock";
    dq76180b_sim_signal demo{};
    ASSERT_EQ(dq76180b_sim_get_signal(0, 1, &demo), 0);
    EXPECT_EQ(demo.waveform, DQ76180B_SIM_SINE) << "the demo's moving signal";
    // Goes back to the manual clock, since the empty text had selected the real one.
    ASSERT_EQ(dq76180b_sim_set_real_time_clock(0), 0);
}

// The settings at the edges of what is accepted, each with what it set.
TEST(ControlApiSettings, EveryLimitItselfIsAccepted) {
    // The counterparts to the refusals: 16 cards where 18 fail, count 255 where 256 fails, card 15
    // and channel 23 as the highest numbers. A leading plus sign is allowed in voltages though not
    // in channel numbers.
    const struct {
        const char *settings;
        std::function<void()> check;
    } cases[] = {
        {"cards=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", [] { EXPECT_EQ(reported_count(), 16); }},
        {"count=255", [] { EXPECT_EQ(reported_count(), 255); }},
        {"cards=15 card15.ad0=dc,2", [] { EXPECT_EQ(dc_level(15, 0), 2.0); }},
        {"ad23=dc,-3", [] { EXPECT_EQ(dc_level(0, 23), -3.0); }},
        {"ad0=dc,+1.5 ad1=dc,+2e0", [] {
             EXPECT_EQ(dc_level(0, 0), 1.5);
             EXPECT_EQ(dc_level(0, 1), 2.0);
         }},
        {"ad2=ramp,2,3,0.1 ad3=sine,1,0,5", [] {
             dq76180b_sim_signal ramp{}, sine{};
             ASSERT_EQ(dq76180b_sim_get_signal(0, 2, &ramp), 0);
             ASSERT_EQ(dq76180b_sim_get_signal(0, 3, &sine), 0);
             EXPECT_EQ(ramp.waveform, DQ76180B_SIM_RAMP);
             EXPECT_EQ(sine.waveform, DQ76180B_SIM_SINE);
             // Compared without tolerance: the text 0.1 must be converted to the same double as
             // the literal.
             EXPECT_EQ(ramp.frequency, 0.1);
         }},
    };
    for (const auto &c : cases) {
        char message[256];
        ASSERT_EQ(dq76180b_sim_apply_settings(c.settings, message, sizeof message), 0) << c.settings << ": " << message;
        // Adds the settings text to any failure inside the check function, which does not print it
        // itself.
        SCOPED_TRACE(c.settings);
        c.check();
    }
    ASSERT_EQ(dq76180b_sim_set_real_time_clock(0), 0);
}

// The simulator's threads by name.
bool has_thread_named(const std::string &name) {
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    bool found = false;
    while (const dirent *task = readdir(tasks)) {
        // Skips the entries for the directory itself and its parent, which are not threads.
        if (task->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) found = true;
    }
    closedir(tasks);
    return found;
}

TEST(ControlApiSettings, SwitchingToTheRealTimeClockStartsItsThread) {
    // Nothing has opened the device in this process: only the switch can
    // have started the thread.
    char message[256];
    ASSERT_EQ(dq76180b_sim_apply_settings("clock=manual", message, sizeof message), 0) << message;
    // Required for the final check to mean anything: a thread that was already there would satisfy
    // it without the switch.
    ASSERT_FALSE(has_thread_named("dqsim clock"));
    ASSERT_EQ(dq76180b_sim_apply_settings("clock=real", message, sizeof message), 0) << message;
    // The thread names itself once it runs.
    EXPECT_TRUE(dqtest::wait_until([] { return has_thread_named("dqsim clock"); }));
}

TEST(ControlApiSettings, LevelsBeyondTheRangeAreTakenAndClip) {
    char message[256];
    ASSERT_EQ(dq76180b_sim_apply_settings("clock=manual ad0=dc,1e30 ad1=dc,-12", message, sizeof message), 0)
        << message;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(DQ76180B_initial(), 0);
    ::testing::internal::GetCapturedStdout();
    float high = 0, low = 0;
    // Range 3 spans -10 V to +10 V, so both levels lie outside it.
    ASSERT_EQ(DQ76180B_AD_config_set(0, 0, 3), 0);
    ASSERT_EQ(DQ76180B_AD_config_set(0, 1, 3), 0);
    ASSERT_EQ(dq76180b_sim_advance(100000), 0);
    ASSERT_EQ(DQ76180B_AD_value_read(0, 0, &high), 0);
    ASSERT_EQ(DQ76180B_AD_value_read(0, 1, &low), 0);
    // The highest code is 32767 steps, or 9.9997 V, hence the tolerance. The lowest, -32768 steps,
    // is -10 V exactly.
    EXPECT_NEAR(high, 10.0, 0.001);
    EXPECT_NEAR(low, -10.0, 0.001);
    DQ76180B_close();
}

}  // namespace

// A held request waits inside the simulator until released, while other
// requests go on; refusals, a disarmed hold, a descriptor closed under a held
// request, and a reset that lets it go.
TEST_F(ControlApi, HoldsTheNextRequestOfACommandUntilReleased) {
    // Twenty seconds in nanoseconds exceed 32 bits, so the product starts from a 64-bit value.
    constexpr uint64_t kPatienceNs = uint64_t{20} * 1000 * 1000 * 1000;
    // Neither 0 nor the interrupt query can be held. Both are refused before any hold exists, so
    // the wait and release below also find nothing armed.
    for (const unsigned long command : {0UL, DQ76180B_SIM_REQ_IRQ_QUERY}) {
        errno = 0;
        EXPECT_EQ(dq76180b_sim_hold_request(command), -1);
        EXPECT_EQ(errno, EINVAL) << command;
    }
    errno = 0;
    EXPECT_EQ(dq76180b_sim_wait_for_held_request(0), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(dq76180b_sim_release_request(), -1);
    EXPECT_EQ(errno, EINVAL);

    ASSERT_EQ(dq76180b_sim_hold_request(DQ76180B_SIM_REQ_BYTE_READ), 0);
    errno = 0;
    // There is room for one hold at a time, even for a different command.
    EXPECT_EQ(dq76180b_sim_hold_request(DQ76180B_SIM_REQ_BYTE_WRITE), -1);
    EXPECT_EQ(errno, EBUSY);
    errno = 0;
    // Running out of time does not disarm the hold: the read started below is still caught by it.
    EXPECT_EQ(dq76180b_sim_wait_for_held_request(1000), -1) << "nothing was requested";
    EXPECT_EQ(errno, ETIMEDOUT);
    ASSERT_EQ(dq76180b_sim_poke(0, DQ76180B_SIM_BASE_WINDOW, 1, 5, 0x42), 0);
    unsigned char held_value = 0;
    // The read needs a thread of its own because it blocks inside the simulator. Until get()
    // returns, held_value belongs to that thread and must not be read here.
    auto held = std::async(std::launch::async, [&] { return DQ76180B_ReadByte(0, 0, 5, &held_value); });
    // Returns once the read has arrived, so the requests that follow are certain to run while it
    // is held.
    ASSERT_EQ(dq76180b_sim_wait_for_held_request(kPatienceNs), 0);
    // Only the next request is held; the others are answered meanwhile.
    unsigned char other = 0;
    EXPECT_EQ(DQ76180B_ReadByte(3, 0, 5, &other), 0);
    EXPECT_EQ(DQ76180B_WriteByte(0, 0, 6, 1), 0);
    EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // Two byte reads have been made by now, but the count includes only the one on card 3 that was
    // answered.
    EXPECT_EQ(dq76180b_sim_request_count(DQ76180B_SIM_REQ_BYTE_READ), 1u);
    EXPECT_EQ(dq76180b_sim_release_request(), 0);
    EXPECT_EQ(held.get(), 0);
    EXPECT_EQ(held_value, 0x42);

    // Disarmed before any request came: the next one is answered at once.
    ASSERT_EQ(dq76180b_sim_hold_request(DQ76180B_SIM_REQ_BYTE_READ), 0);
    // Releasing works while no request is waiting; it just takes the hold away, and the next read
    // runs on this thread without blocking.
    EXPECT_EQ(dq76180b_sim_release_request(), 0);
    EXPECT_EQ(DQ76180B_ReadByte(0, 0, 5, &other), 0);

    // A descriptor closed while its request is held.
    const int fd = open("/dev/DQ76180B", O_RDWR);
    ASSERT_GE(fd, 0);
    // Built by hand because the test needs a descriptor that it can close itself, which the
    // library does not hand out here.
    dq76180b::CardRecord record{};
    record.base_address = dq76180b_sim_default_base_address(0);
    record.reg_offset = 5;
    ASSERT_EQ(dq76180b_sim_hold_request(DQ76180B_SIM_REQ_BYTE_READ), 0);
    auto raw = std::async(std::launch::async, [&] { return ioctl(fd, DQ76180B_SIM_REQ_BYTE_READ, &record); });
    ASSERT_EQ(dq76180b_sim_wait_for_held_request(kPatienceNs), 0);
    close(fd);
    // The result is 1 instead of 0 when the descriptor was closed in the meantime. The request
    // itself still completes normally.
    EXPECT_EQ(dq76180b_sim_release_request(), 1);
    EXPECT_EQ(raw.get(), 0);

    ASSERT_EQ(dq76180b_sim_hold_request(DQ76180B_SIM_REQ_BYTE_READ), 0);
    auto reset = std::async(std::launch::async, [&] { return DQ76180B_ReadByte(0, 0, 5, &other); });
    ASSERT_EQ(dq76180b_sim_wait_for_held_request(kPatienceNs), 0);
    // The reset is called while the read is waiting and must free it without a release call.
    ASSERT_EQ(dq76180b_sim_reset(nullptr), 0);
    EXPECT_EQ(reset.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "a reset lets the request go";
    errno = 0;
    // The reset has also removed the hold, so there is nothing left to release.
    EXPECT_EQ(dq76180b_sim_release_request(), -1);
    EXPECT_EQ(errno, EINVAL);
}
