// SPDX-License-Identifier: MIT
#include "library_session.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "errors.h"
#include "service_choice.h"

namespace dq76180b::tool {
namespace {

// The constructor probes the card numbers 0 to 15, so a card with a higher number would not be
// listed.
constexpr unsigned kCardSlots = 16;

// The TC address of each card from the start-up lines, which name the card
// first: "#DQ76180B CardID:3" ... "#DQ76180B TC_address:e700".
std::map<unsigned, uint32_t> tc_addresses_of(const std::string &lines) {
    std::map<unsigned, uint32_t> addresses;
    std::istringstream in(lines);
    std::string line;
    // Minus one means that no card line has come yet; an address line before the first card line
    // is dropped. After "CardID:3", the line "TC_address:e700" stores 0xe700 under card 3.
    long card = -1;
    while (std::getline(in, line)) {
        unsigned long value = 0;
        if (std::sscanf(line.c_str(), "#DQ76180B CardID:%lu", &value) == 1)
            card = static_cast<long>(value);
        else if (card >= 0 && std::sscanf(line.c_str(), "#DQ76180B TC_address:%lx", &value) == 1)
            addresses[static_cast<unsigned>(card)] = static_cast<uint32_t>(value);
    }
    return addresses;
}

// Runs `call` with the process's standard output caught in a memory file and
// returns what was printed there. The tool prints nothing meanwhile.
template <typename Call>
std::string catch_stdout(Call call) {
    // Text already buffered belongs to the real output and must leave before the descriptor is
    // switched, or it would end up in the capture.
    std::cout.flush();
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int capture = memfd_create("dq76180b-stdout", MFD_CLOEXEC);
    // The switch is tried only once the old descriptor is saved. If a step fails, the call still
    // runs, its lines go to the real standard output and the result is empty.
    const bool caught = saved >= 0 && capture >= 0 && dup2(capture, STDOUT_FILENO) >= 0;
    // The call must not throw, since the restoring below is plain code and not a destructor. Both
    // users therefore pass the failure out through a variable.
    call();
    // The library's buffered lines must be flushed while the capture is still in place.
    std::fflush(stdout);
    std::string text;
    if (caught) {
        dup2(saved, STDOUT_FILENO);
        char buffer[4096];
        ssize_t got = 0;
        off_t at = 0;
        // Writing left the shared file offset at the end, so the reads give their own offset,
        // starting from 0.
        while ((got = pread(capture, buffer, sizeof buffer, at)) > 0) {
            text.append(buffer, static_cast<size_t>(got));
            at += got;
        }
    }
    if (saved >= 0) ::close(saved);
    if (capture >= 0) ::close(capture);
    return text;
}

}  // namespace

LibrarySession::LibrarySession(bool verbose, std::ostream &err, bool no_card_ok) : verbose_(verbose), err_(err) {
    std::optional<LibraryError> failure;
    const std::string lines = catch_stdout([&] { failure = attempt(start_library); });
    // The lines are shown before the failure is examined, so that --verbose also shows them for a
    // start that fails.
    if (verbose_) err_ << lines << std::flush;
    if (failure && failure->result() == DQ76180B_ERR_OPEN_DEVICE) {
        const std::optional<std::string> service = chosen_service_socket();
        throw CardError(failure->what() + std::string(": ") +
                        (service ? service_start_hint(*service, failure->error_number())
                                 : open_device_hint(failure->error_number())));
    }
    open_ = true;  // also after DQ76180B_ERR_NO_CARD: the device is open
    if (failure && failure->result() == DQ76180B_ERR_NO_CARD && no_card_ok) return;
    // The destructor does not run for an object whose constructor throws, so the library is closed
    // here by hand.
    if (failure) {
        close();
        throw *failure;
    }
    const std::map<unsigned, uint32_t> tc = tc_addresses_of(lines);
    // Ascending order makes the first entry of cards_ the lowest card, on which card_or_lowest
    // relies.
    for (unsigned number = 0; number < kCardSlots; ++number) {
        const std::optional<uint16_t> base = Card(number).base_address();
        if (!base) continue;
        CardFound found{number, *base, std::nullopt};
        if (auto it = tc.find(number); it != tc.end()) found.tc_address = it->second;
        cards_.push_back(found);
    }
}

// Catches the LibraryError of a failed close and prints it, because an exception leaving a
// destructor would end the program. After an explicit close() there is nothing left to do.
LibrarySession::~LibrarySession() {
    if (!open_) return;
    try {
        close();
    } catch (const LibraryError &error) {
        err_ << "dq76180b: " << error.what() << '\n';
    }
}

Card LibrarySession::card_or_lowest(std::optional<unsigned> asked) const {
    // A number asked for is not compared with the cards found.
    if (asked) return Card(*asked);
    if (cards_.empty()) throw CardError("no card found");
    return Card(cards_.front().number);
}

void LibrarySession::close() {
    if (!open_) return;
    // Cleared before the attempt, so that a failed close is not tried again by the destructor.
    open_ = false;
    std::optional<LibraryError> failure;
    const std::string lines = catch_stdout([&] { failure = attempt(close_library); });
    if (verbose_) err_ << lines << std::flush;
    if (failure) throw *failure;
}

}  // namespace dq76180b::tool
