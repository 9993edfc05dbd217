// SPDX-License-Identifier: MIT
/**
 * @file DQ76180B.h
 * @brief lib76180B: user-space access to DQ76180B data-acquisition cards.
 *
 * The library talks to the card's kernel driver through "/dev/DQ76180B".
 * Call DQ76180B_initial() once, then any function in any order, and
 * DQ76180B_close() last.
 *
 * @par Results
 * Every function returns an int: 0 on success; -1 when a request to the
 * driver fails (the driver's result, with errno set by the failed ioctl);
 * or one of the negative DQ76180B_ERR_* codes. Arguments are checked
 * first, in the order card, channel or port, value: a failed check returns
 * its code at once, sends nothing to the card and leaves the library's last
 * result alone. The library's last result is the result of the latest driver
 * request of any function; DQ76180B_initial_calibration() returns it.
 * DQ76180B_strerror() gives a text for every result.
 *
 * @par Threads
 * The configuration calls take no lock. Call them for one card from one
 * thread at a time (the usual case is a single GUI or main thread), and call
 * DQ76180B_initial() and DQ76180B_close() while no other thread calls the
 * library. Interrupt callbacks run on a service thread of the library, one
 * per linked card, never inside a signal handler; a callback may call any
 * function of this library, including DQ76180B_IRQ_disable() for its own
 * card and DQ76180B_close(). The library's SIGIO handler runs on one of the
 * application's threads: the service threads block SIGIO, so at least one
 * thread of the application must leave it unblocked.
 *
 * @par Memory
 * The library never allocates memory for its caller. Every pointer argument
 * points to caller-owned storage that is only used during the call.
 *
 * @par Names
 * New code uses the names with the DQ76180B_ prefix. The first version's
 * names stay for the programs that use them, in the section "Legacy names"
 * at the end: the unprefixed result codes and setup types (ERR_CARD_ID,
 * TC_Setup, ...: the same values and types), the register primitives with
 * C++ linkage and the two interrupt internals.
 *
 * @par Output
 * DQ76180B_initial() prints four lines per card found on standard output,
 * DQ76180B_close() one line per card whose interrupts it disabled; nothing
 * else is printed.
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

/** Error codes of the argument checks and of the start. */
enum {
    DQ76180B_ERR_NO_CARD = -101,       /**< DQ76180B_initial: the driver reports no card */
    DQ76180B_ERR_OPEN_DEVICE = -103,   /**< DQ76180B_initial: "/dev/DQ76180B" cannot be opened */
    DQ76180B_ERR_CARD_ID = -300,       /**< card number above 15, or no such card */
    DQ76180B_ERR_PARAMETER = -301,     /**< unknown mode, range code or selector */
    DQ76180B_ERR_AD_CHANNEL = -302,    /**< A/D channel above 23 */
    DQ76180B_ERR_AD_TIMEOUT = -305,    /**< A/D data did not become ready */
    DQ76180B_ERR_TTL_PORT = -400,      /**< TTL port above 1 */
    DQ76180B_ERR_TC_CHANNEL = -406,    /**< timer/counter channel above 1, quadrature code above 2 */
    DQ76180B_ERR_VALUE = -409,         /**< a value above its range */
    DQ76180B_ERR_NOT_AVAILABLE = -410, /**< A/D channel stopped, or timer/counter item above 8 */
    DQ76180B_ERR_LOCKED = -411         /**< service mode: another program holds the resource's lock */
};

/** Setup of DQ76180B_timer_set() and DQ76180B_counter_set(). The call writes
 * the To mode merged with the card's To polarity bit back into to_mode.
 * The struct tag keeps the first version's name. */
typedef struct TC_Setup {
    unsigned char ti_mode;      /**< 0 no gate, 1 gated, 2 edge start */
    unsigned int preset;        /**< loaded into the count, in the card's timer units (us) */
    unsigned char to_mode;      /**< 0 no output, 1 pulse, 2 level, 4 toggle */
    unsigned short pulse_width; /**< output pulse width, in microseconds */
    unsigned char retrigger;    /**< 0 one cycle, 1 auto reload */
} DQ76180B_TC_Setup;

/** Setup of DQ76180B_PWM_set(); only read by the library. Period and duty
 * count cycles of the card's 33 MHz PWM clock. The struct tag keeps the
 * first version's name. */
typedef struct PWM_Setup {
    unsigned char ti_mode;  /**< 0 no gate, 1 gated, 2 edge start */
    unsigned short period;  /**< cycles of one period */
    unsigned short duty;    /**< cycles of each period the output is high */
} DQ76180B_PWM_Setup;

/** Interrupt callback: called with the card number on the card's service
 * thread, once per interrupt, before the interrupt is acknowledged. */
typedef void (*DQ76180B_Callback)(unsigned char card);

/* ---- Frame ------------------------------------------------------------ */

