// Every time bound of the tests is decided here. A test names the plain bound
// (what an idle machine running a plain build needs, with a margin); the waits
// stretch it by the run's time factor: the sanitizer's slowdown times
// VANTREL_TEST_TIME_FACTOR, which a slow or busy machine sets for the whole run.
//
//   EXPECT_TRUE(vantrel_test::waitFor([&] { return done(); }, std::chrono::seconds(5)));
//   vantrel_test::Deadline deadline(vantrel_test::Bound(std::chrono::seconds(30)));
//
// A wait that runs out says how long it waited: "30000 ms (plain 10000 ms x factor 3: sanitizer 3,
// VANTREL_TEST_TIME_FACTOR 1)".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace vantrel_test {

using std::chrono::milliseconds;

// The sanitizer's slowdown times VANTREL_TEST_TIME_FACTOR (1 when unset).
double timeFactor();

// A plain time bound; any std::chrono duration converts to one.
class Bound {
public:
    template <class Rep, class Period>
    constexpr Bound(std::chrono::duration<Rep, Period> plain)  // NOLINT: converts on purpose
        : _plain(std::chrono::duration_cast<milliseconds>(plain))
    {
    }

    milliseconds plain() const { return _plain; }
    // The plain bound times timeFactor(): what a wait waits.
    milliseconds scaled() const;
    // "30000 ms (plain 10000 ms x factor 3: sanitizer 3, VANTREL_TEST_TIME_FACTOR 1)"
    std::string text() const;

    // For work that grows with its size: a bound per unit times the units.
    Bound operator*(uint64_t units) const { return Bound(_plain * static_cast<int64_t>(units)); }
    Bound operator+(Bound other) const { return Bound(_plain + other._plain); }

private:
    milliseconds _plain;
};

// A point in time a bound from now.
class Deadline {
public:
    explicit Deadline(Bound bound);
    bool passed() const { return std::chrono::steady_clock::now() >= _end; }
    // Time left, never below zero.
    milliseconds left() const;
    // Starts the bound again from now (after progress).
    void restart();
    const Bound& bound() const { return _bound; }

private:
    Bound _bound;
    std::chrono::steady_clock::time_point _end;
};

// The outcome of a wait: true when what it waited for came; else it says what
// ran out. Converts to bool, and gtest's assertions print its text.
class WaitResult {
public:
    static WaitResult met() { return WaitResult(true, std::string()); }
    static WaitResult ranOut(const std::string& why) { return WaitResult(false, why); }

    operator bool() const { return _met; }  // NOLINT: a wait reads as a condition
    operator ::testing::AssertionResult() const;
    const std::string& text() const { return _why; }

private:
    WaitResult(bool met, std::string why) : _met(met), _why(std::move(why)) {}
    bool _met;
    std::string _why;
};

// Polls `condition` every few milliseconds until it holds or the bound runs out.
// A pause of about 2 ms between two looks at what a wait waits for. Real
// time: a process with the emulated adapter's virtual sleeps would skip a
// sleep and move its clocks on, so that every bound ran out at once.
void pauseBetweenLooks();

WaitResult waitFor(const std::function<bool()>& condition, Bound bound = milliseconds(10000));

// For long work: polls `condition` until it holds; each change of `progress`
// (a report's line count, an emulator's command count) starts `stall` again,
// so work that goes on is waited for and work that stopped fails within `stall`.
WaitResult waitWithProgress(const std::function<bool()>& condition, const std::function<uint64_t()>& progress,
                            Bound stall);

}  // namespace vantrel_test
