// SPDX-License-Identifier: MIT
// Frame family: start-up and shutdown, the top of the library (they set up
// and end what every family uses), and card information.
#include <cerrno>
#include <cstdio>

#include "card_table.h"
#include "lock_rules.h"
#include "frame.h"
#include "interrupts.h"
#include "service_mode.h"
#include "startup_lines.h"
#include "table_rewrite.h"

namespace dq76180b {
namespace {

const char kDevicePath[] = "/dev/DQ76180B";

#ifdef DQ76180B_DIRECT_ONLY
// The card service logs its cards itself; its standard output is not a
// program's. It holds the node alone.
constexpr bool kPrintsLines = false;
constexpr bool kHoldsNodeAlone = true;
#else
constexpr bool kPrintsLines = true;
constexpr bool kHoldsNodeAlone = false;
#endif

// The cards of the latest start, as it found them, in its order.
CardRecord start_order[kMaxCards];
unsigned start_count = 0;

// What DQ76180B_close does: the interrupts of every enabled card off, then
// the descriptor closed. Ends at the first failure, the device left open.
int close_session() {
    for (unsigned char card = 0; card < kMaxCards; ++card) {
        if (!Param[card][kIrqEnabled]) continue;
        if (const int result = disable_card_interrupts(card); result != 0) return result;
        if (kPrintsLines) std::printf("Close SUCCESS\n");
    }
    std::fflush(stdout);
    close_device();
    return 0;
}

}  // namespace

unsigned started_cards(CardRecord order[kMaxCards]) {
    for (unsigned i = 0; i < start_count; ++i) order[i] = start_order[i];
    return start_count;
}

}  // namespace dq76180b

using namespace dq76180b;

DQ76180B_API int DQ76180B_initial(void) {
    // A start while a session is open ends it first, as a close would: its
    // descriptor is not leaked with its cards' interrupts still enabled.
    if (device_open()) {
        if (const int result = close_session(); result != 0) return result;
    }
    if (int result = 0; service_start(result)) return result;
    if (open_device(kDevicePath) < 0) return DQ76180B_ERR_OPEN_DEVICE;  // errno says why
    // The card service and a program of its own never share the card.
    if (!lock_device(kHoldsNodeAlone)) {
        close_device();
        errno = EBUSY;
        return DQ76180B_ERR_OPEN_DEVICE;
    }
    prepare_interrupts_for_start();
    for (auto &flags : Param) flags[kIrqEnabled] = flags[kThreadRunning] = 0;

    start_count = 0;
    TableRewrite table;
    CardRecord request{};
    if (send_and_keep(cmd::kCardCount, request), request.value.byte == 0) return DQ76180B_ERR_NO_CARD;

    // The count only tells whether there are cards; every index is asked.
    for (unsigned index = 0; index < kMaxCards; ++index) {
        request.value.byte = static_cast<uint8_t>(index);
        if (send_and_keep(cmd::kEnumerate, request) != 0) continue;
        if (request.card_number >= kMaxCards) continue;  // no table slot for it
        table.add(request);
        start_order[start_count++] = request;
        if (kPrintsLines) print_card(request);
    }
    std::fflush(stdout);
    return 0;
}

DQ76180B_API int DQ76180B_close(void) {
    if (via_service()) return service_close();
    forget_own_locks();
    return close_session();
}

DQ76180B_API int DQ76180B_info(unsigned char card, unsigned short *base_address) {
    if (via_service()) return forward(Function::kInfo, {card}, base_address);
    if (!card_present(card)) return DQ76180B_ERR_CARD_ID;
    *base_address = static_cast<unsigned short>(load_field(CardInfo[card].base_address));
    return 0;
}

DQ76180B_API int DQ76180B_initial_calibration(unsigned char card) {
    if (via_service()) return forward(Function::kInitialCalibration, {card});
    if (!card_present(card)) return DQ76180B_ERR_CARD_ID;
    return Status.load(std::memory_order_relaxed);
}
