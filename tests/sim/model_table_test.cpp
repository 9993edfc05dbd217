// SPDX-License-Identifier: MIT
// The simulator's table of card models is bounded: one model more than it
// holds ends the program at load with a message, not past the table.
#include <gtest/gtest.h>

#include "card_signals.h"

namespace {

using dqtest::register_idle_models;

TEST(ModelTable, OneModelMoreThanTheTableHoldsEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The card's own models are registered at load; this fills the table
    // whatever their number, and one more is refused.
    EXPECT_DEATH(register_idle_models(8 + 1), "more than 8 card models registered");
}

}  // namespace
