/* SPDX-License-Identifier: MIT */
/*
 * The driver contract of "/dev/DQ76180B": the request codes, and the
 * request record that every request carries. The library, which makes the
 * requests, and the simulator, which answers them in place of the kernel
 * driver, both build on this header and on nothing of each other. It
 * compiles as C (C11, or GNU C) and as C++, and is not installed: programs
 * reach the card through DQ76180B.h alone.
 *
 * Only what crosses the descriptor is here. The card's register map is
 * not: the library and the simulator each write their own, so that the
 * simulator checks the library rather than repeating it.
 */
#ifndef DQ76180B_DRIVER_H
#define DQ76180B_DRIVER_H

#include <stddef.h>
#include <stdint.h>

/*
 * Request codes: ioctl numbers of type 'j' whose size field says 4 on every
 * build. Whatever the direction bits say, every request passes the whole
 * record and the driver may hand it back changed.
 */
#define DQ76180B_IOC_BYTE_READ 0x80046a0bUL      /* base window: value.byte at reg_offset */
#define DQ76180B_IOC_BYTE_WRITE 0x40046a0cUL
#define DQ76180B_IOC_WORD_READ 0x80046a0dUL      /* base window: value.word at reg_offset */
#define DQ76180B_IOC_WORD_WRITE 0x40046a0eUL
#define DQ76180B_IOC_CARD_COUNT 0x80046a14UL     /* value.byte: 0 when there is no card */
#define DQ76180B_IOC_ENUMERATE 0x80046a15UL      /* value.byte: index in; card and windows out */
#define DQ76180B_IOC_IRQ_ENABLE 0x40046a29UL
#define DQ76180B_IOC_IRQ_RELEASE 0x40046a2aUL
#define DQ76180B_IOC_IRQ_QUERY 0x40046a2bUL      /* irq_pending out */
#define DQ76180B_IOC_IRQ_ACKNOWLEDGE 0x40046a2cUL
#define DQ76180B_IOC_IRQ_STATUS 0x40046a2dUL     /* irq_status, tc0_flag, tc1_flag out */
#define DQ76180B_IOC_SAMPLING 0x40046a2eUL       /* ad_mode in */
#define DQ76180B_IOC_SAMPLING_RESULTS 0x40046a2fUL  /* ad_results out */

enum {
    DQ76180B_MAX_CARDS = 16,     /* the driver enumerates indexes 0..15 */
    DQ76180B_AD_CHANNELS = 24,
    DQ76180B_SAMPLING_STOP = 11  /* ad_mode that stops sampling; 0..10 start it */
};

/* 36 little-endian 32-bit words. */
typedef struct dq76180b_record {
    uint32_t card_number;
    uint32_t base_address;  /* window of every register request */
    uint32_t tc_address;    /* the card's second (timer/counter) window */
    uint16_t reg_offset;
    uint16_t reserved14;
    union {
        uint8_t byte;       /* byte requests use byte 16 alone */
        uint16_t word;      /* word requests bytes 16-17 */
    } value;
    uint16_t reserved18[3];
    uint16_t irq_pending;   /* interrupt query reply: 1 = this card has one to serve */
    uint16_t irq_status;
    uint16_t reserved28;
    uint16_t tc0_flag;      /* status bit 8 (bit 0 used) */
    uint16_t tc1_flag;      /* status bit 9 (bit 0 used) */
    uint16_t reserved34[3];
    uint16_t ad_mode;       /* continuous sampling: 0..10 start, 11 stop */
    uint16_t reserved42;
    uint32_t ad_results[DQ76180B_AD_CHANNELS];
    uint32_t callback;      /* 32 bits wide: holds a callback only where pointers fit */
} dq76180b_record;

/* The layout holds on 32-bit and 64-bit builds alike. */
#ifdef __cplusplus
#define DQ76180B_RECORD_ASSERT(condition, why) static_assert(condition, why)
#else
#define DQ76180B_RECORD_ASSERT(condition, why) _Static_assert(condition, why)
#endif
DQ76180B_RECORD_ASSERT(sizeof(struct dq76180b_record) == 144, "the driver expects 144-byte records");
DQ76180B_RECORD_ASSERT(offsetof(struct dq76180b_record, base_address) == 4, "record layout");
DQ76180B_RECORD_ASSERT(offsetof(struct dq76180b_record, tc_address) == 8, "record layout");
DQ76180B_RECORD_ASSERT(offsetof(struct dq76180b_record, reg_offset) == 12, "record layout");
DQ76180B_RECORD_ASSERT(offsetof(struct dq76180b_record, value) == 16, "record layout");
DQ76180B_RECORD_ASSERT(offsetof(struct dq76180b_record, irq_pending) == 24, "record layout");
DQ76180B_RECORD_ASSERT(offsetof(struct dq76180b_record, irq_status) == 26, "record layout");
DQ76180B_RECORD_ASSERT(offsetof(struct dq76180b_record, tc0_flag) == 30, "record layout");
DQ76180B_RECORD_ASSERT(offsetof(struct dq76180b_record, tc1_flag) == 32, "record layout");
DQ76180B_RECORD_ASSERT(offsetof(struct dq76180b_record, ad_mode) == 40, "record layout");
DQ76180B_RECORD_ASSERT(offsetof(struct dq76180b_record, ad_results) == 44, "record layout");
DQ76180B_RECORD_ASSERT(offsetof(struct dq76180b_record, callback) == 140, "record layout");
DQ76180B_RECORD_ASSERT(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the record is little-endian");
#undef DQ76180B_RECORD_ASSERT

#endif /* DQ76180B_DRIVER_H */
