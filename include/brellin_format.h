/*
 * brellin_format.h - the formats behind the Brellin64 interface that a
 * program may read directly: the size of device pages, packets and ROM
 * numbers, and the program job area of the caller's state buffer (see
 * brellin.h). The library is built on these same numbers; tools and tests
 * take them from here instead of repeating them.
 *
 * Plain C (C99) and C++; needs nothing but <stdint.h>.
 */
#ifndef BRELLIN_FORMAT_H
#define BRELLIN_FORMAT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------- device memory -- */

#define BRELLIN_ROM_SIZE 8            /* bytes of a ROM number: family code first, CRC-8 last */
#define BRELLIN_PAGE_SIZE 32          /* bytes of a data page                              */
#define BRELLIN_PACKET_MAX 29         /* data bytes of the packet of one page (length byte,
                                         data, CRC-16: 32 bytes)                            */
#define BRELLIN_PAGE_COUNT_MAX 256    /* page numbers are one byte                         */
#define BRELLIN_CHAIN_CONTENT 28      /* file bytes one page of a file's chain carries: its
                                         packet less the next-page byte                     */
#define BRELLIN_BITMAP_SIZE 32        /* page-use bitmap: bit p % 8 of byte p / 8 set when
                                         page p is in use                                   */
#define BRELLIN_STATUS_PAGE_SIZE 8    /* bytes of a page of EPROM status memory (an
                                         extended page read with selector 1)                */
#define BRELLIN_STATUS_PAGE_SIZE 8    /* bytes of a page of EPROM status memory (an
                                         extended page read with selector 1)                */

/* ------------------------------------ the state buffer's program job area -- */
/*  OFFSET            SIZE  MEANING
 *  0                 1     1 while a program job is open, else 0
 *  2500              8     ROM number of the device the job belongs to
 *  2508              32    the job's working page-use bitmap
 *  2540              32    the device's page-use bitmap as the job found it
 *  2572 + 35 p       35    the job page record of page p (0-255)
 * The job area exists in a buffer of BRELLIN_STATE_SIZE bytes only. */
#define BRELLIN_JOB_ACTIVE 0
#define BRELLIN_JOB_ROM 2500
#define BRELLIN_JOB_BITMAP 2508
#define BRELLIN_JOB_FOUND_BITMAP 2540
#define BRELLIN_JOB_PAGES 2572
#define BRELLIN_JOB_RECORD_SIZE 35

/* Job page record:
 *  OFFSET  SIZE  MEANING
 *  0       1     bits 0-6 the status below; bit 7 a keep flag the job uses
 *  1       1     page byte 0: the packet length (statuses 1 and 4)
 *  2       29    page bytes 1-29: the packet data (statuses 1 and 4); for
 *                status 2 byte 2 is the page this page is redirected to
 *  31      4     status 3: bit k % 8 of byte 31 + k / 8 set when page byte k
 *                is to be programmed */
#define BRELLIN_JOB_RECORD_STATUS 0
#define BRELLIN_JOB_RECORD_LENGTH 1
#define BRELLIN_JOB_RECORD_DATA 2
#define BRELLIN_JOB_RECORD_CHANGED 31
#define BRELLIN_JOB_STATUS_MASK 0x7F
#define BRELLIN_JOB_NOT_IN_JOB 0      /* the job leaves the page as it is          */
#define BRELLIN_JOB_NEW_PACKET 1      /* a new packet for the page                 */
#define BRELLIN_JOB_REDIRECT 2        /* the page is to be redirected              */
#define BRELLIN_JOB_CHANGED_BYTES 3   /* marked bytes of the page are programmed   */
#define BRELLIN_JOB_IN_PLACE 4        /* the packet is written in place            */

/* The job's free-space rule, as VXDoProgramJob checks it before it programs
 * anything: every page in use stays in use, every new packet takes a page,
 * and a new packet for a page the device's files may reach (one in use when
 * the job was created) takes a second one for its replacement. state is the
 * caller's state buffer with the open job, used the page-use bitmap the
 * job's pass starts from, pages the device's number of data pages. Returns
 * the pages left over; below 0 the job does not fit (BR_NO_SPACE). */
static inline int BrellinJobPagesLeft(const uint8_t *state, const uint8_t *used, int pages) {
    const uint8_t *found = state + BRELLIN_JOB_FOUND_BITMAP;
    int left = pages;
    int p;
    for (p = 0; p < pages && p < BRELLIN_PAGE_COUNT_MAX; ++p) {
        int status = state[BRELLIN_JOB_PAGES + BRELLIN_JOB_RECORD_SIZE * p + BRELLIN_JOB_RECORD_STATUS] &
                     BRELLIN_JOB_STATUS_MASK;
        int in_use = (used[p / 8] >> (p % 8)) & 1;
        int reachable = (found[p / 8] >> (p % 8)) & 1;
        if (status == BRELLIN_JOB_NEW_PACKET) left -= reachable ? 2 : 1;
        else if (in_use) left -= 1;
    }
    return left;
}

#ifdef __cplusplus
}
#endif

#endif /* BRELLIN_FORMAT_H */
