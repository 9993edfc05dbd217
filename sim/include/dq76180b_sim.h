// SPDX-License-Identifier: MIT
/*
 * Control API of the DQ76180B card simulator.
 *
 * The simulator (libdq76180b_sim.so) serves "/dev/DQ76180B" inside the
 * process that loads it, in place of the kernel driver and the card: run a
 * program on it with the launcher (`dq76180b-sim PROGRAM`, which preloads
 * it), or link a test program with it. This header lets such a program or
 * test put the simulated cards into any state and look at what reached them.
 *
 * Cards are named by their card number (what the library calls the card).
 *
 * Results: every function that can fail returns 0 on success and -1 with
 * errno set when it refuses; nothing is applied in part:
 *   ENODEV  no simulated card has that number
 *   EINVAL  an argument outside its range (port, channel, group, source,
 *           window, width, offset, a NULL pointer, a malformed setting)
 *   ENOSPC  a table of the simulator is full (failure rules)
 *
 * Threads: every function takes the simulator's lock itself and may be
 * called from any thread, never from a signal handler. A function that
 * fires interrupts may be called while the library's callbacks run.
 */
#ifndef DQ76180B_SIM_H
#define DQ76180B_SIM_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define DQ76180B_SIM_API __attribute__((visibility("default")))
#else
#define DQ76180B_SIM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    DQ76180B_SIM_MAX_CARDS = 16,    /* enumeration indexes 0..15 */
    DQ76180B_SIM_AD_CHANNELS = 24,
    DQ76180B_SIM_AD_GROUPS = 3,     /* channels 0-7, 8-15, 16-23 */
    DQ76180B_SIM_TTL_PORTS = 2,
    DQ76180B_SIM_TC_CHANNELS = 2,
    DQ76180B_SIM_WINDOW_BYTES = 256 /* register bytes of each window */
};

/* The card's timing, in simulated time. */
enum {
    DQ76180B_SIM_CONVERSION_NS = 10000,    /* one conversion of a channel group */
    DQ76180B_SIM_READY_POLL_NS = 1000,     /* each read of the data-ready register */
    DQ76180B_SIM_SAMPLE_PERIOD_NS = 100000, /* continuous sampling: every channel once a period */
    DQ76180B_SIM_TIMER_TICK_NS = 1000,     /* timers count microseconds */
    DQ76180B_SIM_PWM_CLOCK_HZ = 33000000   /* PWM period and duty count this clock */
};

/* The simulator's version ("major.minor.patch"). */
DQ76180B_SIM_API const char *dq76180b_sim_version(void);

/* ---- Cards, settings and power-up ------------------------------------- */

typedef struct dq76180b_sim_card {
    int index;             /* enumeration index 0..15 at which the card answers */
    uint32_t number;       /* card number it reports (16 or more is possible) */
    uint32_t base_address; /* 0: the default address of its index */
    uint32_t tc_address;   /* 0: the default address of its index */
} dq76180b_sim_card;

typedef struct dq76180b_sim_setup {
    const dq76180b_sim_card *cards; /* card_count cards; distinct indexes */
    size_t card_count;              /* 0..16 */
    int reported_count;             /* card-count reply 0..255; -1: card_count */
    int device_node;                /* 0: opening "/dev/DQ76180B" fails with ENOENT */
    int real_time_clock;            /* 1: the clock follows the wall clock */
} dq76180b_sim_setup;

/* Powers every card up afresh with this setup: registers, signals, wiring,
 * request log, failure rules, interrupt counts, clock at 0. NULL: one card,
 * number 0 at index 0, with the manual clock. The environment's settings
 * (DQ76180B_SIM) are not applied; use dq76180b_sim_apply_settings. */
DQ76180B_SIM_API int dq76180b_sim_reset(const dq76180b_sim_setup *setup);

/* As dq76180b_sim_reset, but two cards may report one number, as cards
 * whose switches are set alike do; the controls then reach the first of
 * them in setup->cards. */
