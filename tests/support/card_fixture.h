// SPDX-License-Identifier: MIT
// Test fixture: simulated cards, the library started on them, and helpers
// that read what reached the card.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DQ76180B.h"
#include "dqsim.h"

namespace dqtest {

using dqsim::RegisterAccess;
using dqsim::Window;

inline RegisterAccess write_byte(uint16_t offset, uint16_t value, Window window = Window::Base) {
    return RegisterAccess{true, window, 1, offset, value, 0};
}
inline RegisterAccess write_word(uint16_t offset, uint16_t value, Window window = Window::Base) {
    return RegisterAccess{true, window, 2, offset, value, 0};
}
inline RegisterAccess read_byte(uint16_t offset, uint16_t value, Window window = Window::Base) {
    return RegisterAccess{false, window, 1, offset, value, 0};
}
inline RegisterAccess read_word(uint16_t offset, uint16_t value, Window window = Window::Base) {
    return RegisterAccess{false, window, 2, offset, value, 0};
}

// Only the register writes of the log, in order.
inline std::vector<RegisterAccess> register_writes() {
    std::vector<RegisterAccess> writes;
    for (const RegisterAccess &access : dqsim::register_accesses())
        if (access.write) writes.push_back(access);
    return writes;
}

inline int status_now() {
    // The library keeps its last result private; a call that only reports
    // it is the way to look at it from outside.
    return DQ76180B_initial_calibration(0);
}

// The argument-check cases every per-card function of a family with two
// ports or channels shares: card 16, a free slot (card 1; only card 0 is
// simulated), both bad, and unit 2 (port or channel) on a present card.
struct CheckCase {
    unsigned char card, unit;
    int expected;
};
inline std::vector<CheckCase> card_then_unit_cases(int bad_unit) {
    return {{16, 0, ERR_CARD_ID}, {1, 0, ERR_CARD_ID}, {16, 2, ERR_CARD_ID}, {0, 2, bad_unit}, {0, 255, bad_unit}};
}

inline void preset_word(uint16_t offset, uint16_t value) {
    dqsim::poke(0, Window::Base, 2, offset, value);
}

// Leaves -1 as the library's last result (a failed read of a register no
// family uses) and an empty log, so that a call that must not touch the
// result, or the card, shows when it does.
inline void make_status_distinct() {
    dqsim::inject(dqsim::Failure{dq76180b::cmd::kByteRead, 250, 0, 1});
    unsigned char ignored = 0;
    DQ76180B_ReadByte(0, 1, 250, &ignored);
    dqsim::clear_requests();
}

// A library call, with what it printed on standard output.
template <typename Call>
int capture_stdout(Call call, std::string &output) {
    ::testing::internal::CaptureStdout();
    const int result = call();
    output = ::testing::internal::GetCapturedStdout();
    return result;
}

// The library started on simulated cards (by default one card, number 0),
// with an empty request log.
class CardTest : public ::testing::Test {
protected:
    virtual dqsim::Setup setup() const { return dqsim::Setup{}; }

    void SetUp() override {
        dqsim::reset(setup());
        ASSERT_EQ(capture_stdout(DQ76180B_initial, startup_output_), 0);
        dqsim::clear_requests();
    }

    void TearDown() override { DQ76180B_close(); }

    std::string startup_output_;
};

}  // namespace dqtest

namespace dqsim {
inline void PrintTo(const RegisterAccess &access, std::ostream *out) { *out << describe(access); }
}  // namespace dqsim