/**
 * @brief Opens the driver, finds the cards and fills the card table.
 *
 * Every one of the driver's 16 enumeration indexes is asked; each card found
 * is entered under its card number and printed as four lines on standard
 * output. An index whose request fails is skipped. Service threads of cards
 * that were linked before but never enabled end here.
 *
 * Called while an earlier start's session is open, it first ends that
 * session as DQ76180B_close() does; when that fails, nothing else happens.
 *
 * @return 0 when the device is open (with the cards found);
 *         DQ76180B_ERR_NO_CARD when the driver reports no card (the device
 *         stays open; DQ76180B_close() closes it);
 *         DQ76180B_ERR_OPEN_DEVICE when "/dev/DQ76180B" cannot be opened: errno
 *         is still the open's, so ENOENT means no driver, EACCES no permission,
 *         ENXIO no device behind the node;
 *         -1 when ending the open session failed, as DQ76180B_close() would
 *         report it (that session is left as it was).
 * @par Thread
 * Any thread, while no other thread calls the library.
 */
DQ76180B_API int DQ76180B_initial(void);

/**
 * @brief Disables the interrupts of every enabled card and closes the driver.
 *
 * For each card whose interrupts are enabled, in card order: interrupt
 * enable register off, service thread cancelled, the driver's interrupt
 * released, and "Close SUCCESS" printed. Then the descriptor is closed once
 * the requests in flight on it are done. A callback running at that time
 * completes on its own; the close does not wait for it, and its acknowledge
 * goes nowhere. A card linked but never enabled keeps its service thread
 * until the next start. Later calls fail with -1 until the next start.
 *
 * @return 0, also when no start is open (nothing is closed then);
 *         -1 from the first failing request: that card and the cards after
 *         it keep their interrupts, and the device stays open.
 * @par Thread
 * Any thread, while no other thread calls the library; also from a callback.
 */
DQ76180B_API int DQ76180B_close(void);

/**
 * @brief The base address of a card.
 * @param card          card number 0..15
 * @param base_address  out: the low 16 bits of the card's base address
 *                      (untouched on failure)
 * @return 0; DQ76180B_ERR_CARD_ID. Sends no request.
 * @par Thread
 * Any thread.
 */
DQ76180B_API int DQ76180B_info(unsigned char card, unsigned short *base_address);

/**
 * @brief Checks a card and returns the library's last result. Despite its
 * name it applies no calibration and changes nothing.
 * @param card  card number 0..15
 * @return DQ76180B_ERR_CARD_ID; else the result of the latest driver request of
 *         any function (0 or -1; DQ76180B_ERR_NOT_AVAILABLE after an item check
 *         of DQ76180B_TC_set() or DQ76180B_TC_read()).
 * @par Thread
 * Any thread.
 */
DQ76180B_API int DQ76180B_initial_calibration(unsigned char card);

/* ---- Analog input ----------------------------------------------------- */
/* 24 channels in three groups of eight. Range codes: 0 (0..5 V), 1 (+-5 V),
 * 2 (0..10 V), 3 (+-10 V) and 255 (channel stopped). No calibration is
 * applied anywhere. Continuous sampling (modes 0..10) is run by the driver
 * for all 24 channels; its three functions return the driver's result and
 * leave the library's last result alone. */

/**
 * @brief Sets a channel's range, or stops the channel.
 * @param card     card number 0..15
 * @param channel  0..23
 * @param code     range code 0..3, or 255 to stop the channel
 * @return 0 or -1 (the configuration write); DQ76180B_ERR_CARD_ID;
 *         DQ76180B_ERR_AD_CHANNEL;
 *         DQ76180B_ERR_PARAMETER for any other code.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_AD_config_set(unsigned char card, unsigned char channel, unsigned char code);

/**
 * @brief Reads back a channel's range code from the card.
 * @param card     card number 0..15
 * @param channel  0..23
 * @param code     out: range code 0..3, or 255 for a stopped channel
 *                 (untouched on failure)
 * @return 0; -1 (the read failed); DQ76180B_ERR_CARD_ID;
 *         DQ76180B_ERR_AD_CHANNEL;
 *         DQ76180B_ERR_PARAMETER when the register holds none of the four
 *         ranges.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_AD_config_read(unsigned char card, unsigned char channel, unsigned char *code);

/**
 * @brief One conversion of a channel, in volts.
 *
 * Reads the channel's configuration, waits for its group to report a new
 * conversion (polling without delay; a failed poll counts as not ready) and
 * converts the data by the range the card is configured with.
 * @param card     card number 0..15
 * @param channel  0..23
 * @param volts    out: the voltage (written also when the data read fails,
 *                 from the value the driver handed back; untouched on the
 *                 other failures)
 * @return 0; -1 (the configuration or the data read failed);
 *         DQ76180B_ERR_CARD_ID;
 *         DQ76180B_ERR_AD_CHANNEL; DQ76180B_ERR_NOT_AVAILABLE when the channel
 *         is stopped;
 *         DQ76180B_ERR_AD_TIMEOUT when no conversion was reported within 65535
 *         polls.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_AD_value_read(unsigned char card, unsigned char channel, float *volts);

/**
 * @brief The same as DQ76180B_AD_value_read(): neither applies a calibration.
 * @copydetails DQ76180B_AD_value_read
 */
