/*
 * lib76180B: user-space access to DQ76180B data-acquisition cards.
 *
 * The library talks to the card's kernel driver through "/dev/DQ76180B".
 * Call DQ76180B_initial() once, then any function in any order, and
 * DQ76180B_close() last.
 *
 * Results: every function returns 0 on success, the driver's result (-1)
 * when a request fails, or one of the negative ERR_* codes when an argument
 * check fails. A failed argument check sends nothing to the card.
 *
 * Threads: the configuration calls take no lock. Call them for one card from
 * one thread at a time (the usual case is a single GUI or main thread).
 * Interrupt callbacks run on a service thread of the library, one per linked
 * card, never inside a signal handler; a callback may call any function of
 * this library, including DQ76180B_IRQ_disable() for its own card. The
 * library's SIGIO handler runs on one of the application's threads: the
 * service threads block SIGIO, so at least one thread of the application
 * must leave it unblocked.
 *
 * Memory: the library never allocates memory for its caller. Every pointer
 * argument points to caller-owned storage that is only used during the call.
 */
#ifndef DQ76180B_H
#define DQ76180B_H

#if defined(__GNUC__)
#define DQ76180B_API __attribute__((visibility("default")))
#else
#define DQ76180B_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes returned by the argument checks. */
enum {
    ERR_NO_CARD = -101,       /* DQ76180B_initial: the driver reports no card */
    ERR_OPEN_DEVICE = -103,   /* DQ76180B_initial: "/dev/DQ76180B" cannot be opened */
    ERR_CARD_ID = -300,       /* card number above 15, or no such card */
    ERR_PARAMETER = -301,     /* unknown mode, range code or selector */
    ERR_AD_CHANNEL = -302,    /* A/D channel above 23 */
    ERR_AD_TIMEOUT = -305,    /* A/D data did not become ready */
    ERR_TTL_PORT = -400,      /* TTL port above 1 */
    ERR_TC_CHANNEL = -406,    /* timer/counter channel above 1, quadrature code above 2 */
    ERR_VALUE = -409,         /* a value above its range */
    ERR_NOT_AVAILABLE = -410  /* A/D channel stopped, or timer/counter item above 8 */
};

/* Setup of DQ76180B_timer_set() and DQ76180B_counter_set(). The call writes
 * the To mode merged with the card's To polarity bit back into to_mode. */
typedef struct TC_Setup {
    unsigned char ti_mode;      /* 0 no gate, 1 gated, 2 edge start */
    unsigned int preset;        /* loaded into the count, in the card's timer units (us) */
    unsigned char to_mode;      /* 0 no output, 1 pulse, 2 level, 4 toggle */
    unsigned short pulse_width; /* output pulse width, in microseconds */
    unsigned char retrigger;    /* 0 one cycle, 1 auto reload */
} TC_Setup;

/* Setup of DQ76180B_PWM_set(); only read by the library. Period and duty
 * count cycles of the card's 33 MHz PWM clock. */
typedef struct PWM_Setup {
    unsigned char ti_mode;
    unsigned short period;
    unsigned short duty;
} PWM_Setup;

/* Interrupt callback: called with the card number on the card's service
 * thread, once per interrupt, before the interrupt is acknowledged. */
typedef void (*DQ76180B_Callback)(unsigned char card);

/* Frame. DQ76180B_initial returns ERR_OPEN_DEVICE with errno still set by
 * the open of "/dev/DQ76180B" (ENOENT no driver, EACCES no permission, ENXIO
 * no device behind the node). Called while a start's session is open, it
 * first ends that session as DQ76180B_close does; when that fails it returns
 * the close's result and leaves the session as it was. */
DQ76180B_API int DQ76180B_initial(void);
DQ76180B_API int DQ76180B_close(void);
DQ76180B_API int DQ76180B_info(unsigned char card, unsigned short *base_address);
DQ76180B_API int DQ76180B_initial_calibration(unsigned char card);

/* Analog input: 24 channels; range codes 0 (0..5 V), 1 (+-5 V), 2 (0..10 V),
 * 3 (+-10 V) and 255 (channel stopped). The single reads wait for the
 * channel's group to report a new conversion (ERR_AD_TIMEOUT when it does
 * not) and convert by the range the card is configured with.
 * Continuous sampling: modes 0..10, run by the driver for all 24 channels.
 * DQ76180B_AD_integral_all_read returns per channel the latest code (mode 0)
 * or the mean of the m x 50 conversions the driver summed (mode m), using the
 * mode of the card's last successful DQ76180B_AD_integral_start. The three
 * sampling functions return the driver's result and do not change the
 * library's last result. */
DQ76180B_API int DQ76180B_AD_config_set(unsigned char card, unsigned char channel, unsigned char code);
DQ76180B_API int DQ76180B_AD_config_read(unsigned char card, unsigned char channel, unsigned char *code);
DQ76180B_API int DQ76180B_AD_value_read(unsigned char card, unsigned char channel, float *volts);
DQ76180B_API int DQ76180B_AD_value_read_no_calibration(unsigned char card, unsigned char channel, float *volts);
DQ76180B_API int DQ76180B_AD_data_read_no_calibration(unsigned char card, unsigned char channel, unsigned short *raw);
DQ76180B_API int DQ76180B_AD_integral_start(unsigned char card, unsigned char mode);
DQ76180B_API int DQ76180B_AD_integral_stop(unsigned char card);
DQ76180B_API int DQ76180B_AD_integral_all_read(unsigned char card, unsigned short values[24]);

/* TTL digital I/O: ports 0 and 1, eight lines each. Direction 0 input,
 * 1 output; debounce codes 0 none, 1 10 ms, 2 5 ms, 3 1 ms. */
