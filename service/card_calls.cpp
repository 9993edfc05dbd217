// SPDX-License-Identifier: MIT
// The calls a client's library sends, run whole on the card. Each request's
// arguments and outputs are checked against the C function's parameters
// first: a malformed request never reaches the card.
#include "card_calls.h"

#include <cerrno>
#include <cstdint>

#include "DQ76180B.h"
#include "setup_messages.h"

namespace dq76180bd {
namespace {

namespace v1 = dq76180b::v1;

// Widths of the C parameters, in bytes; 0 ends a list.
struct Shape {
    // The key find_shape() looks a request up by.
    v1::Function function;
    // The widths stand in parameter order. A full list of four has no closing 0, so count_args()
    // also stops at the array's end.
    uint8_t args[4];
    // One width serves all outputs of a function. It is 0 where the count is 0, and is then not
    // looked at.
    uint8_t output_width;
    uint8_t output_count;
};

// Widths left out of a row are zero-filled, which ends its list. TC_SET's {1, 1, 1, 4} means three
// byte arguments and a 32-bit one, with no outputs. run_card_call() indexes arguments and outputs
// on the strength of these rows, so a row and its case there must change together. The
// AD_VALUE_READ pair lists no output because its float travels in the message's volts field.
constexpr Shape kShapes[] = {
    {v1::CLOSE, {}, 4, 1},
    {v1::INFO, {1}, 2, 1},
    {v1::INITIAL_CALIBRATION, {1}, 0, 0},
    {v1::AD_CONFIG_SET, {1, 1, 1}, 0, 0},
    {v1::AD_CONFIG_READ, {1, 1}, 1, 1},
    {v1::AD_VALUE_READ, {1, 1}, 0, 0},
    {v1::AD_VALUE_READ_NO_CALIBRATION, {1, 1}, 0, 0},
    {v1::AD_DATA_READ_NO_CALIBRATION, {1, 1}, 2, 1},
    {v1::AD_INTEGRAL_START, {1, 1}, 0, 0},
    {v1::AD_INTEGRAL_STOP, {1}, 0, 0},
    {v1::AD_INTEGRAL_ALL_READ, {1}, 2, 24},
    {v1::TTL_IO_CONFIG_SET, {1, 1, 1}, 0, 0},
    {v1::TTL_IO_CONFIG_READ, {1, 1}, 1, 1},
    {v1::TTL_IO_PORT_SET, {1, 1, 1}, 0, 0},
    {v1::TTL_IO_PORT_READ, {1, 1}, 1, 1},
    {v1::TTL_IO_POINT_SET, {1, 1, 1, 1}, 0, 0},
    {v1::TTL_IO_POINT_READ, {1, 1, 1}, 1, 1},
    {v1::TTL_IO_DEBOUNCE_TIME_SET, {1, 1, 1}, 0, 0},
    {v1::TTL_IO_DEBOUNCE_TIME_READ, {1, 1}, 1, 1},
    {v1::TIMER_SET, {1, 1}, 0, 0},
    {v1::COUNTER_SET, {1, 1}, 0, 0},
    {v1::PWM_SET, {1, 1}, 0, 0},
    {v1::QUADRATURE_SET, {1, 1, 1}, 0, 0},
    {v1::TC_START, {1, 1}, 0, 0},
    {v1::TC_STOP, {1, 1}, 0, 0},
    {v1::TC_SET, {1, 1, 1, 4}, 0, 0},
    {v1::TC_READ, {1, 1, 1}, 4, 1},
    {v1::TC_INPUT_POLARITY_SET, {1, 1, 1, 1}, 0, 0},
    {v1::TC_INPUT_POLARITY_READ, {1, 1, 1}, 1, 1},
    {v1::TC_OUTPUT_POLARITY_SET, {1, 1, 1}, 0, 0},
    {v1::TC_OUTPUT_POLARITY_READ, {1, 1}, 1, 1},
    {v1::IRQ_MASK_SET, {1, 2}, 0, 0},
    {v1::IRQ_MASK_READ, {1}, 2, 1},
    {v1::IRQ_IO_POLARITY_SET, {1, 1}, 0, 0},
    {v1::IRQ_IO_POLARITY_READ, {1}, 1, 1},
    {v1::IRQ_STATUS_READ, {1}, 2, 1},
    {v1::IRQ_ENABLE, {1}, 0, 0},
    {v1::IRQ_DISABLE, {1}, 4, 1},
    {v1::IRQ_PROCESS_LINK, {1}, 0, 0},
    {v1::WRITE_BYTE, {1, 1, 4, 1}, 0, 0},
    {v1::WRITE_WORD, {1, 1, 4, 2}, 0, 0},
    {v1::READ_BYTE, {1, 1, 4}, 1, 1},
    {v1::READ_WORD, {1, 1, 4}, 2, 1},
};

// A linear search that gives the first match, so a function must have one row. Null means that the
// table does not name the function; the lock functions are among those, as CardService::Call()
// handles them itself.
const Shape *find_shape(v1::Function function) {
    for (const Shape &shape : kShapes)
        if (shape.function == function) return &shape;
    return nullptr;
}

// {1, 1, 4} counts to 3 at the zero-filled fourth place, and {1, 1, 4, 2} to 4 at the bound.
unsigned count_args(const Shape &shape) {
    unsigned count = 0;
    while (count < 4 && shape.args[count] != 0) ++count;
    return count;
}

bool fits(uint32_t value, uint8_t width) {
    // A width of 1 gives the limit 1 << 8 = 256, so 255 fits and 256 does not. A width of 4 is let
    // through first: any uint32_t fits it, and shifting a 32-bit value by 32 would be undefined.
    return width >= 4 || value < (1u << (8 * width));
}

// Compares counts before values, arguments before outputs, and stops at the first mismatch with
// its reason in `error`. Once it returns true, the indexed reads and the narrowing casts in
// run_card_call() lose nothing.
bool check_shape(const v1::CallRequest &request, const Shape &shape, std::string &error) {
    const unsigned args = count_args(shape);
    // The count must match exactly: surplus arguments are refused too, not ignored.
    if (static_cast<unsigned>(request.args_size()) != args) {
        error = "takes " + std::to_string(args) + " arguments, got " + std::to_string(request.args_size());
        return false;
    }
    for (unsigned i = 0; i < args; ++i) {
        if (!fits(request.args(static_cast<int>(i)), shape.args[i])) {
            // Arguments are numbered from 1 in the message, so the card number is argument 1.
            error = "argument " + std::to_string(i + 1) + " is above its type's range";
            return false;
        }
    }
    // The client sends its output variables' present values along, so a request carries as many
    // outputs as the reply will.
    if (static_cast<unsigned>(request.outputs_size()) != shape.output_count) {
        error = "takes " + std::to_string(shape.output_count) + " outputs, got " + std::to_string(request.outputs_size());
        return false;
    }
    for (const uint32_t output : request.outputs()) {
        if (!fits(output, shape.output_width)) {
            error = "an output is above its type's range";
            return false;
        }
    }
    return true;
}

// The setups' fields are narrower than the message's.
bool check_setups(const v1::CallRequest &request, std::string &error) {
    // Protobuf gives a default message with zero fields for a setup that was not sent. The check
    // can therefore run for every function, and one that uses no setup passes it.
    const v1::TcSetup &tc = request.tc_setup();
    const v1::PwmSetup &pwm = request.pwm_setup();
    if (fits(tc.ti_mode(), 1) && fits(tc.to_mode(), 1) && fits(tc.pulse_width(), 2) && fits(tc.retrigger(), 1) &&
        fits(pwm.ti_mode(), 1) && fits(pwm.period(), 2) && fits(pwm.duty(), 2))
        return true;
    error = "a setup field is above its type's range";
    return false;
}

// The call with typed outputs: each starts as the client's variable was and
// goes back as the call left it.
template <typename Output, typename Call>
int with_output(v1::CallReply &reply, uint32_t before, Call call) {
    // check_shape() has already held the value to the output's width, so the cast keeps it whole.
    Output output = static_cast<Output>(before);
    const int result = call(&output);
    // Added whatever the result is: after a failed call the client gets back what the call left in
    // the variable, which is its own earlier value if the call did not write.
    reply.add_outputs(output);
    return result;
}

}  // namespace

// Lets CardService::Call() check the functions it runs itself against the same table. On false,
// `args` and `outputs` are left as they were.
bool call_shape(v1::Function function, unsigned &args, unsigned &outputs) {
    const Shape *shape = find_shape(function);
    if (shape == nullptr) return false;
    args = count_args(*shape);
    outputs = shape->output_count;
    return true;
}

// Looks up the shape, checks the request against it, then runs the one matching library call. The
// return value tells whether the call was run, not whether it succeeded: a card's error comes back
// as true with a nonzero result in the reply.
bool run_card_call(const v1::CallRequest &request, v1::CallReply &reply, std::string &error) {
    const Shape *shape = find_shape(request.function());
    if (shape == nullptr) {
        error = "no such function";
        return false;
    }
    // Both checks come before the switch, as its cases read arguments by index and narrow them
    // without looking again.
    if (!check_shape(request, *shape, error) || !check_setups(request, error)) return false;
    // The full 32 bits, for the parameters wider than a byte; u8 below is for the byte ones.
    const auto arg = [&request](int i) { return request.args(i); };
    const auto u8 = [&request](int i) { return static_cast<unsigned char>(request.args(i)); };
    // The starting value for with_output(). The 0 stands in for functions without outputs, whose
    // cases do not use it.
    const uint32_t out0 = request.outputs_size() > 0 ? request.outputs(0) : 0;
    const unsigned char card = request.args_size() > 0 ? u8(0) : 0;
    int result = 0;
    // Cleared so that an errno left by earlier work on this thread is not reported as this call's.
    errno = 0;
    switch (request.function()) {
    case v1::INFO:
        result = with_output<unsigned short>(reply, out0, [&](auto *out) { return DQ76180B_info(card, out); });
        break;
    case v1::INITIAL_CALIBRATION:
        result = DQ76180B_initial_calibration(card);
        break;
    case v1::AD_CONFIG_SET:
        result = DQ76180B_AD_config_set(card, u8(1), u8(2));
        break;
    case v1::AD_CONFIG_READ:
        result = with_output<unsigned char>(reply, out0, [&](auto *out) { return DQ76180B_AD_config_read(card, u8(1), out); });
        break;
    case v1::AD_VALUE_READ:
    case v1::AD_VALUE_READ_NO_CALIBRATION: {
        // Starts as the client's variable was, as with_output() does for the integer outputs, so a
        // call that leaves it alone sends the same value back.
        float volts = request.volts();
        result = request.function() == v1::AD_VALUE_READ ? DQ76180B_AD_value_read(card, u8(1), &volts)
                                                         : DQ76180B_AD_value_read_no_calibration(card, u8(1), &volts);
        reply.set_volts(volts);
        break;
    }
    case v1::AD_DATA_READ_NO_CALIBRATION:
        result = with_output<unsigned short>(
            reply, out0, [&](auto *out) { return DQ76180B_AD_data_read_no_calibration(card, u8(1), out); });
        break;
    case v1::AD_INTEGRAL_START:
        result = DQ76180B_AD_integral_start(card, u8(1));
        break;
    case v1::AD_INTEGRAL_STOP:
        result = DQ76180B_AD_integral_stop(card);
        break;
    case v1::AD_INTEGRAL_ALL_READ: {
        unsigned short values[24];
        // Indexing up to 23 holds because the table demands exactly 24 outputs for this function.
        for (int i = 0; i < 24; ++i) values[i] = static_cast<unsigned short>(request.outputs(i));
        result = DQ76180B_AD_integral_all_read(card, values);
        for (const unsigned short value : values) reply.add_outputs(value);
        break;
    }
    case v1::TTL_IO_CONFIG_SET:
        result = DQ76180B_TTL_IO_config_set(card, u8(1), u8(2));
        break;
    case v1::TTL_IO_CONFIG_READ:
        result = with_output<unsigned char>(reply, out0, [&](auto *out) { return DQ76180B_TTL_IO_config_read(card, u8(1), out); });
        break;
    case v1::TTL_IO_PORT_SET:
        result = DQ76180B_TTL_IO_port_set(card, u8(1), u8(2));
        break;
    case v1::TTL_IO_PORT_READ:
        result = with_output<unsigned char>(reply, out0, [&](auto *out) { return DQ76180B_TTL_IO_port_read(card, u8(1), out); });
        break;
    case v1::TTL_IO_POINT_SET:
        result = DQ76180B_TTL_IO_point_set(card, u8(1), u8(2), u8(3));
        break;
    case v1::TTL_IO_POINT_READ:
        result = with_output<unsigned char>(
            reply, out0, [&](auto *out) { return DQ76180B_TTL_IO_point_read(card, u8(1), u8(2), out); });
        break;
    case v1::TTL_IO_DEBOUNCE_TIME_SET:
        result = DQ76180B_TTL_IO_debounce_time_set(card, u8(1), u8(2));
        break;
    case v1::TTL_IO_DEBOUNCE_TIME_READ:
        result = with_output<unsigned char>(
            reply, out0, [&](auto *out) { return DQ76180B_TTL_IO_debounce_time_read(card, u8(1), out); });
        break;
    case v1::TIMER_SET:
    case v1::COUNTER_SET: {
        // Timer and counter take the same setup, so they share the conversion. The library gets a
        // pointer to a local copy, which goes back in the reply as the call left it, also after a
        // failure.
        DQ76180B_TC_Setup setup = dq76180b::from_message(request.tc_setup());
        result = request.function() == v1::TIMER_SET ? DQ76180B_timer_set(card, u8(1), &setup)
                                                     : DQ76180B_counter_set(card, u8(1), &setup);
        dq76180b::to_message(setup, *reply.mutable_tc_setup());
        break;
    }
    case v1::PWM_SET: {
        // Zeroed first, so a member not assigned below is 0 and not stack garbage. Unlike the
        // timer's setup, this one is not sent back.
        DQ76180B_PWM_Setup setup{};
        setup.ti_mode = static_cast<unsigned char>(request.pwm_setup().ti_mode());
        setup.period = static_cast<unsigned short>(request.pwm_setup().period());
        setup.duty = static_cast<unsigned short>(request.pwm_setup().duty());
        result = DQ76180B_PWM_set(card, u8(1), &setup);
        break;
    }
    case v1::QUADRATURE_SET:
        result = DQ76180B_quadrature_set(card, u8(1), u8(2));
        break;
    case v1::TC_START:
        result = DQ76180B_TC_start(card, u8(1));
        break;
    case v1::TC_STOP:
        result = DQ76180B_TC_stop(card, u8(1));
        break;
    case v1::TC_SET:
        // The fourth argument is four bytes wide in the table, so it goes through arg() uncut.
        result = DQ76180B_TC_set(card, u8(1), u8(2), arg(3));
        break;
    case v1::TC_READ:
        result = with_output<unsigned int>(reply, out0, [&](auto *out) { return DQ76180B_TC_read(card, u8(1), u8(2), out); });
        break;
    case v1::TC_INPUT_POLARITY_SET:
        result = DQ76180B_TC_input_polarity_set(card, u8(1), u8(2), u8(3));
        break;
    case v1::TC_INPUT_POLARITY_READ:
        result = with_output<unsigned char>(
            reply, out0, [&](auto *out) { return DQ76180B_TC_input_polarity_read(card, u8(1), u8(2), out); });
        break;
    case v1::TC_OUTPUT_POLARITY_SET:
        result = DQ76180B_TC_output_polarity_set(card, u8(1), u8(2));
        break;
    case v1::TC_OUTPUT_POLARITY_READ:
        result = with_output<unsigned char>(
            reply, out0, [&](auto *out) { return DQ76180B_TC_output_polarity_read(card, u8(1), out); });
        break;
    case v1::IRQ_MASK_SET:
        result = DQ76180B_IRQ_mask_set(card, static_cast<unsigned short>(arg(1)));
        break;
    case v1::IRQ_MASK_READ:
        result = with_output<unsigned short>(reply, out0, [&](auto *out) { return DQ76180B_IRQ_mask_read(card, out); });
        break;
    case v1::IRQ_IO_POLARITY_SET:
        result = DQ76180B_IRQ_IO_polarity_set(card, u8(1));
        break;
    case v1::IRQ_IO_POLARITY_READ:
        result = with_output<unsigned char>(reply, out0, [&](auto *out) { return DQ76180B_IRQ_IO_polarity_read(card, out); });
        break;
    case v1::IRQ_STATUS_READ:
        result = with_output<unsigned short>(reply, out0, [&](auto *out) { return DQ76180B_IRQ_status_read(card, out); });
        break;
    case v1::WRITE_BYTE:
        result = DQ76180B_WriteByte(card, u8(1), arg(2), u8(3));
        break;
    case v1::WRITE_WORD:
        // The last argument is two bytes wide here but one in WRITE_BYTE, hence the different
        // casts.
        result = DQ76180B_WriteWord(card, u8(1), arg(2), static_cast<unsigned short>(arg(3)));
        break;
    case v1::READ_BYTE:
        result = with_output<unsigned char>(reply, out0, [&](auto *out) { return DQ76180B_ReadByte(card, u8(1), arg(2), out); });
        break;
    case v1::READ_WORD:
        result = with_output<unsigned short>(reply, out0, [&](auto *out) { return DQ76180B_ReadWord(card, u8(1), arg(2), out); });
        break;
    // Reached by functions that have a shape but belong to the session: CLOSE, IRQ_PROCESS_LINK,
    // IRQ_ENABLE and IRQ_DISABLE. CardService::Call() sends them to run_session_call() before it
    // gets here.
    default:
        error = "not a card call";
        return false;
    }
    reply.set_result(result);
    // errno goes along for a result of -1 alone. For other results it is sent as 0, since errno
    // may hold a value that has nothing to do with them.
    reply.set_error_number(result == -1 ? errno : 0);
    return true;
}

}  // namespace dq76180bd
