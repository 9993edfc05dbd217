// SPDX-License-Identifier: MIT
/**
 * @file DQ76180B_calibration.h
 * @brief libdq76180b-calibration: calibration tables of DQ76180B cards.
 *
 * lib76180B returns the card's codes scaled by the nominal range and applies
 * no calibration. This library is a layer over it: it loads a card's table
 * (one TOML file per card, see docs/calibration.md), converts the codes that
 * DQ76180B_AD_data_read_no_calibration() gives to calibrated volts and back,
 * scales volts to a channel's engineering unit, and says whether and until
 * when a table applies.
 *
 * @par The correction
 * volts = c0 + c1*v + c2*v^2 + c3*v^3, with v the nominal volts of the code
 * and c0..c3 the entry's coefficients (order 1 for a two-point calibration).
 *
 * @par Tables
 * A table names its card number and base address; it never applies to
 * another card. A malformed or foreign table is refused whole with
 * "FILE:LINE: reason", and readings then stay uncalibrated.
 *
 * @par Threads and memory
 * A loaded table is read-only: any thread may use it at once. Only loading
 * and writing allocate; the conversions do not.
 */
#ifndef DQ76180B_CALIBRATION_H
#define DQ76180B_CALIBRATION_H

#include <stddef.h>

#ifndef DQ76180B_API
#if defined(__GNUC__)
#define DQ76180B_API __attribute__((visibility("default")))
#else
#define DQ76180B_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** One card's table, opaque. */
typedef struct DQ76180B_Calibration DQ76180B_Calibration;

/** The calibration of one channel in one range. Dates are "YYYY-MM-DD". */
typedef struct {
    double coefficients[4]; /**< c0..c3; those above order are 0 */
    int order;              /**< 1..3 */
    char date[11];          /**< when it was made */
    char due[11];           /**< when it is due again */
    char reference[64];     /**< the reference it was made against */
    char by[64];            /**< who made it */
} DQ76180B_CalEntry;

/** An entry to write: its channel 0..23, its range code 0..3 and itself. */
typedef struct {
    unsigned char channel;
    unsigned char range;
    DQ76180B_CalEntry entry;
} DQ76180B_CalUpdate;

/**
 * @brief Finds a card's table and loads it: the user's
 * $XDG_CONFIG_HOME/dq76180b/calibration/cardN.toml (default ~/.config)
 * first, then /etc/dq76180b/calibration/cardN.toml.
 * @param card  card number 0..15
 * @param base_address  the card's base address, as DQ76180B_info() gives it
 * @param table  receives the table, to free with DQ76180B_cal_free()
 * @param why  receives "FILE:LINE: reason" when a table is refused (may be NULL)
 * @param why_size  the size of why
 * @return 0: loaded (*table set); 1: no table exists (*table NULL); -1: the
 * first table found is refused (*table NULL, why set)
 */
DQ76180B_API int DQ76180B_cal_find(unsigned char card, unsigned int base_address,
                                   DQ76180B_Calibration **table, char *why, size_t why_size);

/**
 * @brief Loads the table at path for the card: as DQ76180B_cal_find(), but a
 * missing file is refused (-1) too.
 */
DQ76180B_API int DQ76180B_cal_load_file(const char *path, unsigned char card, unsigned int base_address,
                                        DQ76180B_Calibration **table, char *why, size_t why_size);

/** @brief Frees a table (NULL is allowed). */
DQ76180B_API void DQ76180B_cal_free(DQ76180B_Calibration *table);

/** @brief The file a table was loaded from; valid until it is freed. */
DQ76180B_API const char *DQ76180B_cal_path(const DQ76180B_Calibration *table);

/** @brief 1 when the table corrects channel in range (range code 0..3 as
 * DQ76180B_AD_config_set()), else 0 (table may be NULL). */
DQ76180B_API int DQ76180B_cal_applies(const DQ76180B_Calibration *table, unsigned char channel,
                                      unsigned char range);

/**
 * @brief Volts of a code (as DQ76180B_AD_data_read_no_calibration() gives
 * it) in range: calibrated where the table applies, nominal otherwise (table
 * may be NULL); 0 for a stopped channel or an unknown range.
 */
DQ76180B_API double DQ76180B_cal_code_to_volts(const DQ76180B_Calibration *table, unsigned char channel,
                                               unsigned char range, unsigned short code);

/**
 * @brief The code whose value (as DQ76180B_cal_code_to_volts() gives it) is
 * nearest volts.
 * @return 0 with *code set; -1 when volts lies outside the range's codes by
 * more than half a step, or the range is unknown
 */
DQ76180B_API int DQ76180B_cal_volts_to_code(const DQ76180B_Calibration *table, unsigned char channel,
                                            unsigned char range, double volts, unsigned short *code);

/** @brief Copies the entry of channel in range. @return 0, or -1: none */
DQ76180B_API int DQ76180B_cal_entry(const DQ76180B_Calibration *table, unsigned char channel,
                                    unsigned char range, DQ76180B_CalEntry *entry);

/**
 * @brief Whether the entry is past due.
 * @param table  the card's table (may be NULL)
 * @param channel  channel 0..23
 * @param range  range code 0..3
 * @param now  seconds since the epoch
 * @return 1 when the entry's due date (00:00 UTC of that day) is not after
 * now, 0 if it is, -1 when there is no entry
 */
DQ76180B_API int DQ76180B_cal_is_due(const DQ76180B_Calibration *table, unsigned char channel,
                                     unsigned char range, long long now);

/**
 * @brief A channel's engineering unit: a linear scaling of its volts.
 * @param table  the card's table (may be NULL)
 * @param channel  channel 0..23
 * @param volts  calibrated volts of the channel
 * @param value  receives the value in the unit (may be NULL)
 * @param unit  receives the unit's name, valid until the table is freed (may be NULL)
 * @return 1 with *value and *unit set when one is configured, else 0
 */
DQ76180B_API int DQ76180B_cal_to_unit(const DQ76180B_Calibration *table, unsigned char channel,
                                      double volts, double *value, const char **unit);

/**
 * @brief The user's table file of a card:
 * $XDG_CONFIG_HOME/dq76180b/calibration/cardN.toml, default ~/.config.
 * @return 0 with path set; -1 when neither variable names a directory or
 * path_size is too small
 */
DQ76180B_API int DQ76180B_cal_user_path(unsigned char card, char *path, size_t path_size);

/**
 * @brief Writes entries into the table at path, in one step: the file's other
 * entries and units stay, an entry of the same channel and range is replaced.
 * The file is written beside itself, synced and renamed over the old one (a
 * crash leaves the old table); missing directories are made. Nothing is
 * written when the existing file is refused or an entry is invalid (a channel
 * or range the card lacks, order not 1..3, a gain not above 0, a date not
 * YYYY-MM-DD, due before date, a text of 64 bytes or more).
 * @return 0, or -1 with why set
 */
DQ76180B_API int DQ76180B_cal_write(const char *path, unsigned char card, unsigned int base_address,
                                    const DQ76180B_CalUpdate *updates, size_t count, char *why, size_t why_size);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* DQ76180B_CALIBRATION_H */
