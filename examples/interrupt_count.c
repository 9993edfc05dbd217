/* SPDX-License-Identifier: MIT */
/* Counts interrupts from line 0 of TTL port 0 with a callback. The program
 * makes them itself: port 1 drives line 0 high and low, and a cable from
 * port 1 to port 0 (the simulator's loopback, plugged in by default) brings
 * each rising edge to port 0. On the simulator a program can also fire
 * sources directly: dq76180b_sim_fire_interrupt() in dq76180b_sim.h.
 * Usage: interrupt_count [CARD]   (card number, default 0) */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "DQ76180B.h"

enum { INPUT = 0, OUTPUT = 1, PORT0_LINE0 = 1u << 0, RISING_EDGES = 0, PULSES = 5 };

/* The callback runs on the library's service thread: share the count
 * through a mutex, and tell the main thread with a condition variable. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t counted = PTHREAD_COND_INITIALIZER;
static int interrupts;

static void on_interrupt(unsigned char card) {
    (void)card;
    pthread_mutex_lock(&lock);
    ++interrupts;
    pthread_cond_signal(&counted);
    pthread_mutex_unlock(&lock);
}

/* Waits up to two seconds for the count to reach `wanted`; returns the count. */
static int wait_for_interrupts(int wanted) {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 2;
    pthread_mutex_lock(&lock);
    while (interrupts < wanted && pthread_cond_timedwait(&counted, &lock, &deadline) != ETIMEDOUT) {
    }
    const int seen = interrupts;
    pthread_mutex_unlock(&lock);
    return seen;
}

int main(int argc, char **argv) {
    const unsigned char card = argc > 1 ? (unsigned char)strtoul(argv[1], NULL, 10) : 0;
    int result = DQ76180B_initial();
    if (result != 0) {
        fprintf(stderr, "cannot start the library: %s\n", DQ76180B_strerror(result));
        return 1;
    }
    result = DQ76180B_TTL_IO_config_set(card, 0, INPUT);
    if (result == 0) result = DQ76180B_TTL_IO_config_set(card, 1, OUTPUT);
    if (result == 0) result = DQ76180B_TTL_IO_port_set(card, 1, 0);
    /* Line 0 of port 0 is the only source, on rising edges. */
    if (result == 0) result = DQ76180B_IRQ_mask_set(card, PORT0_LINE0);
    if (result == 0) result = DQ76180B_IRQ_IO_polarity_set(card, RISING_EDGES);
    /* Link the callback first: enabling starts the delivery. */
    if (result == 0) result = DQ76180B_IRQ_process_link(card, on_interrupt);
    if (result == 0) result = DQ76180B_IRQ_enable(card);
    int seen = 0;
    for (int pulse = 1; pulse <= PULSES && result == 0; ++pulse) {
        result = DQ76180B_TTL_IO_point_set(card, 1, 0, 1);
        if (result == 0) result = DQ76180B_TTL_IO_point_set(card, 1, 0, 0);
        if (result == 0) seen = wait_for_interrupts(pulse);
    }
    if (result == 0) printf("%d pulses on line 0, %d interrupts counted\n", PULSES, seen);
    if (result != 0) fprintf(stderr, "card %u: %s\n", card, DQ76180B_strerror(result));
    DQ76180B_IRQ_disable(card);
    DQ76180B_close();
    return result == 0 && seen == PULSES ? 0 : 1;
}
