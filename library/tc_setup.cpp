// SPDX-License-Identifier: MIT
// Timer/counter setup: one call configures a whole channel as timer,
// counter, PWM generator or quadrature counter; start and stop are separate.
// A setup makes every one of its requests whatever the earlier ones gave,
// and reports the first that failed.
#include "service_mode.h"
#include "tc_block.h"
#include "ttl_ports.h"

namespace dq76180b {
namespace {

enum TcMode : uint16_t { kTimerMode = 0, kCounterMode = 1, kPwmMode = 4, kQuadratureMode = 8 };

constexpr uint16_t kRun = 1;
constexpr uint16_t kStop = 0;
constexpr uint16_t kAutoReload = 1;
constexpr uint16_t kToToggle = 4;
constexpr unsigned char kMaxQuadratureCode = 2;

// A mode code merged into a control register over the polarity bits that
// the card keeps there.
struct ModeMerge {
    TcRegister reg;
    uint16_t kept;  // polarity bits preserved from the register
    uint16_t width; // the merged value is cut to this
};
constexpr ModeMerge kToMerge{TcRegister::kOutputControl, 0x0008, 0x00ff};
constexpr ModeMerge kTiMerge{TcRegister::kInputControl, 0x000c, 0xffff};

// Read, merge, write back. A word made up after a failed read would clear
// the polarity bits, so a failed read skips the write; false then.
bool merge_mode(unsigned char card, unsigned char channel, const ModeMerge &merge, uint16_t code,
                FirstFailure &outcome, uint16_t &merged) {
    uint16_t word = 0;
    const int read = tc_read(card, channel, merge.reg, word);
    outcome.add(read);
    if (read != 0) return false;
    merged = static_cast<uint16_t>(((word & merge.kept) + code) & merge.width);
    outcome.add(tc_write(card, channel, merge.reg, merged));
    return true;
}

void merge_mode(unsigned char card, unsigned char channel, const ModeMerge &merge, uint16_t code,
                FirstFailure &outcome) {
    uint16_t ignored = 0;
    merge_mode(card, channel, merge, code, outcome, ignored);
}

// The timer and the counter set up alike and differ only in the mode code.
int count_setup(unsigned char card, unsigned char channel, DQ76180B_TC_Setup *setup, TcMode mode) {
    if (const int failed = tc_check(card, channel)) return failed;
    FirstFailure outcome;
    outcome.add(tc_write(card, channel, TcRegister::kMode, mode));
    // The caller learns the To mode as merged with the card's polarity bit.
    if (uint16_t to_mode = 0; merge_mode(card, channel, kToMerge, setup->to_mode, outcome, to_mode))
        setup->to_mode = static_cast<unsigned char>(to_mode);
    merge_mode(card, channel, kTiMerge, setup->ti_mode, outcome);
    outcome.add(tc_write(card, channel, TcRegister::kRetrigger, setup->retrigger));
    outcome.add(tc_write(card, channel, TcRegister::kPresetHigh, high_half(setup->preset)));
    outcome.add(tc_write(card, channel, TcRegister::kPresetLow, low_half(setup->preset)));
    outcome.add(tc_write(card, channel, TcRegister::kCounterHigh, kLoadCount));
    outcome.add(tc_write(card, channel, TcRegister::kPulseWidth, setup->pulse_width));
    return outcome.result();
}

int control(unsigned char card, unsigned char channel, uint16_t run) {
    if (const int failed = tc_check(card, channel)) return failed;
    return tc_write(card, channel, TcRegister::kControl, run);
}

}  // namespace
}  // namespace dq76180b

using namespace dq76180b;

DQ76180B_API int DQ76180B_timer_set(unsigned char card, unsigned char channel, DQ76180B_TC_Setup *setup) {
    if (via_service()) return forward_tc_setup(Function::kTimerSet, card, channel, setup);
    return count_setup(card, channel, setup, kTimerMode);
}

DQ76180B_API int DQ76180B_counter_set(unsigned char card, unsigned char channel, DQ76180B_TC_Setup *setup) {
    if (via_service()) return forward_tc_setup(Function::kCounterSet, card, channel, setup);
    return count_setup(card, channel, setup, kCounterMode);
}

DQ76180B_API int DQ76180B_PWM_set(unsigned char card, unsigned char channel, const DQ76180B_PWM_Setup *setup) {
    if (via_service()) return forward_pwm_setup(card, channel, setup);
    if (const int failed = tc_check(card, channel)) return failed;
    FirstFailure outcome;
    outcome.add(tc_write(card, channel, TcRegister::kPresetHigh, setup->period));
    outcome.add(tc_write(card, channel, TcRegister::kPresetLow, setup->duty));
    outcome.add(tc_write(card, channel, TcRegister::kMode, kPwmMode));
    merge_mode(card, channel, kToMerge, kToToggle, outcome);
    merge_mode(card, channel, kTiMerge, setup->ti_mode, outcome);
    outcome.add(tc_write(card, channel, TcRegister::kRetrigger, kAutoReload));
    outcome.add(tc_write(card, channel, TcRegister::kCounterHigh, kLoadCount));
    // Both channels' PWM outputs leave the card on TTL port 1.
    outcome.add(write_ttl_direction(card, 1, kPortOutput));
    return outcome.result();
}

DQ76180B_API int DQ76180B_quadrature_set(unsigned char card, unsigned char channel, unsigned char code) {
    if (via_service()) return forward(Function::kQuadratureSet, {card, channel, code});
    if (const int failed = tc_check(card, channel)) return failed;
    if (code > kMaxQuadratureCode) return DQ76180B_ERR_TC_CHANNEL;
    FirstFailure outcome;
    outcome.add(tc_write(card, channel, TcRegister::kMode, kQuadratureMode));
    outcome.add(tc_write(card, channel, TcRegister::kQuadrature, code));
    // Both channels' quadrature inputs come in on TTL port 0.
    outcome.add(write_ttl_direction(card, 0, kPortInput));
    return outcome.result();
}

DQ76180B_API int DQ76180B_TC_start(unsigned char card, unsigned char channel) {
    if (via_service()) return forward(Function::kTcStart, {card, channel});
    return control(card, channel, kRun);
}

DQ76180B_API int DQ76180B_TC_stop(unsigned char card, unsigned char channel) {
    if (via_service()) return forward(Function::kTcStop, {card, channel});
    return control(card, channel, kStop);
}