DQ76180B_API int DQ76180B_AD_value_read_no_calibration(unsigned char card, unsigned char channel, float *volts);

/**
 * @brief One conversion of a channel, as the card's 16-bit code.
 *
 * Waits for the conversion as DQ76180B_AD_value_read() does.
 * @param card     card number 0..15
 * @param channel  0..23
 * @param raw      out: the code (unsigned for 0..5 V and 0..10 V, two's
 *                 complement for +-5 V and +-10 V); written also when the
 *                 data read fails, from the value the driver handed back
 * @return as DQ76180B_AD_value_read().
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_AD_data_read_no_calibration(unsigned char card, unsigned char channel,
                                                      unsigned short *raw);

/**
 * @brief Starts the driver's continuous sampling of all 24 channels.
 * @param card  card number 0..15
 * @param mode  0 (each channel's latest code) or 1..10 (the mean of
 *              mode x 50 conversions); kept for DQ76180B_AD_integral_all_read()
 *              only when the driver accepts the start
 * @return the driver's result, 0 or -1; DQ76180B_ERR_CARD_ID;
 *         DQ76180B_ERR_PARAMETER for a mode above 10. The library's last result
 *         is left alone.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_AD_integral_start(unsigned char card, unsigned char mode);

/**
 * @brief Stops the driver's continuous sampling.
 * @param card  card number 0..15
 * @return the driver's result, 0 or -1; DQ76180B_ERR_CARD_ID. The library's
 *         last result is left alone.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_AD_integral_stop(unsigned char card);

/**
 * @brief The latest results of continuous sampling, one per channel.
 * @param card    card number 0..15
 * @param values  out: 24 codes, channels 0..23: the latest code (mode 0) or
 *                the mean of the conversions the driver summed, by the mode
 *                of the card's last accepted DQ76180B_AD_integral_start();
 *                all 24 are written whatever the result (zeros when the
 *                driver handed back none)
 * @return the driver's result, 0 or -1; DQ76180B_ERR_CARD_ID. The library's
 *         last result is left alone.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_AD_integral_all_read(unsigned char card, unsigned short values[24]);

/* ---- TTL digital I/O -------------------------------------------------- */
/* Ports 0 and 1, eight lines each. Every call is one byte access to the card
 * (DQ76180B_TTL_IO_point_set a read and a write); nothing is cached. */

/**
 * @brief Sets a port's direction.
 * @param card       card number 0..15
 * @param port       0 or 1
 * @param direction  0 input, 1 output
 * @return 0 or -1 (the write); DQ76180B_ERR_CARD_ID; DQ76180B_ERR_TTL_PORT;
 *         DQ76180B_ERR_VALUE for a direction above 1.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_TTL_IO_config_set(unsigned char card, unsigned char port, unsigned char direction);

/**
 * @brief Reads a port's direction register.
 * @param card       card number 0..15
 * @param port       0 or 1
 * @param direction  out: the register byte (0 input, 1 output); written also
 *                   when the read fails, from the value the driver handed back
 * @return 0 or -1 (the read); DQ76180B_ERR_CARD_ID; DQ76180B_ERR_TTL_PORT.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_TTL_IO_config_read(unsigned char card, unsigned char port, unsigned char *direction);

/**
 * @brief Writes all eight lines of a port.
 * @param card  card number 0..15
 * @param port  0 or 1
 * @param data  bit i = line i; every byte is accepted
 * @return 0 or -1 (the write); DQ76180B_ERR_CARD_ID; DQ76180B_ERR_TTL_PORT.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_TTL_IO_port_set(unsigned char card, unsigned char port, unsigned char data);

/**
 * @brief Reads the levels of a port's eight lines.
 * @param card  card number 0..15
 * @param port  0 or 1
 * @param data  out: bit i = line i; written also when the read fails, from
 *              the value the driver handed back
 * @return 0 or -1 (the read); DQ76180B_ERR_CARD_ID; DQ76180B_ERR_TTL_PORT.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_TTL_IO_port_read(unsigned char card, unsigned char port, unsigned char *data);

/**
 * @brief Sets or clears one line of a port, keeping the other seven.
 *
 * Reads the port, changes the line's bit and writes the byte back. When
 * the read fails nothing is written.
 * @param card   card number 0..15
 * @param port   0 or 1
 * @param point  line 0..7 (any other number names no line: the byte is
 *               written back unchanged)
 * @param state  0 low, 1 high
 * @return 0; -1 (the read or the write failed); DQ76180B_ERR_CARD_ID;
 *         DQ76180B_ERR_TTL_PORT;
 *         DQ76180B_ERR_VALUE for a state above 1.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_TTL_IO_point_set(unsigned char card, unsigned char port, unsigned char point, unsigned char state);

/**
 * @brief Reads the level of one line.
 * @param card   card number 0..15
 * @param port   0 or 1
 * @param point  line 0..7 (any other number names no line and reads 0)
 * @param state  out: 0 or 1; written also when the read fails, from the
 *               value the driver handed back
 * @return 0 or -1 (the read); DQ76180B_ERR_CARD_ID; DQ76180B_ERR_TTL_PORT.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_TTL_IO_point_read(unsigned char card, unsigned char port, unsigned char point, unsigned char *state);

/**
 * @brief Sets a port's input debounce time.
 * @param card  card number 0..15
 * @param port  0 or 1
 * @param code  0 none, 1 10 ms, 2 5 ms, 3 1 ms
 * @return 0 or -1 (the write); DQ76180B_ERR_CARD_ID; DQ76180B_ERR_TTL_PORT;
 *         DQ76180B_ERR_VALUE for a code above 3.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_TTL_IO_debounce_time_set(unsigned char card, unsigned char port, unsigned char code);

/**
 * @brief Reads a port's debounce register.
 * @param card  card number 0..15
 * @param port  0 or 1
 * @param code  out: the register byte (codes as DQ76180B_TTL_IO_debounce_time_set());
 *              written also when the read fails, from the value the driver
 *              handed back
 * @return 0 or -1 (the read); DQ76180B_ERR_CARD_ID; DQ76180B_ERR_TTL_PORT.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_TTL_IO_debounce_time_read(unsigned char card, unsigned char port, unsigned char *code);

/* ---- Timer/counter setup ---------------------------------------------- */
/* Channels 0 and 1. Setting a channel up does not start it. A setup makes
 * every one of its requests whatever the earlier ones gave and reports the
 * first that failed; a failed read of a control register skips only the
 * write that depends on it. */

