/*
 * Stretches the plain bounds of the tests by one factor and waits under them by polling. A Bound
 * gives the scaled length, a Deadline turns it into an end on the steady clock, and the wait
 * functions alternate looks at the condition with short pauses until they can give a WaitResult.
 * The factor is worked out once per process, so a later change of the environment does not alter
 * how long waits last.
 */
#include "tests/support/time_bound.h"

#include <poll.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#ifndef VANTREL_TEST_SANITIZER_FACTOR
#error "the build names the sanitizer's slowdown (cmake/Testing.cmake)"
#endif

namespace vantrel_test {

namespace {

// VANTREL_TEST_TIME_FACTOR: a positive number, 1 when unset or empty. A wrong
// value ends the program: a run must not quietly wait less than it was told.
double machineFactor()
{
    const char* text = std::getenv("VANTREL_TEST_TIME_FACTOR");
    if (!text || !*text)
        return 1;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // For "3x" the parse stops at the x and for "abc" at the start, so *end is not the terminator.
    // "1e400" overflows to infinity, which isfinite() turns away along with "nan".
    if (*end != '\0' || !std::isfinite(value) || value <= 0) {
        std::fprintf(stderr, "VANTREL_TEST_TIME_FACTOR=%s is not a positive number\n", text);
        std::exit(2);
    }
    return value;
}

std::string number(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace

double timeFactor()
{
    static const double factor = VANTREL_TEST_SANITIZER_FACTOR * machineFactor();
    return factor;
}

milliseconds Bound::scaled() const
{
    // Rounded up so that a fraction never shortens the wait: 5 ms x 2.5 = 12.5 gives 13 ms.
    return milliseconds(static_cast<int64_t>(std::ceil(static_cast<double>(_plain.count()) * timeFactor())));
}

std::string Bound::text() const
{
    return std::to_string(scaled().count()) + " ms (plain " + std::to_string(_plain.count()) + " ms x factor " +
           number(timeFactor()) + ": sanitizer " + std::to_string(VANTREL_TEST_SANITIZER_FACTOR) +
           ", VANTREL_TEST_TIME_FACTOR " + number(machineFactor()) + ")";
}

Deadline::Deadline(Bound bound) : _bound(bound), _end(std::chrono::steady_clock::now() + bound.scaled()) {}

milliseconds Deadline::left() const
{
    // The cast drops fractions of a millisecond, so this can give 0 shortly before passed() turns
    // true.
    const auto rest = std::chrono::duration_cast<milliseconds>(_end - std::chrono::steady_clock::now());
    return rest.count() > 0 ? rest : milliseconds(0);
}

void Deadline::restart()
{
    _end = std::chrono::steady_clock::now() + _bound.scaled();
}

WaitResult::operator ::testing::AssertionResult() const
{
    if (_met)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << _why;
}

void pauseBetweenLooks()
{
    // poll is no sleep the emulator takes over.
    ::poll(nullptr, 0, 2);
}

WaitResult waitFor(const std::function<bool()>& condition, Bound bound)
{
    const Deadline deadline(bound);
    // The condition is looked at before the deadline, so one that holds at once succeeds even
    // under a zero bound.
    while (!condition()) {
        if (deadline.passed())
            return WaitResult::ranOut("the condition did not hold within " + bound.text());
        pauseBetweenLooks();
    }
    return WaitResult::met();
}

WaitResult waitWithProgress(const std::function<bool()>& condition, const std::function<uint64_t()>& progress,
                            Bound stall)
{
    Deadline deadline(stall);
    uint64_t seen = progress();
    while (!condition()) {
        const uint64_t now = progress();
        // Any difference counts, a falling count too, and it is checked before the deadline:
        // progress seen after a late look still restarts the bound.
        if (now != seen) {
            seen = now;
            deadline.restart();
        } else if (deadline.passed()) {
            return WaitResult::ranOut("no progress within " + stall.text() + " (progress count stayed at " +
                                      std::to_string(seen) + ")");
        }
        pauseBetweenLooks();
    }
    return WaitResult::met();
}

}  // namespace vantrel_test
