// SPDX-License-Identifier: MIT
// The library's setup structs and their messages, one way and the other,
// for both ends of the service.
#pragma once

#include "DQ76180B.h"
#include "dq76180b.pb.h"

namespace dq76180b {

inline void to_message(const DQ76180B_TC_Setup &from, v1::TcSetup &to) {
    to.set_ti_mode(from.ti_mode);
    to.set_preset(from.preset);
    to.set_to_mode(from.to_mode);
    to.set_pulse_width(from.pulse_width);
    to.set_retrigger(from.retrigger);
}

// The message's fields are wider than the struct's: callers check them first.
inline DQ76180B_TC_Setup from_message(const v1::TcSetup &from) {
    DQ76180B_TC_Setup setup{};
    setup.ti_mode = static_cast<unsigned char>(from.ti_mode());
    setup.preset = from.preset();
    setup.to_mode = static_cast<unsigned char>(from.to_mode());
    setup.pulse_width = static_cast<unsigned short>(from.pulse_width());
    setup.retrigger = static_cast<unsigned char>(from.retrigger());
    return setup;
}

}  // namespace dq76180b