DQ76180B_API int DQ76180B_TTL_IO_config_set(unsigned char card, unsigned char port, unsigned char direction);
DQ76180B_API int DQ76180B_TTL_IO_config_read(unsigned char card, unsigned char port, unsigned char *direction);
DQ76180B_API int DQ76180B_TTL_IO_port_set(unsigned char card, unsigned char port, unsigned char data);
DQ76180B_API int DQ76180B_TTL_IO_port_read(unsigned char card, unsigned char port, unsigned char *data);
DQ76180B_API int DQ76180B_TTL_IO_point_set(unsigned char card, unsigned char port, unsigned char point, unsigned char state);
DQ76180B_API int DQ76180B_TTL_IO_point_read(unsigned char card, unsigned char port, unsigned char point, unsigned char *state);
DQ76180B_API int DQ76180B_TTL_IO_debounce_time_set(unsigned char card, unsigned char port, unsigned char code);
DQ76180B_API int DQ76180B_TTL_IO_debounce_time_read(unsigned char card, unsigned char port, unsigned char *code);

/* Timer/counter setup: channels 0 and 1. Setting a channel up does not
 * start it. PWM setup makes TTL port 1 an output, quadrature setup makes
 * TTL port 0 an input. */
DQ76180B_API int DQ76180B_timer_set(unsigned char card, unsigned char channel, TC_Setup *setup);
DQ76180B_API int DQ76180B_counter_set(unsigned char card, unsigned char channel, TC_Setup *setup);
DQ76180B_API int DQ76180B_PWM_set(unsigned char card, unsigned char channel, const PWM_Setup *setup);
DQ76180B_API int DQ76180B_quadrature_set(unsigned char card, unsigned char channel, unsigned char code);
DQ76180B_API int DQ76180B_TC_start(unsigned char card, unsigned char channel);
DQ76180B_API int DQ76180B_TC_stop(unsigned char card, unsigned char channel);

/* Timer/counter items: 0 control, 1 mode, 2 Ti mode, 3 To mode, 4 retrigger,
 * 5 preset, 6 count, 7 pulse width, 8 quadrature. Polarity selectors of the
 * input: 0 gate, 1 input. */
DQ76180B_API int DQ76180B_TC_set(unsigned char card, unsigned char channel, unsigned char item, unsigned int value);
DQ76180B_API int DQ76180B_TC_read(unsigned char card, unsigned char channel, unsigned char item, unsigned int *value);
DQ76180B_API int DQ76180B_TC_input_polarity_set(unsigned char card, unsigned char channel, unsigned char selector, unsigned char value);
DQ76180B_API int DQ76180B_TC_input_polarity_read(unsigned char card, unsigned char channel, unsigned char selector, unsigned char *value);
DQ76180B_API int DQ76180B_TC_output_polarity_set(unsigned char card, unsigned char channel, unsigned char value);
DQ76180B_API int DQ76180B_TC_output_polarity_read(unsigned char card, unsigned char channel, unsigned char *value);

/* Interrupts. Source word: bits 0-7 lines 0-7 of TTL port 0, bit 8
 * timer/counter channel 0, bit 9 channel 1. Link a callback, then enable.
 * DQ76180B_IRQ_process_link returns -1 with errno set (EAGAIN) when the
 * card's service thread cannot be created; the next link tries again. */
DQ76180B_API int DQ76180B_IRQ_mask_set(unsigned char card, unsigned short mask);
DQ76180B_API int DQ76180B_IRQ_mask_read(unsigned char card, unsigned short *mask);
DQ76180B_API int DQ76180B_IRQ_IO_polarity_set(unsigned char card, unsigned char polarity);
DQ76180B_API int DQ76180B_IRQ_IO_polarity_read(unsigned char card, unsigned char *polarity);
DQ76180B_API int DQ76180B_IRQ_status_read(unsigned char card, unsigned short *status);
DQ76180B_API int DQ76180B_IRQ_enable(unsigned char card);
DQ76180B_API int DQ76180B_IRQ_disable(unsigned char card);
DQ76180B_API int DQ76180B_IRQ_process_link(unsigned char card, DQ76180B_Callback callback);

/* Diagnostics. DQ76180B_strerror gives a static, never-NULL text for any
 * result of this library (0, -1 and every ERR_* code; other values read
 * "unknown result"); DQ76180B_version the library's version ("major.minor.patch"). Both
 * may be called from any thread at any time, also before DQ76180B_initial. */
DQ76180B_API const char *DQ76180B_strerror(int result);
DQ76180B_API const char *DQ76180B_version(void);

#ifdef __cplusplus
} /* extern "C" */

/* Register primitives: one driver request each, on the card's base window.
 * The space argument names the caller's register group and is not sent.
 * They do not check the card number. */
DQ76180B_API int DQ76180B_WriteByte(unsigned char card, unsigned char space, unsigned long offset, unsigned char value);
DQ76180B_API int DQ76180B_WriteWord(unsigned char card, unsigned char space, unsigned long offset, unsigned short value);
DQ76180B_API int DQ76180B_ReadByte(unsigned char card, unsigned char space, unsigned long offset, unsigned char *value);
DQ76180B_API int DQ76180B_ReadWord(unsigned char card, unsigned char space, unsigned long offset, unsigned short *value);

/* Interrupt internals, exported for the driver glue only: the SIGIO handler
 * (async-signal-safe) and the body of a card's service thread. */
DQ76180B_API void DQ76180B_sigaction(int signal_number);
DQ76180B_API void *ThreadProc(void *card_entry);
#endif

#endif /* DQ76180B_H */
