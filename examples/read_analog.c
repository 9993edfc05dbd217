/* SPDX-License-Identifier: MIT */
/* Reads analog input channels 0 to 3 of a card in volts, in the +-10 V range.
 * Usage: read_analog [CARD]   (card number, default 0) */
#include <stdio.h>
#include <stdlib.h>

#include "DQ76180B.h"

enum { RANGE_PLUS_MINUS_10V = 3, CHANNELS = 4 };

int main(int argc, char **argv) {
    const unsigned char card = argc > 1 ? (unsigned char)strtoul(argv[1], NULL, 10) : 0;
    int result = DQ76180B_initial();
    if (result != 0) {
        fprintf(stderr, "cannot start the library: %s\n", DQ76180B_strerror(result));
        return 1;
    }
    for (unsigned char channel = 0; channel < CHANNELS && result == 0; ++channel) {
        /* The range tells the card how to convert, and the library how to scale. */
        result = DQ76180B_AD_config_set(card, channel, RANGE_PLUS_MINUS_10V);
        float volts = 0.0f;
        if (result == 0) result = DQ76180B_AD_value_read(card, channel, &volts);
        if (result == 0) printf("channel %u: %+.3f V\n", channel, volts);
    }
    if (result != 0) fprintf(stderr, "card %u: %s\n", card, DQ76180B_strerror(result));
    DQ76180B_close();
    return result == 0 ? 0 : 1;
}
