/* SPDX-License-Identifier: MIT */
/* The baseline of the start-up benchmark: what `dq76180b ad read 0` does,
 * in plain C. Starts the library with its start-up lines kept off standard
 * output, takes the lowest card found, reads channel 0's range and one
 * conversion, prints the line as the tool does and closes the library.
 * Usage: ad_read_once */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "DQ76180B.h"

static const char *const range_names[4] = {"0..5V", "+-5V", "0..10V", "+-10V"};

/* The library prints its start and close lines on standard output. */
static int quietly(int (*call)(void)) {
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved < 0 || sink < 0 || dup2(sink, STDOUT_FILENO) < 0) return -1;
    const int result = call();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(sink);
    return result;
}

int main(void) {
    if (quietly(DQ76180B_initial) != 0) return 1;
    int card = -1;
    for (int number = 0; number < 16 && card < 0; ++number) {
        unsigned short base = 0;
        if (DQ76180B_info((unsigned char)number, &base) == 0) card = number;
    }
    unsigned char range = 0;
    float volts = 0;
    if (card < 0 || DQ76180B_AD_config_read((unsigned char)card, 0, &range) != 0 || range > 3 ||
        DQ76180B_AD_value_read((unsigned char)card, 0, &volts) != 0)
        return 1;
    printf("ch%-2u  %-6s  %.6f V\n", 0u, range_names[range], (double)volts);
    return quietly(DQ76180B_close) == 0 ? 0 : 1;
}
