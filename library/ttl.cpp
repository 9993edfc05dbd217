// SPDX-License-Identifier: MIT
// TTL digital I/O: two 8-bit ports, each with one direction, one debounce
// code and one data byte. Every call is one byte access to the card (the
// single-point write a read and a write); nothing is cached here.
#include "card_table.h"
#include "service_mode.h"
#include "ttl_ports.h"

namespace dq76180b {
namespace {

// The card's TTL registers are byte registers; the register group is 1.
constexpr unsigned char kTtlSpace = 1;
constexpr unsigned kPortStride = 2;

enum TtlRegister : unsigned { kData = 0, kDirection = 4, kDebounce = 16 };

constexpr unsigned char kMaxDirection = 1;
constexpr unsigned char kMaxDebounce = 3;
constexpr unsigned char kMaxState = 1;
constexpr unsigned kNoLimit = 0xff;

constexpr unsigned long register_offset(TtlRegister reg, unsigned char port) {
    return reg + kPortStride * port;
}

// The checks every TTL call makes, in the card's order: card, port, value.
int check(unsigned char card, unsigned char port, unsigned value = 0, unsigned limit = kNoLimit) {
    if (!card_present(card)) return DQ76180B_ERR_CARD_ID;
    if (port >= kTtlPorts) return DQ76180B_ERR_TTL_PORT;
    if (value > limit) return DQ76180B_ERR_VALUE;
    return 0;
}

int set_register(unsigned char card, unsigned char port, TtlRegister reg, unsigned char value, unsigned limit) {
    if (const int failed = check(card, port, value, limit)) return failed;
    return DQ76180B_WriteByte(card, kTtlSpace, register_offset(reg, port), value);
}

int read_register(unsigned char card, unsigned char port, TtlRegister reg, unsigned char *value) {
    if (const int failed = check(card, port)) return failed;
    return DQ76180B_ReadByte(card, kTtlSpace, register_offset(reg, port), value);
}

// Callers pass points 0 to 7; any other point number names no line.
constexpr unsigned char point_mask(unsigned char point) {
    return point < 8 ? static_cast<unsigned char>(1u << point) : 0;
}

}  // namespace

int write_ttl_direction(unsigned char card, unsigned char port, unsigned char direction) {
    return DQ76180B_WriteByte(card, kTtlSpace, register_offset(kDirection, port), direction);
}

}  // namespace dq76180b

using namespace dq76180b;

DQ76180B_API int DQ76180B_TTL_IO_config_set(unsigned char card, unsigned char port, unsigned char direction) {
    if (via_service()) return forward(Function::kTtlConfigSet, {card, port, direction});
    return set_register(card, port, kDirection, direction, kMaxDirection);
}

DQ76180B_API int DQ76180B_TTL_IO_config_read(unsigned char card, unsigned char port, unsigned char *direction) {
    if (via_service()) return forward(Function::kTtlConfigRead, {card, port}, direction);
    return read_register(card, port, kDirection, direction);
}

DQ76180B_API int DQ76180B_TTL_IO_port_set(unsigned char card, unsigned char port, unsigned char data) {
    if (via_service()) return forward(Function::kTtlPortSet, {card, port, data});
    return set_register(card, port, kData, data, kNoLimit);
}

DQ76180B_API int DQ76180B_TTL_IO_port_read(unsigned char card, unsigned char port, unsigned char *data) {
    if (via_service()) return forward(Function::kTtlPortRead, {card, port}, data);
    return read_register(card, port, kData, data);
}

DQ76180B_API int DQ76180B_TTL_IO_point_set(unsigned char card, unsigned char port, unsigned char point,
                                           unsigned char state) {
    if (via_service()) return forward(Function::kTtlPointSet, {card, port, point, state});
    if (const int failed = check(card, port, state, kMaxState)) return failed;
    unsigned char data = 0;
    // A byte made up after a failed read would switch the port's other
    // lines off; report the failure and leave the port alone.
    const unsigned long offset = register_offset(kData, port);
    if (const int result = DQ76180B_ReadByte(card, kTtlSpace, offset, &data); result != 0) return result;
    const unsigned char mask = point_mask(point);
    data = static_cast<unsigned char>(state ? data | mask : data & ~mask);
    return DQ76180B_WriteByte(card, kTtlSpace, offset, data);
}

DQ76180B_API int DQ76180B_TTL_IO_point_read(unsigned char card, unsigned char port, unsigned char point,
                                            unsigned char *state) {
    if (via_service()) return forward(Function::kTtlPointRead, {card, port, point}, state);
    if (const int failed = check(card, port)) return failed;
    unsigned char data = 0;
    const int result = DQ76180B_ReadByte(card, kTtlSpace, register_offset(kData, port), &data);
    *state = (data & point_mask(point)) ? 1 : 0;  // also after a failed read, as the primitive delivers
    return result;
}

DQ76180B_API int DQ76180B_TTL_IO_debounce_time_set(unsigned char card, unsigned char port, unsigned char code) {
    if (via_service()) return forward(Function::kTtlDebounceSet, {card, port, code});
    return set_register(card, port, kDebounce, code, kMaxDebounce);
}

DQ76180B_API int DQ76180B_TTL_IO_debounce_time_read(unsigned char card, unsigned char port, unsigned char *code) {
    if (via_service()) return forward(Function::kTtlDebounceRead, {card, port}, code);
    return read_register(card, port, kDebounce, code);
}
