/* SPDX-License-Identifier: MIT */
/*
 * The hand-off of interrupts from the library's service thread of a card to
 * the package's delivery thread for that card, a Python thread. The library
 * calls dq76180b_handoff_interrupt() on its service thread; it reads the
 * card's interrupt status and queues it with the time, and returns at once
 * (the library then acknowledges the interrupt), or once there is room when
 * the card's queue is full, so that nothing is lost. While the card has no
 * delivery thread (before the first enable, after the close, at interpreter
 * exit, in a forked child) it returns at once and queues nothing. So no
 * library thread ever runs Python code, or waits for it at a close: the
 * interpreter may finalize, or the process fork, whatever those threads do.
 * Loaded with ctypes; it uses nothing of Python.
 */
#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>
#include <time.h>

#define CARDS 16
#define QUEUED 1024 /* interrupts a card may have queued before its service thread waits */

/* One interrupt as the delivery thread takes it. */
struct dq76180b_interrupt {
    int64_t monotonic_ns;   /* CLOCK_MONOTONIC when the service thread took it */
    int status_result;      /* of the status read: 0, or the library's error */
    unsigned short status;  /* the source word, when status_result is 0 */
    int epoch;              /* the attach it was queued under */
};

typedef int (*status_reader)(unsigned char card, unsigned short *status);

struct card {
    pthread_cond_t queued; /* to the delivery thread: interrupts wait, or the card was let go */
    pthread_cond_t room;   /* to the service thread: the queue has room, or the card was let go */
    bool attached;         /* a delivery thread takes the card's interrupts */
    int epoch;             /* counts the attaches */
    unsigned long taken, added; /* the queue is ring[taken..added) modulo QUEUED */
    struct dq76180b_interrupt ring[QUEUED];
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct card cards[CARDS];
static status_reader read_status;

static void init_cards(void) {
    for (int card = 0; card < CARDS; ++card) {
        pthread_cond_init(&cards[card].queued, NULL);
        pthread_cond_init(&cards[card].room, NULL);
        cards[card].attached = false;
        cards[card].taken = cards[card].added = 0;
    }
}

/* Fork: the lock is held across it, so the child's copy is consistent; the
 * child has none of the delivery threads, so every card starts let go. */
static void before_fork(void) { pthread_mutex_lock(&lock); }
static void after_fork_in_parent(void) { pthread_mutex_unlock(&lock); }
static void after_fork_in_child(void) {
    init_cards();
    pthread_mutex_unlock(&lock);
}

__attribute__((constructor)) static void set_up(void) {
    init_cards();
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
}

static struct card *card_of(int card) { return card >= 0 && card < CARDS ? &cards[card] : NULL; }

/* Reads the status and queues the interrupt, once there is room. */
static void queue_interrupt(struct card *card, unsigned char number) {
    struct dq76180b_interrupt interrupt = {0, -1, 0, 0};
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    interrupt.monotonic_ns = (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
    pthread_mutex_lock(&lock);
    const status_reader reader = card->attached ? read_status : NULL;
    pthread_mutex_unlock(&lock);
    if (!reader) return;
    /* Before the acknowledge, which may clear what the card latched. */
    interrupt.status_result = reader(number, &interrupt.status);
    pthread_mutex_lock(&lock);
    while (card->attached && card->added - card->taken == QUEUED) pthread_cond_wait(&card->room, &lock);
    if (card->attached) {
        interrupt.epoch = card->epoch;
        card->ring[card->added++ % QUEUED] = interrupt;
        pthread_cond_signal(&card->queued);
    }
    pthread_mutex_unlock(&lock);
}

/* The library's callback, on the card's service thread. A disable cancels
 * that thread, and waiting for room is a cancellation point, where it would
 * end holding the lock: it ends at its next wait in the library instead,
 * after the acknowledge, as the library's contract says. */
void dq76180b_handoff_interrupt(unsigned char number) {
    struct card *card = card_of(number);
    if (!card) return;
    int cancel_state;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
    queue_interrupt(card, number);
    pthread_setcancelstate(cancel_state, NULL);
}

/* Where the status is read from: the library's DQ76180B_IRQ_status_read. */
void dq76180b_handoff_read_status_with(status_reader reader) {
    pthread_mutex_lock(&lock);
    read_status = reader;
    pthread_mutex_unlock(&lock);
}

/* The card's interrupts are queued for a delivery thread from now on,
 * starting empty, under a new epoch: what is taken later under an older one
 * came before. The epoch (1 or more), or -1 for no such card. */
int dq76180b_handoff_attach(int number) {
    struct card *card = card_of(number);
    if (!card) return -1;
    pthread_mutex_lock(&lock);
    card->attached = true;
    card->taken = card->added;
    card->epoch = card->epoch % 1000000000 + 1;
    const int epoch = card->epoch;
    pthread_mutex_unlock(&lock);
    return epoch;
}

/* Lets the card go: what is queued is dropped, a service thread waiting for
 * room returns, and the delivery thread's next take gives 0. */
void dq76180b_handoff_detach(int number) {
    struct card *card = card_of(number);
    if (!card) return;
    pthread_mutex_lock(&lock);
    card->attached = false;
    card->taken = card->added;
    pthread_cond_broadcast(&card->queued);
    pthread_cond_broadcast(&card->room);
    pthread_mutex_unlock(&lock);
}

/* For the delivery thread: waits until interrupts are queued and moves up to
 * `capacity` of them, oldest first, to `out`. Their number, or 0 once the
 * card was let go. */
int dq76180b_handoff_take(int number, struct dq76180b_interrupt *out, int capacity) {
    struct card *card = card_of(number);
    if (!card || capacity < 1) return 0;
    pthread_mutex_lock(&lock);
    while (card->attached && card->added == card->taken) pthread_cond_wait(&card->queued, &lock);
    int count = 0;
    if (card->attached) {
        const bool was_full = card->added - card->taken == QUEUED;
        for (; count < capacity && card->taken != card->added; ++count)
            out[count] = card->ring[card->taken++ % QUEUED];
        if (was_full) pthread_cond_broadcast(&card->room);
    }
    pthread_mutex_unlock(&lock);
    return count;
}