DQ76180B_SIM_API int dq76180b_sim_reset_shared_numbers(const dq76180b_sim_setup *setup);

/* Powers up one card with each of the given numbers, at indexes 0, 1, ...
 * with the manual clock: dq76180b_sim_reset_cards((uint32_t[]){0, 3}, 2). */
DQ76180B_SIM_API int dq76180b_sim_reset_cards(const uint32_t *numbers, size_t count);

/* The default addresses of an enumeration index. */
DQ76180B_SIM_API uint32_t dq76180b_sim_default_base_address(int index);
DQ76180B_SIM_API uint32_t dq76180b_sim_default_tc_address(int index);

/* Settings: the text of DQ76180B_SIM, key=value words separated by spaces
 * or semicolons, for example "cards=0,3 card3.ad0=dc,2.5 ttl=open" (every
 * key with its range is in docs/simulator.md). A word cardN.KEY=VALUE concerns
 * card N alone and wins over KEY=VALUE, in any order; otherwise a later word
 * wins over an earlier one of the same key. Numbers are decimal (no sign, no
 * leading zero); addresses may be hex with 0x; volts and hertz are decimal
 * reals. Keys not set keep the set-up of a program that sets nothing: one
 * card, number 0, with the real-time clock.
 *
 * check only parses the text and changes nothing; apply powers every card up
 * afresh from it, as the first open does with DQ76180B_SIM. A text with any
 * refused word is refused whole, and apply then changes nothing: -1, EINVAL,
 * and a one-line message "WORD: why; accepted: what" in message. message may
 * be NULL; otherwise it is always terminated (cut to message_size - 1
 * characters; 512 hold every message) and empty on success. These two may
 * be called before anything else, and check from any thread at any time. */
DQ76180B_SIM_API int dq76180b_sim_check_settings(const char *settings, char *message, size_t message_size);
DQ76180B_SIM_API int dq76180b_sim_apply_settings(const char *settings, char *message, size_t message_size);

/* ---- Time --------------------------------------------------------------- */

/* The manual clock (tests: time moves only through dq76180b_sim_advance) or
 * the real-time clock (follows the wall clock). */
DQ76180B_SIM_API int dq76180b_sim_set_real_time_clock(int real_time);
/* Moves the manual clock forward; EINVAL with the real-time clock. */
DQ76180B_SIM_API int dq76180b_sim_advance(uint64_t nanoseconds);
/* Simulated time since power-up, in nanoseconds. */
DQ76180B_SIM_API uint64_t dq76180b_sim_now(void);
/* How often the real-time clock's thread has woken up since it started: it
 * sleeps while no card that can raise interrupts has an event due. */
DQ76180B_SIM_API uint64_t dq76180b_sim_clock_wakeups(void);

/* ---- Analog inputs ------------------------------------------------------ */

typedef enum dq76180b_sim_waveform {
    DQ76180B_SIM_DC = 0,   /* offset */
    DQ76180B_SIM_SINE = 1, /* offset + amplitude * sin(2 pi (frequency * t + phase)) */
    DQ76180B_SIM_RAMP = 2  /* sawtooth from offset - amplitude to offset + amplitude */
} dq76180b_sim_waveform;

typedef struct dq76180b_sim_signal {
    dq76180b_sim_waveform waveform;
    double amplitude; /* volts */
    double offset;    /* volts */
    double frequency; /* hertz, >= 0 */
    double phase;     /* fraction of a period at t = 0 */
} dq76180b_sim_signal;

