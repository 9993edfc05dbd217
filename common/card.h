// SPDX-License-Identifier: MIT
// One card as a small C++ object over the library's public API, for the
// front ends. Each method makes one library call with the card's number,
// takes and returns plain C++ numbers, and throws LibraryError, which names
// the function and its result, when the call fails: each function's name is
// spelled here once. A number the library's parameter cannot hold is
// refused (std::out_of_range) before the call, never cut to fit. Nothing is
// allocated unless a call fails.
#pragma once

#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "DQ76180B.h"
#include "card_codes.h"

namespace dq76180b {

constexpr unsigned kAdChannels = 24;

// "ERR_CARD_ID" for a result of the library; null for 0, -1 and unknown results.
const char *result_name(int result);

// A library call that failed. what(): "card 5: DQ76180B_AD_value_read
// failed: ERR_CARD_ID (-300): no such card" (no card for the frame calls).
class LibraryError : public std::runtime_error {
public:
    // `error_number` is errno just after the call: the open's for
    // DQ76180B_ERR_OPEN_DEVICE, the ioctl's for -1.
    LibraryError(std::optional<unsigned> card, const char *function, int result, int error_number);

    std::optional<unsigned> card() const { return card_; }
    const char *function() const { return function_; }
    int result() const { return result_; }
    int error_number() const { return error_number_; }

private:
    std::optional<unsigned> card_;
    const char *function_;
    int result_;
    int error_number_;
};

// Runs `steps` and hands back the library failure they threw, if any: for a
// call that must be made whatever an earlier one gave, with the failure
// reported afterwards, or for one whose failure the caller cannot act on.
template <typename Steps>
std::optional<LibraryError> attempt(Steps steps) {
    try {
        steps();
    } catch (const LibraryError &failure) {
        return failure;
    }
    return std::nullopt;
}

namespace detail {

// A number as the library's parameter type, refused when it does not fit.
template <typename Param, typename Arg>
Param argument(const char *function, Arg value) {
    if constexpr (std::is_enum_v<Arg>) {
        return argument<Param>(function, static_cast<std::underlying_type_t<Arg>>(value));
    } else if constexpr (std::is_integral_v<Param> && std::is_integral_v<Arg>) {
        static_assert(std::is_unsigned_v<Param>, "the library takes unsigned numbers");
        bool fits = true;
        if constexpr (std::is_signed_v<Arg>) fits = value >= 0;
        if (fits) fits = static_cast<std::make_unsigned_t<Arg>>(value) <= std::numeric_limits<Param>::max();
        if (!fits)
            throw std::out_of_range(std::string(function) + ": " + std::to_string(value) + " is beyond " +
                                    std::to_string(std::numeric_limits<Param>::max()));
        return static_cast<Param>(value);
    } else {
        return value;  // pointers and setups go as they are
    }
}

// Calls `function` with the arguments as its parameter types; throws
// LibraryError for any result but 0.
template <typename... Params, typename... Args>
void call(std::optional<unsigned> card, const char *name, int (*function)(Params...), Args... args) {
    const int result = function(argument<Params>(name, args)...);
    if (result != 0) {
        const int error_number = errno;
        throw LibraryError(card, name, result, error_number);
    }
}

}  // namespace detail

// DQ76180B_initial: opens the driver and finds the cards. A LibraryError
// with DQ76180B_ERR_NO_CARD leaves the device open (close_library() closes
// it); one with DQ76180B_ERR_OPEN_DEVICE has the open's errno as its
// error_number().
inline void start_library() { detail::call(std::nullopt, "DQ76180B_initial", DQ76180B_initial); }
// DQ76180B_close.
inline void close_library() { detail::call(std::nullopt, "DQ76180B_close", DQ76180B_close); }

// The two polarities of a channel's Ti input.
enum class TcInput : unsigned char { gate = 0, input = 1 };

// DQ76180B_TC_Setup in plain numbers (see DQ76180B.h for what each field means).
struct TcSetup {
    unsigned ti_mode = 0;
    uint32_t preset = 0;
    unsigned to_mode = 0;
    unsigned pulse_width = 0;
    unsigned retrigger = 0;
};

// DQ76180B_PWM_Setup in plain numbers: counts of the card's 33 MHz clock.
struct PwmSetup {
    unsigned ti_mode = 0;
    unsigned period = 0;
    unsigned duty = 0;
};

class Card {
public:
    // Card numbers 0..15 name cards; the library refuses any other with DQ76180B_ERR_CARD_ID.
    explicit Card(unsigned number) : number_(detail::argument<unsigned char>("card number", number)) {}

