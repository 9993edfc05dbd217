// SPDX-License-Identifier: MIT
// Service mode: while a start chose the card service, every exported
// function sends its call to dq76180bd, which runs it whole on the card and
// answers with the outputs, the result and the library's last result. The
// direct path pays one predictable branch for it, at the top of each
// exported function.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>

#include "DQ76180B.h"
#include "service_transport.h"

namespace dq76180b {

// Set by a start that chose the service, cleared by its close. A callback
// may still call the library while another thread closes: atomic.
// Hidden in the declaration too, so that every check is one load.
extern std::atomic<const ServiceTransport *> service_transport __attribute__((visibility("hidden")));

#ifdef DQ76180B_DIRECT_ONLY
constexpr bool via_service() {
    return false;
}
#else
inline bool via_service() {
    return __builtin_expect(service_transport.load(std::memory_order_relaxed) != nullptr, 0);
}
#endif

// Sends a prepared request and takes the reply's last result and errno.
// The result, -1 (errno ENOTCONN or ETIMEDOUT) when the service could not
// answer.
int service_exchange(ServiceRequest &request, ServiceReply &reply);

// A call with integer arguments and integer outputs.
template <typename... Output>
int forward(Function function, std::initializer_list<uint32_t> args, Output *...outputs) {
    ServiceRequest request{};
    request.function = function;
    for (const uint32_t arg : args) request.args[request.arg_count++] = arg;
    ((request.outputs[request.output_count++] = static_cast<uint32_t>(*outputs)), ...);
    ServiceReply reply{};
    const int result = service_exchange(request, reply);
    if (reply.output_count == sizeof...(Output)) {
        uint32_t index = 0;
        ((*outputs = static_cast<Output>(reply.outputs[index++])), ...);
    }
    return result;
}

int forward_volts(Function function, unsigned char card, unsigned char channel, float *volts);
int forward_all_values(unsigned char card, unsigned short values[24]);
int forward_tc_setup(Function function, unsigned char card, unsigned char channel, DQ76180B_TC_Setup *setup);
int forward_pwm_setup(unsigned char card, unsigned char channel, const DQ76180B_PWM_Setup *setup);

// The start's choice: true when it went to the service (or the choice was
// refused), with DQ76180B_initial's result in `result`; false for the
// direct path. Ends an earlier service session first.
bool service_start(int &result);
int service_close();
int service_irq_link(unsigned char card, DQ76180B_Callback callback);
int service_irq_status_read(unsigned char card, unsigned short *status);
int service_irq_disable(unsigned char card);

}  // namespace dq76180b