/* The voltage on an input channel (0..23). Every number must be finite. */
DQ76180B_SIM_API int dq76180b_sim_set_signal(uint32_t card, unsigned channel, const dq76180b_sim_signal *signal);
DQ76180B_SIM_API int dq76180b_sim_set_dc(uint32_t card, unsigned channel, double volts);
DQ76180B_SIM_API int dq76180b_sim_get_signal(uint32_t card, unsigned channel, dq76180b_sim_signal *signal);
/* The error of an input's front end, applied to the signal before the range
 * converts it: offset + gain * signal, plus gaussian noise of `noise` volts
 * RMS drawn at each conversion from the card's generator (seeded at reset by
 * the `seed` setting and the card number, so a run repeats exactly). Gain
 * 0.5 to 2, offset -10 to +10 V, noise 0 to 10 V RMS; 1, 0, 0 (the default,
 * and what a reset restores unless the settings say otherwise) is none. */
DQ76180B_SIM_API int dq76180b_sim_set_ad_error(uint32_t card, unsigned channel, double gain, double offset,
                                               double noise);
DQ76180B_SIM_API int dq76180b_sim_get_ad_error(uint32_t card, unsigned channel, double *gain, double *offset,
                                               double *noise);
/* A held group (0..2) never reports a new conversion: its reads time out. */
DQ76180B_SIM_API int dq76180b_sim_hold_data_ready(uint32_t card, unsigned group, int held);
/* The continuous-sampling mode the card runs (0..10), or -1 when stopped. */
DQ76180B_SIM_API int dq76180b_sim_sampling_mode(uint32_t card, int *mode);
/* From now on the sampling-results request reports exactly these 24 sums,
 * whatever the card samples; NULL goes back to what the card samples. */
DQ76180B_SIM_API int dq76180b_sim_force_sampling_results(uint32_t card, const uint32_t values[24]);

/* ---- TTL ports and the wiring ------------------------------------------- */

/* Levels that outside equipment puts on a port's lines. An input port reads
 * them unless the loopback cable brings port 1's outputs to port 0. The
 * timer/counter inputs are lines of port 0: Ti input of channel c on line
 * 2 + 2c, its gate on line 3 + 2c; the outputs drive port 1 line c. */
#define DQ76180B_SIM_TC_INPUT_LINE(channel) (2u + 2u * (channel))
#define DQ76180B_SIM_TC_GATE_LINE(channel) (3u + 2u * (channel))
#define DQ76180B_SIM_TC_OUTPUT_LINE(channel) (0u + (channel))
DQ76180B_SIM_API int dq76180b_sim_set_ttl_inputs(uint32_t card, unsigned port, uint8_t levels);
/* The levels a port's lines carry now (what a read of its data gives). */
DQ76180B_SIM_API int dq76180b_sim_ttl_lines(uint32_t card, unsigned port, uint8_t *levels);
/* The loopback cable from port 1 to port 0, line for line (plugged in at
 * power-up unless a setting says otherwise). */
DQ76180B_SIM_API int dq76180b_sim_set_ttl_loopback(uint32_t card, int plugged);

/* ---- Timer/counter channels --------------------------------------------- */

/* A channel's count now, as the library reads it, without side effects. */
DQ76180B_SIM_API int dq76180b_sim_tc_count(uint32_t card, unsigned channel, uint32_t *count);
/* How often a channel reached the end of its count since power-up. */
DQ76180B_SIM_API int dq76180b_sim_tc_events(uint32_t card, unsigned channel, uint64_t *events);

/* ---- Interrupts --------------------------------------------------------- */

/* Sources, numbered as the bits of the interrupt source word: 0-7 the lines
 * of TTL port 0, 8 and 9 the two timer/counter channels. */
enum {
    DQ76180B_SIM_SOURCE_TTL0_LINE0 = 0,
    DQ76180B_SIM_SOURCE_TC0 = 8,
    DQ76180B_SIM_SOURCE_TC1 = 9,
    DQ76180B_SIM_SOURCES = 10
};

/* One event of a source (an edge of the polarity the card selects, or a
 * channel's end of count). The card latches it when the source is unmasked
 * and raises an interrupt when its interrupts are enabled. Every interrupt
 * raised is a signal delivery: fired back to back without a bound, they can
 * keep the threads that take SIGIO in their handler, as a storm would. */
