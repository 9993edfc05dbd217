/* SPDX-License-Identifier: MIT */
/*
 * The hand-off of each interrupt from the library's service thread of a card
 * to the package's delivery thread for that card, a Python thread. The
 * library calls dq76180b_handoff_interrupt() on its service thread; it waits
 * until the delivery thread has served the interrupt, so that the library
 * acknowledges it after the Python callbacks, and returns at once while the
 * card has no delivery thread (before the first enable, after the close, at
 * interpreter exit, in a forked child). So no library thread ever runs
 * Python code: the interpreter may finalize, or the process fork, whatever
 * those threads are doing. Loaded with ctypes; it uses nothing of Python.
 */
#include <pthread.h>
#include <stdbool.h>

#define CARDS 16

struct card {
    pthread_cond_t handed; /* to the delivery thread: an interrupt waits, or it is detached */
    pthread_cond_t served; /* to the service thread: its interrupt was served, or nobody will */
    bool attached;         /* a delivery thread serves the card's interrupts */
    unsigned long handed_count;
    unsigned long taken_count;
    unsigned long served_count;
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct card cards[CARDS];

static void init_cards(void) {
    for (int card = 0; card < CARDS; ++card) {
        pthread_cond_init(&cards[card].handed, NULL);
        pthread_cond_init(&cards[card].served, NULL);
        cards[card].attached = false;
        cards[card].handed_count = cards[card].taken_count = cards[card].served_count = 0;
    }
}

/* Fork: the lock is held across it, so the child's copy is consistent; the
 * child has none of the delivery threads, so every card starts detached. */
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

/* The library's callback. One interrupt of a card at a time: a second
 * service thread of the card (a cancelled one beside its successor) waits
 * until the first one's interrupt is served. */
void dq76180b_handoff_interrupt(unsigned char number) {
    struct card *card = card_of(number);
    if (!card) return;
    pthread_mutex_lock(&lock);
    while (card->attached && card->served_count != card->handed_count) pthread_cond_wait(&card->served, &lock);
    if (card->attached) {
        const unsigned long mine = ++card->handed_count;
        pthread_cond_signal(&card->handed);
        while (card->attached && card->served_count < mine) pthread_cond_wait(&card->served, &lock);
    }
    pthread_mutex_unlock(&lock);
}

/* Interrupts of the card go to a delivery thread from now on; what was
 * handed over before is forgotten. 0, or -1 for no such card. */
int dq76180b_handoff_attach(int number) {
    struct card *card = card_of(number);
    if (!card) return -1;
    pthread_mutex_lock(&lock);
    card->attached = true;
    card->taken_count = card->served_count = card->handed_count;
    pthread_mutex_unlock(&lock);
    return 0;
}

/* No delivery thread serves the card any more: its service thread returns
 * at once, and its delivery thread's next call gives 0. */
void dq76180b_handoff_detach(int number) {
    struct card *card = card_of(number);
    if (!card) return;
    pthread_mutex_lock(&lock);
    card->attached = false;
    pthread_cond_broadcast(&card->handed);
    pthread_cond_broadcast(&card->served);
    pthread_mutex_unlock(&lock);
}

/* For the delivery thread: reports the interrupt it took last as served
 * (when `served` is not 0), then waits for the next one. 1: an interrupt is
 * taken, serve it; 0: the card is detached, end. */
int dq76180b_handoff_next(int number, int served) {
    struct card *card = card_of(number);
    if (!card) return 0;
    pthread_mutex_lock(&lock);
    if (served && card->served_count != card->taken_count) {
        card->served_count = card->taken_count;
        pthread_cond_broadcast(&card->served);
    }
    while (card->attached && card->taken_count == card->handed_count) pthread_cond_wait(&card->handed, &lock);
    const int taken = card->attached;
    if (taken) ++card->taken_count;
    pthread_mutex_unlock(&lock);
    return taken;
}
