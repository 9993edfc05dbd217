/* SPDX-License-Identifier: MIT */
/* A user's program built against the installed packages with pkg-config:
 * checks that it runs with the installed library of the expected version,
 * then starts the library and lists the cards it finds. */
#include <stdio.h>
#include <string.h>

#include <DQ76180B.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s EXPECTED_VERSION\n", argv[0]);
        return 2;
    }
    if (strcmp(DQ76180B_version(), argv[1]) != 0) {
        fprintf(stderr, "library version %s, expected %s\n", DQ76180B_version(), argv[1]);
        return 1;
    }
    const int result = DQ76180B_initial();
    if (result != 0) {
        fprintf(stderr, "DQ76180B_initial: %s (%d)\n", DQ76180B_strerror(result), result);
        DQ76180B_close();
        return 1;
    }
    for (unsigned card = 0; card < 16; ++card) {
        unsigned short base = 0;
        if (DQ76180B_info((unsigned char)card, &base) == 0) printf("card %u: base 0x%04x\n", card, base);
    }
    return DQ76180B_close() == 0 ? 0 : 1;
}
