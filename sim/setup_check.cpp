// SPDX-License-Identifier: MIT
// Whether a set of simulated cards can exist: the one check behind the C++
// reset, the C control API and the settings.
#include <cstdio>
#include <string>

#include "sim_core.h"

namespace dqsim {
namespace {

// Checks a setup from the cheapest limits to the pairwise clashes and returns the first problem
// found, so a setup with several faults reports just one. Cards are taken in order and each is
// compared with those before it, which is why the later card of a clash is the one reported and
// the earlier is `other`. Window addresses are resolved first and then collected in a table that
// later windows are checked against.
struct TakenAddress {
    uint32_t address;
    size_t card;
    SetupProblem::Field field;
};

std::string hex(uint32_t address) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%x", address);
    return buffer;
}

// `reason` must not be empty: an empty one makes the result read as "no problem".
SetupProblem problem(std::string reason, size_t card, SetupProblem::Field field, size_t other,
                     SetupProblem::Field other_field) {
    SetupProblem p;
    p.reason = std::move(reason);
    p.card = card;
    p.field = field;
    p.other = other;
    p.other_field = other_field;
    return p;
}

std::string window_name(SetupProblem::Field field, const CardPlacement &card) {
    return std::string(field == SetupProblem::Base ? "the base" : "the tc") + " window of card " +
           std::to_string(card.number);
}

// An address of 0 stands for the default of the card's index, so the index must have passed its
// range check before this is called.
uint32_t address_of(const CardPlacement &card, SetupProblem::Field field) {
    if (field == SetupProblem::Base)
        return card.base_address != 0 ? card.base_address : default_base_address(card.index);
    return card.tc_address != 0 ? card.tc_address : default_tc_address(card.index);
}

}  // namespace

SetupProblem setup_problem(const Setup &setup, bool distinct_numbers) {
    using F = SetupProblem::Field;
    // Comes first because it bounds the fixed table below: 16 cards with two windows each fill its
    // 32 entries exactly. The position reported, 16, is that of the first card too many.
    if (setup.cards.size() > kMaxSimCards)
        return problem(std::to_string(setup.cards.size()) + " cards, at most 16", kMaxSimCards, F::None, 0, F::None);
    if (setup.reported_count < -1 || setup.reported_count > 255)
        return problem("a reported count of " + std::to_string(setup.reported_count) + " is outside -1..255", 0,
                       F::Count, 0, F::None);
    TakenAddress windows[2 * kMaxSimCards];
    size_t window_count = 0;
    for (size_t i = 0; i < setup.cards.size(); ++i) {
        const CardPlacement &card = setup.cards[i];
        if (card.index < 0 || card.index >= static_cast<int>(kMaxSimCards))
            return problem("index " + std::to_string(card.index) + " is outside 0..15", i, F::Index, i, F::None);
        for (size_t j = 0; j < i; ++j) {
            const CardPlacement &earlier = setup.cards[j];
            if (earlier.index == card.index)
                return problem("cards " + std::to_string(earlier.number) + " and " + std::to_string(card.number) +
                                   " both answer at index " + std::to_string(card.index),
                               i, F::Index, j, F::Index);
            if (distinct_numbers && earlier.number == card.number)
                return problem("card number " + std::to_string(card.number) + " is given twice", i, F::Number, j,
                               F::Number);
        }
        // Each window is stored before the next is checked, so a card can clash with itself: base
        // and tc both at 0x5000 on card 0 give `card` and `other` 0, with fields Tc and Base.
        for (const F field : {F::Base, F::Tc}) {
            const uint32_t address = address_of(card, field);
            for (size_t w = 0; w < window_count; ++w) {
                if (windows[w].address != address) continue;
                const TakenAddress &taken = windows[w];
                return problem(window_name(taken.field, setup.cards[taken.card]) + " and " +
                                   window_name(field, card) + " are both at " + hex(address),
                               i, field, taken.card, taken.field);
            }
            windows[window_count++] = TakenAddress{address, i, field};
        }
    }
    return SetupProblem{};
}

}  // namespace dqsim