/**
 * @brief Sets a channel up as a timer: mode, To and Ti modes, retrigger,
 * preset (loaded into the count) and pulse width.
 * @param card     card number 0..15
 * @param channel  0 or 1
 * @param setup    the setup; to_mode receives the To mode merged with the
 *                 card's To polarity bit (left as it was when the read of the
 *                 output control register fails)
 * @return 0; -1 from the first failing request; DQ76180B_ERR_CARD_ID;
 *         DQ76180B_ERR_TC_CHANNEL.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_timer_set(unsigned char card, unsigned char channel, DQ76180B_TC_Setup *setup);

/**
 * @brief Sets a channel up as a counter of its Ti input's edges; otherwise
 * as DQ76180B_timer_set().
 * @copydetails DQ76180B_timer_set
 */
DQ76180B_API int DQ76180B_counter_set(unsigned char card, unsigned char channel, DQ76180B_TC_Setup *setup);

/**
 * @brief Sets a channel up as a PWM generator (toggle output, auto reload)
 * and makes TTL port 1, where both channels' outputs leave the card, an
 * output.
 * @param card     card number 0..15
 * @param channel  0 or 1
 * @param setup    Ti mode, period and duty; only read
 * @return 0; -1 from the first failing request; DQ76180B_ERR_CARD_ID;
 *         DQ76180B_ERR_TC_CHANNEL.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_PWM_set(unsigned char card, unsigned char channel, const DQ76180B_PWM_Setup *setup);

/**
 * @brief Sets a channel up as a quadrature counter and makes TTL port 0,
 * where the encoder lines come in, an input.
 * @param card     card number 0..15
 * @param channel  0 or 1
 * @param code     quadrature code 0..2
 * @return 0; -1 from the first failing request; DQ76180B_ERR_CARD_ID;
 *         DQ76180B_ERR_TC_CHANNEL for a channel above 1 or a code above 2.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_quadrature_set(unsigned char card, unsigned char channel, unsigned char code);

/**
 * @brief Starts a channel.
 * @param card     card number 0..15
 * @param channel  0 or 1
 * @return 0 or -1 (the write); DQ76180B_ERR_CARD_ID; DQ76180B_ERR_TC_CHANNEL.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_TC_start(unsigned char card, unsigned char channel);

/**
 * @brief Stops a channel.
 * @copydetails DQ76180B_TC_start
 */
DQ76180B_API int DQ76180B_TC_stop(unsigned char card, unsigned char channel);

/* ---- Timer/counter items and polarities -------------------------------- */
/* Items: 0 control, 1 mode, 2 Ti mode, 3 To mode, 4 retrigger, 5 preset,
 * 6 count, 7 pulse width, 8 quadrature. */

