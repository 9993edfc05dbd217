/* SPDX-License-Identifier: MIT */
/* Sets timer/counter channel 0 up as a timer (one count per microsecond),
 * starts it, and reads its count twice, 100 ms apart.
 * Usage: timer_count [CARD]   (card number, default 0) */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "DQ76180B.h"

enum { CHANNEL = 0, ITEM_COUNT = 6 };

int main(int argc, char **argv) {
    const unsigned char card = argc > 1 ? (unsigned char)strtoul(argv[1], NULL, 10) : 0;
    int result = DQ76180B_initial();
    if (result != 0) {
        fprintf(stderr, "cannot start the library: %s\n", DQ76180B_strerror(result));
        return 1;
    }
    TC_Setup setup = {0};
    setup.ti_mode = 0;   /* no gate: count from the start */
    setup.preset = 0;    /* the setup loads it: the count starts here and counts up */
    setup.to_mode = 0;   /* no output */
    setup.retrigger = 1; /* reload the preset at the end of the count */
    unsigned int first = 0, second = 0;
    result = DQ76180B_timer_set(card, CHANNEL, &setup);
    if (result == 0) result = DQ76180B_TC_start(card, CHANNEL);
    if (result == 0) result = DQ76180B_TC_read(card, CHANNEL, ITEM_COUNT, &first);
    const struct timespec pause = {0, 100 * 1000 * 1000};
    nanosleep(&pause, NULL);
    if (result == 0) result = DQ76180B_TC_read(card, CHANNEL, ITEM_COUNT, &second);
    if (result == 0) result = DQ76180B_TC_stop(card, CHANNEL);
    if (result == 0) printf("count %u, 100 ms later %u: %u us passed\n", first, second, second - first);
    if (result != 0) fprintf(stderr, "card %u: %s\n", card, DQ76180B_strerror(result));
    DQ76180B_close();
    return result == 0 && second > first ? 0 : 1;
}