DQ76180B_SIM_API int dq76180b_sim_fire_interrupt(uint32_t card, unsigned source);
/* The pending value the card's interrupt queries reply with when they report
 * an interrupt (1 unless set otherwise). */
DQ76180B_SIM_API int dq76180b_sim_set_query_reply(uint32_t card, uint16_t pending);

/* Fields of the interrupt status reply, in place of what the card's latches
 * give, until called again with NULL. */
typedef struct dq76180b_sim_status_reply {
    uint16_t word; /* the interrupt status word */
    uint16_t tc0;  /* channel 0's flag */
    uint16_t tc1;  /* channel 1's flag */
} dq76180b_sim_status_reply;

DQ76180B_SIM_API int dq76180b_sim_set_status_reply(uint32_t card, const dq76180b_sim_status_reply *reply);

typedef struct dq76180b_sim_interrupt_counts {
    uint64_t raised;       /* interrupts the card raised to the driver */
    uint64_t reported;     /* interrupt queries that reported one */
    uint64_t acknowledged; /* interrupt acknowledge requests */
    uint64_t dropped;      /* raised but unreported when the driver released the card */
} dq76180b_sim_interrupt_counts;

DQ76180B_SIM_API int dq76180b_sim_get_interrupt_counts(uint32_t card, dq76180b_sim_interrupt_counts *counts);
/* 1 while the driver signals the card's interrupts (enabled, not released). */
DQ76180B_SIM_API int dq76180b_sim_interrupts_signalled(uint32_t card, int *signalled);

/* ---- Registers ---------------------------------------------------------- */

typedef enum dq76180b_sim_window {
    DQ76180B_SIM_BASE_WINDOW = 0,
    DQ76180B_SIM_TC_WINDOW = 1
} dq76180b_sim_window;

/* Register contents without the side effects a request would have; width is
 * 1 or 2 bytes, offset + width at most DQ76180B_SIM_WINDOW_BYTES. */
DQ76180B_SIM_API int dq76180b_sim_poke(uint32_t card, dq76180b_sim_window window, int width, uint16_t offset,
                                       uint16_t value);
DQ76180B_SIM_API int dq76180b_sim_peek(uint32_t card, dq76180b_sim_window window, int width, uint16_t offset,
                                       uint16_t *value);

/* ---- Request log -------------------------------------------------------- */

/* Driver request commands, for the log and for failure rules. */
#define DQ76180B_SIM_REQ_BYTE_READ 0x80046a0bUL
#define DQ76180B_SIM_REQ_BYTE_WRITE 0x40046a0cUL
#define DQ76180B_SIM_REQ_WORD_READ 0x80046a0dUL
#define DQ76180B_SIM_REQ_WORD_WRITE 0x40046a0eUL
#define DQ76180B_SIM_REQ_CARD_COUNT 0x80046a14UL
#define DQ76180B_SIM_REQ_ENUMERATE 0x80046a15UL
#define DQ76180B_SIM_REQ_IRQ_ENABLE 0x40046a29UL
#define DQ76180B_SIM_REQ_IRQ_RELEASE 0x40046a2aUL
#define DQ76180B_SIM_REQ_IRQ_QUERY 0x40046a2bUL
#define DQ76180B_SIM_REQ_IRQ_ACKNOWLEDGE 0x40046a2cUL
#define DQ76180B_SIM_REQ_IRQ_STATUS 0x40046a2dUL
#define DQ76180B_SIM_REQ_SAMPLING 0x40046a2eUL
#define DQ76180B_SIM_REQ_SAMPLING_RESULTS 0x40046a2fUL

/* The log keeps the latest 8192 requests, oldest first. */
enum { DQ76180B_SIM_LOG_CAPACITY = 8192, DQ76180B_SIM_RECORD_BYTES = 144 };

