// The peer of the device benchmarks: the emulator's recording of every
// configuration call that a piece of product work makes, replayed call by call
// with no product code between, so that the emulator does the same work again.
#ifndef VANTREL_BENCH_CONFIG_REPLAY_H
#define VANTREL_BENCH_CONFIG_REPLAY_H

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/emulator/emulator_api.h"

namespace benchreplay {

// The configuration calls of one piece of work, in order, as the emulator saw them.
struct Recording {
    std::vector<vantrel_emulator_access> calls;
};

// Runs work() while the emulator records the function's configuration calls,
// at most `capacity` of them; false when recording fails or overflows.
template <typename Work>
bool record(const VantrelEmulatorApi* emu, const char* bdf, size_t capacity, Work work, Recording& out)
{
    out.calls.resize(capacity);
    if (!emu->record_start || emu->record_start(bdf, out.calls.data(), out.calls.size()) != 0)
        return false;
    work();
    const size_t n = emu->record_stop(bdf);
    if (n > out.calls.size())
        return false;
    out.calls.resize(n);
    return true;
}

// Configuration calls of work() on the function, counted by the emulator.
template <typename Work>
uint64_t countCalls(const VantrelEmulatorApi* emu, const char* bdf, Work work)
{
    emu->trace_reset(bdf);
    work();
    vantrel_emulator_stats stats;
    emu->trace_stats(bdf, &stats);
    return stats.config_accesses;
}

// The function's configuration file, as the product opens it.
inline int openConfig(const char* bdf)
{
    return open((std::string("/sys/bus/pci/devices/") + bdf + "/config").c_str(), O_RDWR | O_CLOEXEC);
}

// The recorded calls again, one positioned read or write each.
inline bool replay(int fd, const Recording& rec)
{
    uint8_t buf[4096];
    for (const vantrel_emulator_access& a : rec.calls) {
        const size_t len = a.length < sizeof(buf) ? a.length : sizeof(buf);
        if (a.write) {
            std::memset(buf, 0, len);
            std::memcpy(buf, &a.value, len < 4 ? len : 4);
            if (pwrite(fd, buf, len, a.offset) != ssize_t(len))
                return false;
        } else if (pread(fd, buf, len, a.offset) != ssize_t(len)) {
            return false;
        }
    }
    return true;
}

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace benchreplay

#endif