/**
 * @brief Writes one item of a channel.
 *
 * Word items take the low 16 bits of the value. The preset (item 5) is
 * written high half first; the count (item 6) is loaded through the preset
 * registers, which are then put back. Each step ends the call on failure.
 * @param card     card number 0..15
 * @param channel  0 or 1
 * @param item     0..8
 * @param value    the item's value
 * @return 0; -1 from the failing request; DQ76180B_ERR_CARD_ID;
 *         DQ76180B_ERR_TC_CHANNEL;
 *         DQ76180B_ERR_NOT_AVAILABLE for an item above 8, which is also stored
 *         as the library's last result (no request is sent).
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_TC_set(unsigned char card, unsigned char channel, unsigned char item, unsigned int value);

/**
 * @brief Reads one item of a channel.
 * @param card     card number 0..15
 * @param channel  0 or 1
 * @param item     0..8
 * @param value    out: the item (items 2 and 3: the mode code alone; item 5
 *                 and 6: 32 bits from two registers). After a failed read it
 *                 is written only for the control (0) and the count (6),
 *                 from what the driver handed back.
 * @return 0; -1 from the failing request (the count reads both halves and
 *         reports a failure of either); DQ76180B_ERR_CARD_ID;
 *         DQ76180B_ERR_TC_CHANNEL;
 *         DQ76180B_ERR_NOT_AVAILABLE for an item above 8, also stored as the
 *         library's last result.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_TC_read(unsigned char card, unsigned char channel, unsigned char item, unsigned int *value);

/**
 * @brief Sets the gate or input polarity of a channel's Ti input.
 *
 * Reads the input control register, changes the selected bit and writes it
 * back; when the read fails nothing is written.
 * @param card      card number 0..15
 * @param channel   0 or 1
 * @param selector  0 gate, 1 input
 * @param value     bit 0 is the polarity
 * @return 0; -1 (the read or the write failed); DQ76180B_ERR_CARD_ID;
 *         DQ76180B_ERR_TC_CHANNEL;
 *         DQ76180B_ERR_VALUE for a selector above 2; DQ76180B_ERR_PARAMETER for
 *         selector 2, which names no bit (after the read).
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_TC_input_polarity_set(unsigned char card, unsigned char channel, unsigned char selector, unsigned char value);

/**
 * @brief Reads the gate or input polarity of a channel's Ti input.
 * @param card      card number 0..15
 * @param channel   0 or 1
 * @param selector  0 gate, 1 input
 * @param value     out: 0 or 1; written also when the read fails, from the
 *                  value the driver handed back
 * @return 0 or -1 (the read); DQ76180B_ERR_CARD_ID; DQ76180B_ERR_TC_CHANNEL;
 *         DQ76180B_ERR_VALUE for a selector above 1.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_TC_input_polarity_read(unsigned char card, unsigned char channel, unsigned char selector, unsigned char *value);

/**
 * @brief Sets the polarity of a channel's To output, as
 * DQ76180B_TC_input_polarity_set() does for the output control register.
 * @param card     card number 0..15
 * @param channel  0 or 1
 * @param value    0 or 1
 * @return 0; -1 (the read or the write failed); DQ76180B_ERR_CARD_ID;
 *         DQ76180B_ERR_TC_CHANNEL;
 *         DQ76180B_ERR_VALUE for a value above 1.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_TC_output_polarity_set(unsigned char card, unsigned char channel, unsigned char value);

/**
 * @brief Reads the polarity of a channel's To output.
 * @param card     card number 0..15
 * @param channel  0 or 1
 * @param value    out: 0 or 1; written also when the read fails, from the
 *                 value the driver handed back
 * @return 0 or -1 (the read); DQ76180B_ERR_CARD_ID; DQ76180B_ERR_TC_CHANNEL.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_TC_output_polarity_read(unsigned char card, unsigned char channel, unsigned char *value);

/* ---- Interrupts ------------------------------------------------------- */
/* Source word: bits 0-7 lines 0-7 of TTL port 0, bit 8 timer/counter
 * channel 0, bit 9 channel 1. Link a callback, set the mask, then enable. */

