// The C control API: what it sets reaches the library, and what it cannot
// do is refused with errno instead of being dropped or wrapped.
#include <cerrno>
#include <cmath>
#include <functional>
#include <vector>

#include "dq76180b_sim.h"
#include "sim_fixture.h"

namespace {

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
    ASSERT_EQ(dq76180b_sim_set_dc(0, 5, 2.5), 0);
    ASSERT_EQ(dq76180b_sim_set_dc(3, 5, -4.0), 0);
    ASSERT_EQ(DQ76180B_AD_config_set(0, 5, 3), 0);
    ASSERT_EQ(DQ76180B_AD_config_set(3, 5, 3), 0);
    float volts0 = 0, volts3 = 0;
    ASSERT_EQ(DQ76180B_AD_value_read(0, 5, &volts0), 0);
    ASSERT_EQ(DQ76180B_AD_value_read(3, 5, &volts3), 0);
    EXPECT_NEAR(volts0, 2.5, 0.001);
    EXPECT_NEAR(volts3, -4.0, 0.001);

    ASSERT_EQ(dq76180b_sim_set_ttl_loopback(3, 0), 0);
    ASSERT_EQ(dq76180b_sim_set_ttl_inputs(3, 0, 0x5a), 0);
    unsigned char levels = 0;
    ASSERT_EQ(DQ76180B_TTL_IO_port_read(3, 0, &levels), 0);
    EXPECT_EQ(levels, 0x5a);
    uint8_t lines = 0;
    ASSERT_EQ(dq76180b_sim_ttl_lines(0, 0, &lines), 0);
    EXPECT_NE(lines, 0x5a);
}

TEST_F(ControlApi, InterruptsFiredAreCountedAndRegistersPeeked) {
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
    const size_t total = dq76180b_sim_register_accesses(nullptr, 0);
    ASSERT_GE(total, 1u);
    std::vector<dq76180b_sim_register_access> all(total);
    ASSERT_EQ(dq76180b_sim_register_accesses(all.data(), all.size()), total);
    last = all.back();
    EXPECT_EQ(last.write, 0);
    EXPECT_EQ(last.offset, 200);
    EXPECT_EQ(last.value, 0x42);
}

TEST_F(ControlApi, InjectedFailureReachesTheCallerAndTheTableRefusesASeventeenthRule) {
    dq76180b_sim_failure rule;
    dq76180b_sim_failure_init(&rule);
    rule.command = DQ76180B_SIM_REQ_BYTE_READ;
    rule.times = 1;
    rule.error = EPERM;
    ASSERT_EQ(dq76180b_sim_inject(&rule), 0);
    unsigned char value = 0;
    EXPECT_EQ(DQ76180B_ReadByte(0, 0, 200, &value), -1);
    EXPECT_EQ(DQ76180B_ReadByte(0, 0, 200, &value), 0);

    dq76180b_sim_clear_failures();
    for (int i = 0; i < 16; ++i) ASSERT_EQ(dq76180b_sim_inject(&rule), 0) << i;
    errno = 0;
    EXPECT_EQ(dq76180b_sim_inject(&rule), -1);
    EXPECT_EQ(errno, ENOSPC);
}

TEST_F(ControlApi, RefusesWhatItCannotDo) {
    uint8_t levels;
    uint32_t count;
    uint16_t word;
    const dq76180b_sim_signal nan_signal{DQ76180B_SIM_DC, 0, NAN, 0, 0};
    const dq76180b_sim_signal backwards{DQ76180B_SIM_SINE, 1, 0, -5, 0};
    dq76180b_sim_failure bad_error;
    dq76180b_sim_failure_init(&bad_error);
    bad_error.error = 0;
    struct Case {
        const char *what;
        std::function<int()> call;
        int error;
    } cases[] = {
        {"unknown card", [] { return dq76180b_sim_set_dc(1, 0, 1.0); }, ENODEV},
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
    dq76180b_sim_signal unchanged{};
    ASSERT_EQ(dq76180b_sim_get_signal(0, 0, &unchanged), 0);
    EXPECT_TRUE(std::isfinite(unchanged.offset));
}

TEST(ControlApiSetup, RefusesDuplicateIndexesAndNumbersAndReportsDescriptorState) {
    const dq76180b_sim_card same_index[] = {{0, 0, 0, 0}, {0, 1, 0, 0}};
    const dq76180b_sim_card same_number[] = {{0, 4, 0, 0}, {1, 4, 0, 0}};
    const dq76180b_sim_setup bad_index{same_index, 2, -1, 1, 0};
    const dq76180b_sim_setup bad_number{same_number, 2, -1, 1, 0};
    const dq76180b_sim_setup bad_count{same_number, 1, 256, 1, 0};
    const dq76180b_sim_card same_address[] = {{0, 0, 0, 0}, {1, 1, dq76180b_sim_default_tc_address(0), 0}};
    const dq76180b_sim_setup bad_address{same_address, 2, -1, 1, 0};
    for (const dq76180b_sim_setup *setup : {&bad_index, &bad_number, &bad_count, &bad_address}) {
        errno = 0;
        EXPECT_EQ(dq76180b_sim_reset(setup), -1);
        EXPECT_EQ(errno, EINVAL);
    }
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
    EXPECT_EQ(state.open_descriptors, 1);
    DQ76180B_close();
    ASSERT_EQ(dq76180b_sim_get_descriptor_state(&state), 0);
    EXPECT_EQ(state.open_descriptors, 0);
}

}  // namespace