typedef struct dq76180b_sim_request {
    unsigned long command;
    int result;
    int error; /* errno of a failed request, else 0 */
    unsigned char in[DQ76180B_SIM_RECORD_BYTES];  /* the record as the caller handed it over */
    unsigned char out[DQ76180B_SIM_RECORD_BYTES]; /* as the simulator handed it back */
} dq76180b_sim_request;

/* Copies up to capacity entries of the log, oldest first, and returns how
 * many the log holds (call with capacity 0 to size a buffer). */
DQ76180B_SIM_API size_t dq76180b_sim_requests(dq76180b_sim_request *requests, size_t capacity);

/* The register requests of the log, decoded, in order. */
typedef struct dq76180b_sim_register_access {
    int write;                  /* 1 write, 0 read */
    dq76180b_sim_window window;
    int width;                  /* 1 or 2 bytes */
    uint16_t offset;
    uint16_t value;             /* written, or read back */
    int result;
} dq76180b_sim_register_access;

DQ76180B_SIM_API size_t dq76180b_sim_register_accesses(dq76180b_sim_register_access *accesses, size_t capacity);
DQ76180B_SIM_API void dq76180b_sim_clear_requests(void);
DQ76180B_SIM_API void dq76180b_sim_set_logging(int on);
/* Requests of one command (0: of every command) since power-up, logged or not. */
DQ76180B_SIM_API uint64_t dq76180b_sim_request_count(unsigned long command);

/* ---- Failure injection -------------------------------------------------- */

/* Requests that match a rule fail with -1 and errno `error`. */
typedef struct dq76180b_sim_failure {
    unsigned long command; /* 0: any command */
    int offset;            /* register offset to match; -1: any */
    int skip;              /* let this many matching requests pass first */
    int times;             /* fail this many; -1: every one */
    int error;             /* errno of the failed request, > 0 */
    int reply_value;       /* 0..0xffff: value field handed back anyway; -1: none */
} dq76180b_sim_failure;

/* Fills a rule that fails every request with EIO. */
DQ76180B_SIM_API void dq76180b_sim_failure_init(dq76180b_sim_failure *failure);
/* Adds a rule; at most 16 rules (ENOSPC beyond). */
DQ76180B_SIM_API int dq76180b_sim_inject(const dq76180b_sim_failure *failure);
DQ76180B_SIM_API void dq76180b_sim_clear_failures(void);

/* ---- Holding a request --------------------------------------------------- */

/* The next request of this command stops inside the simulator, before it is
 * answered, until released, as a driver request that takes its time: a test
 * can see what the caller does meanwhile with the descriptor the request came
 * on. Every other request and control goes on meanwhile. One hold at a time:
 * EBUSY while one is armed or held; EINVAL for 0 and for the interrupt query,
 * which runs in a signal handler. A reset releases a held request. */
DQ76180B_SIM_API int dq76180b_sim_hold_request(unsigned long command);
/* Waits until the armed hold has a request: 0; -1 with ETIMEDOUT after
 * timeout_ns, or EINVAL when no hold is armed (or it was released). */
DQ76180B_SIM_API int dq76180b_sim_wait_for_held_request(uint64_t timeout_ns);
/* Lets the held request be answered, or disarms a hold that has none yet:
 * 0; 1 when the descriptor the request came on was closed while it was held
 * (its caller's close did not wait for it); -1 with EINVAL when no hold is
 * armed. */
DQ76180B_SIM_API int dq76180b_sim_release_request(void);

/* ---- The simulated descriptor ------------------------------------------- */

typedef struct dq76180b_sim_descriptor_state {
    int open_descriptors;   /* descriptors of "/dev/DQ76180B" open now */
    int owner_pid;          /* F_SETOWN owner, 0 when none */
    int async_notification; /* 1 when FASYNC is set */
} dq76180b_sim_descriptor_state;

DQ76180B_SIM_API int dq76180b_sim_get_descriptor_state(dq76180b_sim_descriptor_state *state);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* DQ76180B_SIM_H */
