// SPDX-License-Identifier: MIT
/* Programs that the dynamic loader runs in secure-execution mode: it ignores
 * LD_PRELOAD for them, so the simulator would not reach them. */
#ifndef DQ76180B_SECURE_PROGRAM_H
#define DQ76180B_SECURE_PROGRAM_H

#include <stddef.h>

/* Looks the program up as execvp does. When running it would change the
 * process's user, group or capabilities, returns 1 with why (for example
 * "set-user-id") in reason; otherwise, or when it cannot be found (execvp
 * then says why), returns 0. */
int runs_in_secure_mode(const char *program, char *reason, size_t reason_size);

#endif
