// SPDX-License-Identifier: MIT
// Fuzz target: the simulator's settings parser, through the control API
// that programs and the launcher use. A text is refused whole or accepted
// whole, always with the same answer, and the message buffer is never
// overrun, whatever its size.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dq76180b_sim.h"

namespace {

[[noreturn]] void finding(const char *what, const std::string &text) {
    std::fprintf(stderr, "settings fuzz: %s for \"%s\"\n", what, text.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The API takes a C string: a NUL ends the text there.
    const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    char message[512];
    std::memset(message, 'x', sizeof message);
    errno = 0;
    const int checked = dq76180b_sim_check_settings(text.c_str(), message, sizeof message);
    const int error = errno;
    if (checked != 0 && checked != -1) finding("a result other than 0 and -1", text);
    if (std::memchr(message, '\0', sizeof message) == nullptr) finding("an unterminated message", text);
    if (checked == -1 && (error != EINVAL || message[0] == '\0')) finding("a refusal without EINVAL and a message", text);
    if (checked == 0 && message[0] != '\0') finding("a message for an accepted text", text);

    // The same answer again, with no message buffer and with tiny ones.
    if (dq76180b_sim_check_settings(text.c_str(), nullptr, 0) != checked) finding("a different answer", text);
    for (size_t tiny = 1; tiny <= 4; ++tiny) {
        char small[6];
        std::memset(small, 'x', sizeof small);
        if (dq76180b_sim_check_settings(text.c_str(), small, tiny) != checked) finding("a different answer", text);
        if (std::memchr(small, '\0', tiny) == nullptr || small[tiny] != 'x') finding("a small buffer overrun", text);
        if (checked == -1 && std::strncmp(small, message, tiny - 1) != 0) finding("a different message", text);
    }

    // Applying takes exactly what checking accepts.
    char applied_message[512];
    if (dq76180b_sim_apply_settings(text.c_str(), applied_message, sizeof applied_message) != checked)
        finding("apply and check disagree", text);
    if (checked == -1 && std::strcmp(applied_message, message) != 0) finding("apply and check give other messages", text);
    dq76180b_sim_reset(nullptr);
    return 0;
}
