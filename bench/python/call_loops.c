/* SPDX-License-Identifier: MIT */
/*
 * The C side of the binding benchmark: the same library calls the Python
 * binding makes, in loops timed in C, a thread that calls a callback as the
 * library's service thread does, and a thread that fires interrupts at a
 * steady rate. Loaded by binding_bench.py with ctypes into the process
 * that also runs the binding, so both measure one library on one simulator.
 */
#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include "DQ76180B.h"
#include "dq76180b_sim.h"

static double now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

/* Each loop returns the nanoseconds per call, or -1 when a call failed. */

double loop_ttl_port_read(unsigned char card, long calls) {
    unsigned char value = 0;
    const double start = now_ns();
    for (long i = 0; i < calls; ++i)
        if (DQ76180B_TTL_IO_port_read(card, 0, &value) != 0) return -1;
    return (now_ns() - start) / (double)calls;
}

double loop_ad_value_read(unsigned char card, long calls) {
    float volts = 0;
    const double start = now_ns();
    for (long i = 0; i < calls; ++i)
        if (DQ76180B_AD_value_read(card, 0, &volts) != 0) return -1;
    return (now_ns() - start) / (double)calls;
}

double loop_tc_count_read(unsigned char card, long calls) {
    unsigned int count = 0;
    const double start = now_ns();
    for (long i = 0; i < calls; ++i)
        if (DQ76180B_TC_read(card, 0, 6, &count) != 0) return -1;
    return (now_ns() - start) / (double)calls;
}

/* Calls `callback(card)` `calls` times from a thread of its own, as the
 * library's service thread calls a card's callback; returns the nanoseconds
 * per call, or -1 when no thread could be made. */
struct calls {
    void (*callback)(unsigned char);
    unsigned char card;
    long count;
    double ns;
};

static void *call_in_loop(void *argument) {
    struct calls *job = argument;
    const double start = now_ns();
    for (long i = 0; i < job->count; ++i) job->callback(job->card);
    job->ns = (now_ns() - start) / (double)job->count;
    return NULL;
}

double call_from_thread(void (*callback)(unsigned char), unsigned char card, long calls) {
    struct calls job = {callback, card, calls, -1};
    pthread_t thread;
    if (pthread_create(&thread, NULL, call_in_loop, &job) != 0) return -1;
    pthread_join(thread, NULL);
    return job.ns;
}

/* A thread that fires `count` events of a source, `rate` per second (0: at once). */
struct firing {
    uint32_t card;
    unsigned source;
    long count;
    double rate;
    pthread_t thread;
};

static struct firing firings[8];
static int firings_started;

static void *fire(void *argument) {
    const struct firing *job = argument;
    const double period = job->rate > 0 ? 1e9 / job->rate : 0;
    double next = now_ns();
    for (long i = 0; i < job->count; ++i) {
        if (period > 0) {
            next += period;
            const struct timespec at = {(time_t)(next / 1e9), (long)((int64_t)next % 1000000000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, NULL);
        }
        dq76180b_sim_fire_interrupt(job->card, job->source);
    }
    return NULL;
}

/* Starts a firing thread; returns its number for fire_join, or -1. */
int fire_start(uint32_t card, unsigned source, long count, double rate) {
    if (firings_started == (int)(sizeof firings / sizeof firings[0])) return -1;
    struct firing *job = &firings[firings_started];
    *job = (struct firing){card, source, count, rate, 0};
    if (pthread_create(&job->thread, NULL, fire, job) != 0) return -1;
    return firings_started++;
}

int fire_join(int number) {
    return pthread_join(firings[number].thread, NULL);
}
