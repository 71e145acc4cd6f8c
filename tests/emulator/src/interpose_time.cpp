// Virtual sleeps: with the knob on, sleeps return at once and move a process
// clock offset on, which the clock functions add to real time. Timeouts then
// take the time the product asks for on the clocks it reads, in microseconds.
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "tests/emulator/agent.h"
#include "tests/emulator/src/emulator.h"
#include "tests/emulator/src/interpose.h"
#include "tests/emulator/src/real_libc.h"

namespace vemu {
namespace {

// Keeps one process-wide nanosecond offset that virtual sleeps raise and clock reads add to real
// time. With the knob on, a sleep passes its length to advance and returns; with it off, the real
// sleep runs. The clock functions add the offset whatever the knob says, so switching it off later
// does not make time jump back.
std::atomic<int64_t> g_offset_ns{0};
std::atomic<int> g_virtual{-1};  // -1: not known until the description is read

int64_t ns_of(const timespec& t)
{
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The first sleep may come before the description is read, so an unknown knob forces that here. If
// it is still -1 afterwards, the result is false and the real sleep runs.
bool virtual_on()
{
    int v = g_virtual.load(std::memory_order_acquire);
    if (v < 0) {
        Emulator::get();  // sets the knob from the description
        v = g_virtual.load(std::memory_order_acquire);
    }
    return v > 0;
}

bool shifted_clock(clockid_t c)
{
    // CPU-time clocks fall to the default, because a sleeping thread uses no CPU time.
    switch (c) {
        case CLOCK_REALTIME:
        case CLOCK_MONOTONIC:
        case CLOCK_MONOTONIC_RAW:
        case CLOCK_REALTIME_COARSE:
        case CLOCK_MONOTONIC_COARSE:
        case CLOCK_BOOTTIME:
        case CLOCK_REALTIME_ALARM:
        case CLOCK_BOOTTIME_ALARM:
        case CLOCK_TAI: return true;
        default: return false;
    }
}

void advance(int64_t ns)
{
    if (ns > 0)
        g_offset_ns.fetch_add(ns, std::memory_order_acq_rel);
}

}  // namespace

// Replaces only the unknown value -1, so an earlier set_virtual_sleep call wins over the
// description.
void set_virtual_sleep_from_description(bool on)
{
    int expected = -1;
    g_virtual.compare_exchange_strong(expected, on ? 1 : 0);
}

void set_virtual_sleep(bool on)
{
    g_virtual.store(on ? 1 : 0);
}

}  // namespace vemu

namespace vantrel_emulator {
uint64_t virtual_offset_ns()
{
    return uint64_t(vemu::g_offset_ns.load());
}
// Works with the knob off too. A value above INT64_MAX turns negative in the cast, and advance
// drops it.
void advance_virtual_clock(uint64_t ns)
{
    vemu::advance(int64_t(ns));
}
bool virtual_sleep_enabled()
{
    return vemu::virtual_on();
}
}  // namespace vantrel_emulator

using namespace vemu;

VEMU_EXPORT int clock_gettime(clockid_t clock, struct timespec* ts)
{
    int r = real::clock_gettime(clock, ts);
    const int64_t off = g_offset_ns.load(std::memory_order_acquire);
    if (r == 0 && off && shifted_clock(clock)) {
        // Adding in whole nanoseconds carries into the seconds: 5.9 s plus an offset of 0.2 s is
        // 6100000000, split into 6 s and 100000000 ns.
        int64_t t = ns_of(*ts) + off;
        ts->tv_sec = time_t(t / 1000000000);
        ts->tv_nsec = long(t % 1000000000);
    }
    return r;
}

VEMU_EXPORT int gettimeofday(struct timeval* tv, void* tz)
{
    int r = real::gettimeofday(tv, tz);
    const int64_t off = g_offset_ns.load(std::memory_order_acquire);
    if (r == 0 && off) {
        int64_t us = int64_t(tv->tv_sec) * 1000000 + tv->tv_usec + off / 1000;
        tv->tv_sec = time_t(us / 1000000);
        tv->tv_usec = suseconds_t(us % 1000000);
    }
    return r;
}

VEMU_EXPORT time_t time(time_t* t)
{
    time_t now = real::time(nullptr) + time_t(g_offset_ns.load(std::memory_order_acquire) / 1000000000);
    if (t)
        *t = now;
    return now;
}

VEMU_EXPORT int nanosleep(const struct timespec* req, struct timespec* rem)
{
    if (!virtual_on())
        return real::nanosleep(req, rem);
    if (!req || req->tv_nsec < 0 || req->tv_nsec >= 1000000000 || req->tv_sec < 0) {
        errno = EINVAL;
        return -1;
    }
    advance(ns_of(*req));
    if (rem)
        *rem = timespec{0, 0};
    return 0;
}

VEMU_EXPORT int clock_nanosleep(clockid_t clock, int flags, const struct timespec* req, struct timespec* rem)
{
    if (!virtual_on() || !shifted_clock(clock))
        return real::clock_nanosleep(clock, flags, req, rem);
    // This call hands back the error number itself, unlike nanosleep, which returns -1 and sets
    // errno.
    if (!req || req->tv_nsec < 0 || req->tv_nsec >= 1000000000)
        return EINVAL;
    // clock_gettime here is the interposed one, so now already holds the offset and only the
    // remaining distance is added. A deadline of 12 s at virtual time 10 s advances by 2 s; a past
    // deadline gives a negative step, which advance ignores.
    if (flags & TIMER_ABSTIME) {
        timespec now;
        clock_gettime(clock, &now);
        advance(ns_of(*req) - ns_of(now));
    } else {
        advance(ns_of(*req));
        if (rem)
            *rem = timespec{0, 0};
    }
    return 0;
}

VEMU_EXPORT int usleep(useconds_t usec)
{
    if (!virtual_on())
        return real::usleep(usec);
    advance(int64_t(usec) * 1000);
    return 0;
}

VEMU_EXPORT unsigned sleep(unsigned sec)
{
    if (!virtual_on())
        return real::sleep(sec);
    // Widened before multiplying, since even 5 s in nanoseconds exceeds 32 bits. The 0 returned
    // means no seconds were left unslept.
    advance(int64_t(sec) * 1000000000);
    return 0;
}
