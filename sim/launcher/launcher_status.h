// SPDX-License-Identifier: MIT
/* Exit statuses of the launcher's own, as env(1) and timeout(1) use them;
 * every other status is the program's. */
#ifndef DQ76180B_LAUNCHER_STATUS_H
#define DQ76180B_LAUNCHER_STATUS_H

enum {
    LAUNCHER_FAILED = 125,         /* usage, settings or simulator error */
    PROGRAM_NOT_EXECUTABLE = 126,  /* found, but it could not be run */
    PROGRAM_NOT_FOUND = 127
};

#endif
