// SPDX-License-Identifier: MIT
// The lines a start prints for each card it finds, on the node and through
// the card service alike.
#pragma once

#include "dq76180b/driver.hpp"

namespace dq76180b {

// The four start-up lines of one card, on standard output.
void print_card(const CardRecord &card);

}  // namespace dq76180b
