/* SPDX-License-Identifier: MIT */
/* Drives TTL port 1 as an output and reads the levels back on port 0, an
 * input: a cable from port 1 to port 0 (the simulator's loopback, plugged in
 * by default) carries each line across.
 * Usage: ttl_loopback [CARD]   (card number, default 0) */
#include <stdio.h>
#include <stdlib.h>

#include "DQ76180B.h"

enum { INPUT = 0, OUTPUT = 1 };

int main(int argc, char **argv) {
    const unsigned char card = argc > 1 ? (unsigned char)strtoul(argv[1], NULL, 10) : 0;
    static const unsigned char patterns[] = {0x01, 0x5a, 0xa5, 0xff, 0x00};
    int result = DQ76180B_initial();
    if (result != 0) {
        fprintf(stderr, "cannot start the library: %s\n", DQ76180B_strerror(result));
        return 1;
    }
    result = DQ76180B_TTL_IO_config_set(card, 0, INPUT);
    if (result == 0) result = DQ76180B_TTL_IO_config_set(card, 1, OUTPUT);
    int mismatches = 0;
    for (size_t i = 0; i < sizeof patterns && result == 0; ++i) {
        unsigned char levels = 0;
        result = DQ76180B_TTL_IO_port_set(card, 1, patterns[i]);
        if (result == 0) result = DQ76180B_TTL_IO_port_read(card, 0, &levels);
        if (result != 0) break;
        printf("port 1 drives 0x%02x, port 0 reads 0x%02x\n", patterns[i], levels);
        mismatches += levels != patterns[i];
    }
    /* One line by itself: line 3 of port 1 high, read back as line 3 of port 0. */
    unsigned char line = 0;
    if (result == 0) result = DQ76180B_TTL_IO_point_set(card, 1, 3, 1);
    if (result == 0) result = DQ76180B_TTL_IO_point_read(card, 0, 3, &line);
    if (result == 0) printf("line 3: port 0 reads %u\n", line);
    if (result != 0) fprintf(stderr, "card %u: %s\n", card, DQ76180B_strerror(result));
    DQ76180B_close();
    if (mismatches != 0 || line != 1) fprintf(stderr, "port 0 did not follow port 1: is the cable plugged in?\n");
    return result == 0 && mismatches == 0 && line == 1 ? 0 : 1;
}