/**
 * @brief Sets which sources may interrupt.
 *
 * Makes all three register writes (channel 0, channel 1, port 0 lines)
 * whatever the earlier ones gave.
 * @param card  card number 0..15
 * @param mask  source word; bits 10-15 are ignored
 * @return 0; -1 from the first failing write; DQ76180B_ERR_CARD_ID.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_IRQ_mask_set(unsigned char card, unsigned short mask);

/**
 * @brief Reads the mask back from the card.
 * @param card  card number 0..15
 * @param mask  out: source word (bits 10-15 zero); written whatever the
 *              reads gave, a failed read contributing what the driver
 *              handed back
 * @return 0; -1 from the first failing of the three reads;
 *         DQ76180B_ERR_CARD_ID.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_IRQ_mask_read(unsigned char card, unsigned short *mask);

/**
 * @brief Sets the edge of port 0's lines that interrupts.
 * @param card      card number 0..15
 * @param polarity  0 or 1
 * @return 0 or -1 (the write); DQ76180B_ERR_CARD_ID; DQ76180B_ERR_VALUE for a
 *         polarity above 1.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_IRQ_IO_polarity_set(unsigned char card, unsigned char polarity);

/**
 * @brief Reads the interrupt polarity register.
 * @param card      card number 0..15
 * @param polarity  out: the whole register byte; written also when the read
 *                  fails, from the value the driver handed back
 * @return 0 or -1 (the read); DQ76180B_ERR_CARD_ID.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_IRQ_IO_polarity_read(unsigned char card, unsigned char *polarity);

/**
 * @brief Reads which sources have interrupted.
 * @param card    card number 0..15
 * @param status  out: source word from the driver's reply, bits 8 and 9
 *                from its channel flags, bits 10-15 as sent; untouched when
 *                the request fails
 * @return 0 or -1 (the status request); DQ76180B_ERR_CARD_ID.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_IRQ_status_read(unsigned char card, unsigned short *status);

/**
 * @brief Switches the card's interrupt on.
 *
 * Reads and writes back the interrupt latch and the two channels' interrupt
 * registers, writes 1 to the interrupt enable register and, unless the card
 * is enabled already, asks the driver to signal its interrupts. Callbacks
 * follow for a card linked with DQ76180B_IRQ_process_link().
 * @param card  card number 0..15
 * @return 0 (also when already enabled: the register steps run again, the
 *         driver request is not repeated); -1 from the first failing
 *         register request (the card's enabled state is unchanged); -1 from the
 *         driver request: the card then counts as enabled, so that
 *         DQ76180B_IRQ_disable() switches it off, and the next enable sends
 *         the request again; DQ76180B_ERR_CARD_ID.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_IRQ_enable(unsigned char card);

/**
 * @brief Switches the card's interrupt off and ends its service thread.
 *
 * Writes 0 to the interrupt enable register, cancels the service thread,
 * and releases the card's interrupt with the driver. A callback running at
 * that time completes and has its interrupt acknowledged; the disable does
 * not wait for it, and no further callback starts. A card that is not
 * enabled is left alone: a linked card keeps its thread.
 * @param card  card number 0..15
 * @return 0; -1 from the register write (nothing changed) or from the
 *         release (after the thread was cancelled and the card marked
 *         disabled); DQ76180B_ERR_CARD_ID.
 * @par Thread
 * Any thread, for one card from one thread at a time; also from the card's
 * own callback.
 */
DQ76180B_API int DQ76180B_IRQ_disable(unsigned char card);

/**
 * @brief Links a callback to the card's interrupts and starts its service
 * thread.
 *
 * Installs the library's SIGIO handler and asks the driver for SIGIO on the
 * descriptor (both process-wide, kept until the process ends; failures of
 * these go unnoticed, as the driver's signals would), then starts the
 * card's service thread unless it runs already. Interrupts that arrived
 * while the card had no service thread are not delivered. A later link
 * replaces the callback from the next interrupt on.
 * @param card      card number 0..15
 * @param callback  called once per interrupt on the service thread; NULL
 *                  acknowledges interrupts without a call
 * @return 0; DQ76180B_ERR_CARD_ID; -1 with errno set (EAGAIN) when the service
 *         thread cannot be created: the callback is kept and the next link
 *         tries again. The library's last result is left alone.
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_IRQ_process_link(unsigned char card, DQ76180B_Callback callback);

/* ---- Diagnostics ------------------------------------------------------ */

/**
 * @brief A text for a result of this library.
 * @param result  a result of any function
 * @return a static, never-NULL text for 0, -1 and every DQ76180B_ERR_* code;
 *         other values read "unknown result". For DQ76180B_ERR_LOCKED, the
 *         text names the holder of the lock that last refused a call of
 *         this thread (program, pid, user), and stays until that thread's
 *         next refused call.
 * @par Thread
 * Any thread, at any time, also before DQ76180B_initial().
 */
DQ76180B_API const char *DQ76180B_strerror(int result);

/**
 * @brief The library's version.
 * @return "major.minor.patch", static.
 * @par Thread
 * Any thread, at any time, also before DQ76180B_initial().
 */
DQ76180B_API const char *DQ76180B_version(void);

/* ---- Service mode ----------------------------------------------------- */
/* While the card service dq76180bd runs, it alone opens "/dev/DQ76180B",
 * and the library goes through it instead. DQ76180B_initial() chooses, once
 * per start, by the environment variable DQ76180B_SERVICE: "unix:PATH"
 * names the service's socket; "none" opens the node; unset or empty takes
 * the service when the socket /run/dq76180b/dq76180bd.sock exists, else the
 * node; anything else fails the start with DQ76180B_ERR_OPEN_DEVICE, errno
 * EINVAL. The service's transport is a module the library loads from beside
 * its own file, never from a place the environment names.
 *
 * Through the service every function gives what it gives on the card
 * (results, errno, the library's last result, the card table, the start-up
 * and close lines); each call runs whole, no other program's call between
 * its requests. The differences, by nature of a shared card:
 *  - a callback runs on a thread of the library per linked card after the
 *    service has acknowledged the interrupt; DQ76180B_IRQ_status_read() in
 *    it gives the sources the card latched for that interrupt;
 *  - DQ76180B_IRQ_disable() and DQ76180B_close() switch the card's
 *    interrupt off only when no other program wants it;
 *  - when the service stops or cannot be reached, every call fails with -1
 *    and errno ENOTCONN at once (ETIMEDOUT after 10 s without an answer);
 *    DQ76180B_close() then ends this side and returns -1, and the next
 *    DQ76180B_initial() connects again;
 *  - no SIGIO handler is installed.
 * The service and a program that opens the node itself never share it:
 * DQ76180B_initial() on the node while the service holds it (or the service
 * started while a program holds it) fails with DQ76180B_ERR_OPEN_DEVICE,
 * errno EBUSY. Without the module, a service start fails with
 * DQ76180B_ERR_OPEN_DEVICE, errno ELIBACC; a service not reached within 3 s,
 * with the errno of a plain connect to its socket (ENOENT, EACCES,
 * ECONNREFUSED). */

