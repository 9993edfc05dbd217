// SPDX-License-Identifier: MIT
#include "startup_lines.h"

#include <cstdio>

namespace dq76180b {

// The record's fields are 32 bits wide: printed through long and unsigned
// long, as the formats expect.
void print_card(const CardRecord &card) {
    std::printf("---------DQ76180B_DLL:--------\n");
    std::printf("#DQ76180B CardID:%ld\n", static_cast<long>(card.card_number));
    std::printf("#DQ76180B Base_address:%lx\n", static_cast<unsigned long>(card.base_address));
    std::printf("#DQ76180B TC_address:%lx\n", static_cast<unsigned long>(card.tc_address));
}

}  // namespace dq76180b
