// SPDX-License-Identifier: MIT
// A start's rewrite of the card table: every slot free, then the cards
// found, one at a time. Readers that must not see a table in the middle of
// it (the SIGIO handler) skip it until the rewrite object goes.
#pragma once

#include <cstdint>

#include "dq76180b/driver.hpp"

namespace dq76180b {

class TableRewrite {
public:
    TableRewrite();
    ~TableRewrite();
    TableRewrite(const TableRewrite &) = delete;
    TableRewrite &operator=(const TableRewrite &) = delete;

    // Enters the card at the slot of its number (below kMaxCards).
    void add(const CardRecord &card);

private:
    uint32_t count_;
};

}  // namespace dq76180b
