/* SPDX-License-Identifier: MIT */
/* Starts the library, lists the cards it found and closes it again. */
#include <stdio.h>

#include "DQ76180B.h"

int main(void) {
    const int result = DQ76180B_initial();
    if (result != 0) {
        fprintf(stderr, "DQ76180B_initial failed: error %d%s\n", result,
                result == ERR_OPEN_DEVICE ? " (cannot open /dev/DQ76180B)"
                : result == ERR_NO_CARD   ? " (the driver reports no card)"
                                          : "");
        /* A start that finds no card returns with the device still open, so this close is needed;
           after a failed open it has nothing to do. */
        DQ76180B_close();
        return 1;
    }
    int found = 0;
    /* Card numbers can have gaps, so all 16 table slots are tried and an absent card is skipped
       rather than ending the loop. */
    for (unsigned card = 0; card < 16; ++card) {
        unsigned short base = 0;
        if (DQ76180B_info((unsigned char)card, &base) != 0) continue;
        printf("card %u: base address 0x%04x\n", card, base);
        ++found;
    }
    printf("%d card%s found\n", found, found == 1 ? "" : "s");
    return DQ76180B_close() == 0 ? 0 : 1;
}