    unsigned number() const { return number_; }

    // DQ76180B_info, which asks the card table only: null when no such card was found.
    std::optional<uint16_t> base_address() const {
        unsigned short address = 0;
        if (DQ76180B_info(number_, &address) != 0) return std::nullopt;
        return address;
    }

    // ---- Analog input: channels 0..23, range codes 0..3 and 255 (off) ----
    void set_ad_range(unsigned channel, unsigned code) const {
        call("DQ76180B_AD_config_set", DQ76180B_AD_config_set, channel, code);
    }
    unsigned ad_range(unsigned channel) const {
        return get<unsigned char>("DQ76180B_AD_config_read", DQ76180B_AD_config_read, channel);
    }
    float read_volts(unsigned channel) const {
        return get<float>("DQ76180B_AD_value_read", DQ76180B_AD_value_read, channel);
    }
    uint16_t read_raw(unsigned channel) const {
        return get<unsigned short>("DQ76180B_AD_data_read_no_calibration", DQ76180B_AD_data_read_no_calibration,
                                   channel);
    }
    void start_sampling(unsigned mode) const {
        call("DQ76180B_AD_integral_start", DQ76180B_AD_integral_start, mode);
    }
    void stop_sampling() const { call("DQ76180B_AD_integral_stop", DQ76180B_AD_integral_stop); }
    std::array<uint16_t, kAdChannels> sampling_results() const {
        std::array<unsigned short, kAdChannels> values{};
        call("DQ76180B_AD_integral_all_read", DQ76180B_AD_integral_all_read, values.data());
        return values;
    }

    // ---- TTL ports 0 and 1, lines 0..7 ----
    void set_ttl_direction(unsigned port, unsigned direction) const {
        call("DQ76180B_TTL_IO_config_set", DQ76180B_TTL_IO_config_set, port, direction);
    }
    unsigned ttl_direction(unsigned port) const {
        return get<unsigned char>("DQ76180B_TTL_IO_config_read", DQ76180B_TTL_IO_config_read, port);
    }
    void write_ttl(unsigned port, unsigned byte) const {
        call("DQ76180B_TTL_IO_port_set", DQ76180B_TTL_IO_port_set, port, byte);
    }
    unsigned read_ttl(unsigned port) const {
        return get<unsigned char>("DQ76180B_TTL_IO_port_read", DQ76180B_TTL_IO_port_read, port);
    }
    void write_ttl_line(unsigned port, unsigned line, unsigned level) const {
        call("DQ76180B_TTL_IO_point_set", DQ76180B_TTL_IO_point_set, port, line, level);
    }
    unsigned read_ttl_line(unsigned port, unsigned line) const {
        return get<unsigned char>("DQ76180B_TTL_IO_point_read", DQ76180B_TTL_IO_point_read, port, line);
    }
    void set_ttl_debounce(unsigned port, unsigned code) const {
        call("DQ76180B_TTL_IO_debounce_time_set", DQ76180B_TTL_IO_debounce_time_set, port, code);
    }
    unsigned ttl_debounce(unsigned port) const {
        return get<unsigned char>("DQ76180B_TTL_IO_debounce_time_read", DQ76180B_TTL_IO_debounce_time_read, port);
    }

    // ---- Timer/counter channels 0 and 1 ----
    // The setups return what the library wrote back (the To mode with the
    // card's To polarity bit).
    TcSetup set_timer(unsigned channel, const TcSetup &setup) const {
        return set_up("DQ76180B_timer_set", DQ76180B_timer_set, channel, setup);
    }
    TcSetup set_counter(unsigned channel, const TcSetup &setup) const {
        return set_up("DQ76180B_counter_set", DQ76180B_counter_set, channel, setup);
    }
    void set_pwm(unsigned channel, const PwmSetup &setup) const {
        constexpr const char *name = "DQ76180B_PWM_set";
        const DQ76180B_PWM_Setup record{detail::argument<unsigned char>(name, setup.ti_mode),
                               detail::argument<unsigned short>(name, setup.period),
                               detail::argument<unsigned short>(name, setup.duty)};
        call(name, DQ76180B_PWM_set, channel, &record);
    }
    void set_quadrature(unsigned channel, unsigned code) const {
        call("DQ76180B_quadrature_set", DQ76180B_quadrature_set, channel, code);
    }
    void start_tc(unsigned channel) const { call("DQ76180B_TC_start", DQ76180B_TC_start, channel); }
    void stop_tc(unsigned channel) const { call("DQ76180B_TC_stop", DQ76180B_TC_stop, channel); }
    void set_tc_item(unsigned channel, TcItem item, uint32_t value) const {
        call("DQ76180B_TC_set", DQ76180B_TC_set, channel, item, value);
    }
    uint32_t tc_item(unsigned channel, TcItem item) const {
        return get<unsigned int>("DQ76180B_TC_read", DQ76180B_TC_read, channel, item);
    }
    void set_tc_input_polarity(unsigned channel, TcInput input, unsigned value) const {
        call("DQ76180B_TC_input_polarity_set", DQ76180B_TC_input_polarity_set, channel, input, value);
    }
    unsigned tc_input_polarity(unsigned channel, TcInput input) const {
        return get<unsigned char>("DQ76180B_TC_input_polarity_read", DQ76180B_TC_input_polarity_read, channel, input);
    }
    void set_tc_output_polarity(unsigned channel, unsigned value) const {
        call("DQ76180B_TC_output_polarity_set", DQ76180B_TC_output_polarity_set, channel, value);
    }
    unsigned tc_output_polarity(unsigned channel) const {
        return get<unsigned char>("DQ76180B_TC_output_polarity_read", DQ76180B_TC_output_polarity_read, channel);
    }

