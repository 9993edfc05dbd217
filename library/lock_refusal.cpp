// SPDX-License-Identifier: MIT
// The holder that last refused a call of this thread, for
// DQ76180B_strerror(): the service names it in its reply.
#include <cstdio>
#include <cstring>

#include "lock_rules.h"

namespace dq76180b {
namespace {

thread_local char refusal[160];

}  // namespace

void note_refusal(const DQ76180B_Lock_Holder &holder, const char *remote) {
    if (remote[0] != '\0') {
        std::snprintf(refusal, sizeof refusal, "locked by another program: %s", remote);
        return;
    }
    char program[sizeof holder.program + 1] = {};
    char user[sizeof holder.user + 1] = {};
    std::memcpy(program, holder.program, sizeof holder.program);
    std::memcpy(user, holder.user, sizeof holder.user);
    std::snprintf(refusal, sizeof refusal, "locked by another program: %s, pid %u, user %s", program, holder.pid, user);
}

const char *refusal_text(const char *plain) {
    return refusal[0] != '\0' ? refusal : plain;
}

}  // namespace dq76180b
