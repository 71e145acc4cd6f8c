/*
 * Sleeps with nanosleep, which stores the unslept time back into ts so an interrupted wait
 * continues, and draws back-off times from a generator seeded per thread.
 */
#include "pelk/pelk_ul/fw_sleep.h"

#include <errno.h>
#include <stdint.h>
#include <time.h>
#include <unistd.h>

#include <random>

void fw_sleep_ms(unsigned ms)
{
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (long)(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

unsigned fw_random_ms(unsigned bound)
{
    thread_local std::minstd_rand rng((unsigned)getpid() ^ (unsigned)(uintptr_t)&rng ^ (unsigned)time(nullptr));
    return (unsigned)(rng() % bound);
}