/* ---- Locks (service mode) --------------------------------------------- */
/* Reading is always shared. Writing a resource is shared until a program
 * locks it; then the service refuses the other programs' writes to it with
 * DQ76180B_ERR_LOCKED and writes nothing. The writes of each resource:
 *  - DQ76180B_LOCK_TTL_PORT, index the port 0..1: DQ76180B_TTL_IO_config_set,
 *    _port_set, _point_set, _debounce_time_set;
 *  - DQ76180B_LOCK_TC_CHANNEL, index the channel 0..1: DQ76180B_timer_set,
 *    _counter_set, _PWM_set, _quadrature_set, _TC_start, _TC_stop,
 *    _TC_set, _TC_input_polarity_set, _TC_output_polarity_set;
 *  - DQ76180B_LOCK_AD_CHANNEL, index the channel 0..23: DQ76180B_AD_config_set;
 *  - DQ76180B_LOCK_SAMPLING, index 0: DQ76180B_AD_integral_start, _stop.
 * DQ76180B_WriteByte and DQ76180B_WriteWord may write any of them: they are
 * refused while another program holds any lock on the card. A program's
 * locks end with its session, however it ends; outputs stay as set.
 * Without the service the program owns the card alone: locks are recorded
 * for it (so that the holder query answers as through the service) and
 * never refuse anything. */

/** The resources of DQ76180B_lock(). */
enum {
    DQ76180B_LOCK_TTL_PORT = 0,   /**< a TTL port's outputs, direction and debounce */
    DQ76180B_LOCK_TC_CHANNEL = 1, /**< a timer/counter channel */
    DQ76180B_LOCK_AD_CHANNEL = 2, /**< an A/D channel's range */
    DQ76180B_LOCK_SAMPLING = 3    /**< the card's sampling mode (index 0) */
};

/** The holder of a lock, as the kernel names the program's connection. */
typedef struct DQ76180B_Lock_Holder {
    unsigned int pid;  /**< 0: the resource is not locked */
    unsigned int uid;
    char program[16];  /**< the process's name when it connected */
    char user[33];     /**< the uid's user name, or the uid in digits */
} DQ76180B_Lock_Holder;

/**
 * @brief Locks one resource of the card for this program.
 * @param card      card number 0..15
 * @param resource  DQ76180B_LOCK_*
 * @param index     the port or channel (0 for the sampling mode)
 * @return 0, also when this program holds it already; DQ76180B_ERR_CARD_ID;
 *         DQ76180B_ERR_PARAMETER for an unknown resource; DQ76180B_ERR_VALUE
 *         for an index above the resource's; DQ76180B_ERR_LOCKED when
 *         another program holds it (DQ76180B_strerror() then names it);
 *         -1, errno ENOTCONN or ETIMEDOUT, when the service cannot answer.
 * @par Thread
 * Any thread, after DQ76180B_initial().
 */
DQ76180B_API int DQ76180B_lock(unsigned char card, unsigned char resource, unsigned char index);

/**
 * @brief Gives up this program's lock of one resource.
 * @param card      card number 0..15
 * @param resource  DQ76180B_LOCK_*
 * @param index     the port or channel (0 for the sampling mode)
 * @return 0, also when nobody holds it; DQ76180B_ERR_LOCKED when another
 *         program holds it (it stays locked); otherwise as DQ76180B_lock().
 * @par Thread
 * Any thread, after DQ76180B_initial().
 */
DQ76180B_API int DQ76180B_unlock(unsigned char card, unsigned char resource, unsigned char index);

/**
 * @brief Who holds the lock of one resource.
 * @param card      card number 0..15
 * @param resource  DQ76180B_LOCK_*
 * @param index     the port or channel (0 for the sampling mode)
 * @param holder    filled in; pid 0 when nobody holds it
 * @return 0; otherwise as DQ76180B_lock() (never DQ76180B_ERR_LOCKED).
 * @par Thread
 * Any thread, after DQ76180B_initial().
 */
DQ76180B_API int DQ76180B_lock_holder(unsigned char card, unsigned char resource, unsigned char index,
                                      DQ76180B_Lock_Holder *holder);

/* ---- Legacy names ----------------------------------------------------- */
/* The first version's names, declared and exported as they were because
 * programs use them. New code uses the DQ76180B_ names above. */