    // ---- Interrupts: source word bits 0-7 TTL port 0 lines, 8 and 9 the channels ----
    void set_irq_mask(uint16_t mask) const { call("DQ76180B_IRQ_mask_set", DQ76180B_IRQ_mask_set, mask); }
    uint16_t irq_mask() const { return get<unsigned short>("DQ76180B_IRQ_mask_read", DQ76180B_IRQ_mask_read); }
    void set_irq_polarity(unsigned polarity) const {
        call("DQ76180B_IRQ_IO_polarity_set", DQ76180B_IRQ_IO_polarity_set, polarity);
    }
    // The whole register byte; bit 0 is the polarity.
    unsigned irq_polarity() const {
        return get<unsigned char>("DQ76180B_IRQ_IO_polarity_read", DQ76180B_IRQ_IO_polarity_read);
    }
    uint16_t irq_status() const { return get<unsigned short>("DQ76180B_IRQ_status_read", DQ76180B_IRQ_status_read); }
    void enable_irq() const { call("DQ76180B_IRQ_enable", DQ76180B_IRQ_enable); }
    void disable_irq() const { call("DQ76180B_IRQ_disable", DQ76180B_IRQ_disable); }
    void link_irq(DQ76180B_Callback callback) const {
        call("DQ76180B_IRQ_process_link", DQ76180B_IRQ_process_link, callback);
    }

    // ---- Registers of the base window ----
    void write_byte(unsigned long offset, unsigned value) const {
        constexpr unsigned char kNoSpace = 0;  // the library does not send it
        call("DQ76180B_WriteByte", DQ76180B_WriteByte, kNoSpace, offset, value);
    }

    // ---- Locks (see DQ76180B_lock): resource DQ76180B_LOCK_*, its port or channel ----
    void lock(unsigned resource, unsigned index) const { call("DQ76180B_lock", DQ76180B_lock, resource, index); }
    void unlock(unsigned resource, unsigned index) const { call("DQ76180B_unlock", DQ76180B_unlock, resource, index); }

private:
    template <typename... Params, typename... Args>
    void call(const char *name, int (*function)(unsigned char, Params...), Args... args) const {
        detail::call(number_, name, function, number_, args...);
    }

    // A call whose last parameter is its one result.
    template <typename Out, typename... Params, typename... Args>
    Out get(const char *name, int (*function)(unsigned char, Params...), Args... args) const {
        Out value{};
        call(name, function, args..., &value);
        return value;
    }

    TcSetup set_up(const char *name, int (*function)(unsigned char, unsigned char, DQ76180B_TC_Setup *),
                   unsigned channel, const TcSetup &setup) const {
        DQ76180B_TC_Setup record{};
        record.ti_mode = detail::argument<unsigned char>(name, setup.ti_mode);
        record.preset = detail::argument<unsigned int>(name, setup.preset);
        record.to_mode = detail::argument<unsigned char>(name, setup.to_mode);
        record.pulse_width = detail::argument<unsigned short>(name, setup.pulse_width);
        record.retrigger = detail::argument<unsigned char>(name, setup.retrigger);
        call(name, function, channel, &record);
        return {record.ti_mode, record.preset, record.to_mode, record.pulse_width, record.retrigger};
    }

    unsigned char number_;
};

}  // namespace dq76180b
