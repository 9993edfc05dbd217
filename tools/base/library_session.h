// SPDX-License-Identifier: MIT
// The library from DQ76180B_initial to DQ76180B_close. The library prints
// its start-up and close lines on standard output; the tool keeps its
// standard output for data, so those lines are caught and shown on the
// error stream with --verbose only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <vector>

#include "card.h"

namespace dq76180b::tool {

struct CardFound {
    unsigned number;
    uint16_t base_address;               // what DQ76180B_info gives
    std::optional<uint32_t> tc_address;  // from the library's start-up lines
};

class LibrarySession {
public:
    // Starts the library; throws LibraryError, or CardError with a hint for
    // a missing or inaccessible device node. With no_card_ok,
    // DQ76180B_ERR_NO_CARD is no error.
    LibrarySession(bool verbose, std::ostream &err, bool no_card_ok = false);
    ~LibrarySession();
    LibrarySession(const LibrarySession &) = delete;
    LibrarySession &operator=(const LibrarySession &) = delete;

    const std::vector<CardFound> &cards() const { return cards_; }
    // The card asked for, or the lowest card found; throws when none is.
    Card card_or_lowest(std::optional<unsigned> asked) const;

    // Closes the library; throws LibraryError when the close fails.
    void close();

private:
    bool verbose_;
    std::ostream &err_;
    bool open_ = false;
    std::vector<CardFound> cards_;
};

}  // namespace dq76180b::tool
