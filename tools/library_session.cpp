// SPDX-License-Identifier: MIT
#include "library_session.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "DQ76180B.h"
#include "errors.h"

namespace dq76180b::tool {
namespace {

// Starts the card library, records which cards it found, and shuts it down again. The constructor
// runs the start call with standard output diverted, reads the TC addresses out of the caught
// text, then asks the library about each card number in turn to fill cards_. The flag open_ ties
// the rest together: close() acts only while it is set, and the destructor falls back on close()
// when the caller has not closed the session.
constexpr unsigned kCardSlots = 16;

// The TC address of each card from the start-up lines, which name the card
// first: "#DQ76180B CardID:3" ... "#DQ76180B TC_address:e700".
std::map<unsigned, uint32_t> tc_addresses_of(const std::string &lines) {
    std::map<unsigned, uint32_t> addresses;
    std::istringstream in(lines);
    std::string line;
    // -1 means no card has been named yet, so an address line before the first card line is
    // ignored.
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
    // Text still buffered from earlier must leave now, or it would land in the memory file.
    std::cout.flush();
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int capture = memfd_create("dq76180b-stdout", MFD_CLOEXEC);
    // If any step fails, the call still runs, but its output goes to the real standard output and
    // the returned text is empty.
    const bool caught = saved >= 0 && capture >= 0 && dup2(capture, STDOUT_FILENO) >= 0;
    call();
    // Pushes out what the call left in the stdio buffer while descriptor 1 still points at the
    // memory file.
    std::fflush(stdout);
    std::string text;
    if (caught) {
        dup2(saved, STDOUT_FILENO);
        char buffer[4096];
        ssize_t got = 0;
        off_t at = 0;
        // pread takes its own offset, because writing has moved the file's shared position to the
        // end.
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
    int result = 0, open_error = 0;
    const std::string lines = catch_stdout([&] {
        result = DQ76180B_initial();
        // Copied at once, since the flushing and closing that follow can change errno.
        open_error = errno;
    });
    if (verbose_) err_ << lines << std::flush;
    if (result == ERR_OPEN_DEVICE)
        throw CardError(describe_failure(std::nullopt, "DQ76180B_initial", result) + ": " +
                        open_device_hint(open_error));
    open_ = true;  // also after ERR_NO_CARD: the device is open
    if (result == ERR_NO_CARD && no_card_ok) return;
    // The destructor does not run when a constructor throws, so the open library is closed here
    // first.
    if (result != 0) {
        const std::string message = describe_failure(std::nullopt, "DQ76180B_initial", result);
        close();
        throw CardError(message);
    }
    const std::map<unsigned, uint32_t> tc = tc_addresses_of(lines);
    // Ascending order keeps cards_ sorted, which card_or_lowest relies on when it takes the front
    // entry.
    for (unsigned card = 0; card < kCardSlots; ++card) {
        unsigned short base = 0;
        if (DQ76180B_info(static_cast<unsigned char>(card), &base) != 0) continue;
        CardFound found{card, base, std::nullopt};
        if (auto it = tc.find(card); it != tc.end()) found.tc_address = it->second;
        cards_.push_back(found);
    }
}

LibrarySession::~LibrarySession() {
    if (!open_) return;
    // An exception leaving a destructor would end the process, so the error is printed instead.
    try {
        close();
    } catch (const ToolError &error) {
        err_ << "dq76180b: " << error.what() << '\n';
    }
}

unsigned LibrarySession::card_or_lowest(std::optional<unsigned> asked) const {
    // A requested number is returned as given, without checking it against cards_.
    if (asked) return *asked;
    if (cards_.empty()) throw CardError("no card found");
    return cards_.front().number;
}

void LibrarySession::close() {
    if (!open_) return;
    // Cleared before the library call, so a close that throws is not repeated by the destructor.
    open_ = false;
    int result = 0;
    const std::string lines = catch_stdout([&] { result = DQ76180B_close(); });
    if (verbose_) err_ << lines << std::flush;
    check(result, "DQ76180B_close", std::nullopt);
}

}  // namespace dq76180b::tool
