// SPDX-License-Identifier: MIT
// What the library and its service transport module hand each other. The
// module (library/service/) carries the calls to dq76180bd; the library
// loads it only when a start chooses the service, so that a program that
// never uses the service never loads gRPC. Plain C structs: the module is
// built with the library, but must not share its C++ objects.
#pragma once

#include <cstdint>

#include "DQ76180B.h"

namespace dq76180b {

// Raised whenever the structs below change.
constexpr uint32_t kTransportAbi = 3;

// The module's entry point, looked up by name after dlopen().
constexpr char kTransportEntry[] = "dq76180b_service_transport";

// The functions a call can name: the numbers of the contract's Function.
enum class Function : uint32_t {
    kClose = 1,
    kInfo = 2,
    kInitialCalibration = 3,
    kAdConfigSet = 10,
    kAdConfigRead = 11,
    kAdValueRead = 12,
    kAdValueReadNoCalibration = 13,
    kAdDataReadNoCalibration = 14,
    kAdIntegralStart = 15,
    kAdIntegralStop = 16,
    kAdIntegralAllRead = 17,
    kTtlConfigSet = 20,
    kTtlConfigRead = 21,
    kTtlPortSet = 22,
    kTtlPortRead = 23,
    kTtlPointSet = 24,
    kTtlPointRead = 25,
    kTtlDebounceSet = 26,
    kTtlDebounceRead = 27,
    kTimerSet = 30,
    kCounterSet = 31,
    kPwmSet = 32,
    kQuadratureSet = 33,
    kTcStart = 34,
    kTcStop = 35,
    kTcSet = 36,
    kTcRead = 37,
    kTcInputPolaritySet = 38,
    kTcInputPolarityRead = 39,
    kTcOutputPolaritySet = 40,
    kTcOutputPolarityRead = 41,
    kIrqMaskSet = 50,
    kIrqMaskRead = 51,
    kIrqPolaritySet = 52,
    kIrqPolarityRead = 53,
    kIrqStatusRead = 54,
    kIrqEnable = 55,
    kIrqDisable = 56,
    kIrqLink = 57,
    kWriteByte = 60,
    kWriteWord = 61,
    kReadByte = 62,
    kReadWord = 63,
    kLock = 70,
    kUnlock = 71,
    kLockHolder = 72,
};

constexpr unsigned kMaxCallArgs = 4;
constexpr unsigned kMaxCallOutputs = 24;  // DQ76180B_AD_integral_all_read

struct ServiceRequest {
    Function function;
    uint32_t arg_count;
    uint32_t args[kMaxCallArgs];
    // The caller's output variables as they were: the service hands them
    // back as the call left them.
    uint32_t output_count;
    uint32_t outputs[kMaxCallOutputs];
    float volts;
    DQ76180B_TC_Setup tc_setup;
    DQ76180B_PWM_Setup pwm_setup;
};

struct ServiceReply {
    int32_t result;
    int32_t status;
    int32_t error_number;
    uint32_t output_count;
    uint32_t outputs[kMaxCallOutputs];
    float volts;
    DQ76180B_TC_Setup tc_setup;
    // For DQ76180B_ERR_LOCKED and kLockHolder.
    DQ76180B_Lock_Holder holder;
    // A holder from the network: "dashboard at ipv4:10.0.0.2:51234"; empty otherwise.
    char holder_remote[96];
};

struct ServiceCard {
    uint32_t card;
    uint32_t base_address;
    uint32_t tc_address;
};

struct ServiceStart {
    int32_t result;  // the service's start, as DQ76180B_initial's
    int32_t error_number;
    int32_t status;  // the library's last result after the start
    uint32_t card_count;
    ServiceCard cards[16];  // in enumeration order
};

// Called on the card's stream thread once for each interrupt, with the
// sources the card latched for it; `known` is false for an interrupt the
// service could not queue, whose sources were not kept.
using InterruptSink = void (*)(unsigned char card, uint32_t sources, bool known);

struct ServiceTransport {
    uint32_t abi;
    // Connects to the service at `target` (a gRPC target: "unix:PATH") and
    // opens a session. 0, or an errno value saying why not.
    int (*open)(const char *target, const char *program, ServiceStart *start);
    // Ends the session and its streams. Safe when none is open.
    void (*end)();
    // One call; 0 with the reply, or an errno value when the service could
    // not be reached or did not answer in time.
    int (*call)(const ServiceRequest *request, ServiceReply *reply);
    // Starts the card's stream of interrupts, handing each to `sink` on a
    // thread of its own, unless one runs. 0 or an errno value.
    int (*watch)(unsigned char card, InterruptSink sink);
    // Ends the card's stream: no call of `sink` starts after this returns.
    // Safe from the card's own stream thread.
    void (*unwatch)(unsigned char card);
};

}  // namespace dq76180b

extern "C" {
using dq76180b_service_transport_entry = const dq76180b::ServiceTransport *(*)(uint32_t abi);
}