/** The result codes under their first names: the DQ76180B_ERR_* values. */
enum {
    ERR_NO_CARD = DQ76180B_ERR_NO_CARD,
    ERR_OPEN_DEVICE = DQ76180B_ERR_OPEN_DEVICE,
    ERR_CARD_ID = DQ76180B_ERR_CARD_ID,
    ERR_PARAMETER = DQ76180B_ERR_PARAMETER,
    ERR_AD_CHANNEL = DQ76180B_ERR_AD_CHANNEL,
    ERR_AD_TIMEOUT = DQ76180B_ERR_AD_TIMEOUT,
    ERR_TTL_PORT = DQ76180B_ERR_TTL_PORT,
    ERR_TC_CHANNEL = DQ76180B_ERR_TC_CHANNEL,
    ERR_VALUE = DQ76180B_ERR_VALUE,
    ERR_NOT_AVAILABLE = DQ76180B_ERR_NOT_AVAILABLE
};

/** DQ76180B_TC_Setup under its first name. */
typedef struct TC_Setup TC_Setup;
/** DQ76180B_PWM_Setup under its first name. */
typedef struct PWM_Setup PWM_Setup;

#ifdef __cplusplus
} /* extern "C" */

/* The register primitives and the interrupt internals keep C++ linkage:
 * their parameter types are part of the exported symbols that programs
 * link against, so they are declared for C++ alone. */

/* ---- Legacy: register primitives (C++ linkage) ------------------------- */

/**
 * @brief One byte-write request on the card's base window.
 *
 * The record carries the card's table entry with the offset's low 16 bits
 * and the value; its result becomes the library's last result. A free slot
 * is not refused: the request is sent as the slot is (the driver fails it).
 * @param card    card number 0..15
 * @param space   the caller's register group; not sent
 * @param offset  register offset; the low 16 bits are sent
 * @param value   the byte
 * @return 0 or -1 (the request); DQ76180B_ERR_CARD_ID for a card above 15 (no
 *         request).
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_WriteByte(unsigned char card, unsigned char space, unsigned long offset, unsigned char value);

/**
 * @brief One word-write request on the card's base window, as
 * DQ76180B_WriteByte() makes its byte write.
 * @param card    card number 0..15
 * @param space   the caller's register group; not sent
 * @param offset  register offset; the low 16 bits are sent
 * @param value   the word
 * @return 0 or -1 (the request); DQ76180B_ERR_CARD_ID for a card above 15 (no
 *         request).
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_WriteWord(unsigned char card, unsigned char space, unsigned long offset, unsigned short value);

/**
 * @brief One byte-read request on the card's base window, made as
 * DQ76180B_WriteByte() makes its write.
 * @param card    card number 0..15
 * @param space   the caller's register group; not sent
 * @param offset  register offset; the low 16 bits are sent
 * @param value   out: the record's value byte, also when the request fails
 *                (what the driver handed back, else 0); untouched for a card
 *                above 15
 * @return 0 or -1 (the request); DQ76180B_ERR_CARD_ID for a card above 15 (no
 *         request).
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_ReadByte(unsigned char card, unsigned char space, unsigned long offset, unsigned char *value);

/**
 * @brief One word-read request; otherwise as DQ76180B_ReadByte().
 * @param card    card number 0..15
 * @param space   the caller's register group; not sent
 * @param offset  register offset; the low 16 bits are sent
 * @param value   out: the record's value word, also when the request fails
 *                (what the driver handed back, else 0); untouched for a card
 *                above 15
 * @return 0 or -1 (the request); DQ76180B_ERR_CARD_ID for a card above 15 (no
 *         request).
 * @par Thread
 * Any thread, for one card from one thread at a time.
 */
DQ76180B_API int DQ76180B_ReadWord(unsigned char card, unsigned char space, unsigned long offset, unsigned short *value);

/* ---- Legacy: interrupt internals (C++ linkage) ------------------------ */

/**
 * @brief The library's SIGIO handler, installed by DQ76180B_IRQ_process_link().
 *
 * Asks the driver, card by card, whether it has an interrupt and wakes that
 * card's service thread. The driver signals again only after a query that
 * reported an interrupt, so a query that fails is sent again, up to four
 * times in all per card and signal; an interrupt whose queries all fail
 * waits for the next signal. Async-signal-safe: device queries and
 * semaphore posts only; errno is kept. Other signal numbers are ignored.
 * @param signal_number  the signal being handled
 * @par Thread
 * Whichever thread the kernel picks for SIGIO; applications need not call it.
 */
DQ76180B_API void DQ76180B_sigaction(int signal_number);

/**
 * @brief The body of a card's service thread; not for applications.
 * @param card_entry  the card's entry in the library's card table; a record
 *                    outside the table that names no card (number above 15)
 *                    makes it return at once
 * @return NULL, when it returns at all: a service thread ends by
 *         cancellation.
 * @par Thread
 * A service thread the library created.
 */
DQ76180B_API void *ThreadProc(void *card_entry);
#endif

#endif /* DQ76180B_H */
