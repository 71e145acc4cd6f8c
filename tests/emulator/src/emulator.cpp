/*
 * Builds the process's emulator once from its description and finds adapters by address. The
 * constructor's order matters: the description is parsed, shared state is mapped from it, adapters
 * are built on their regions, and agents start on finished adapters before the shared state is
 * completed. Failures in parsing, mapping or starting agents abort the process, while a trace file
 * that cannot be opened is merely reported. Both lookups return pointers that the emulator keeps
 * owning, or null when nothing matches.
 */
#include "tests/emulator/src/emulator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "tests/emulator/src/agents.h"
#include "tests/emulator/src/real_libc.h"

namespace vemu {

void set_virtual_sleep_from_description(bool on);

namespace {

std::string read_whole(const char* path)
{
    int fd = real::open(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("cannot open: ") + std::strerror(errno));
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = real::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved before the close, which may overwrite errno.
            int e = errno;
            real::close(fd);
            throw std::runtime_error(std::string("cannot read: ") + std::strerror(e));
        }
        if (n == 0)
            break;
        text.append(buf, size_t(n));
    }
    real::close(fd);
    return text;
}

// A description the emulator cannot model stops the program: no test runs against half a device.
[[noreturn]] void stop(const char* path, const char* reason)
{
    std::fprintf(stderr, "-E- vantrel emulator: %s: %s\n", path ? path : "(no description)", reason);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

Emulator::Emulator()
{
    // With the variable unset or empty, desc_ keeps its defaults: there are no adapters, but the
    // remaining steps still run.
    const char* path = std::getenv("VANTREL_EMULATOR");
    try {
        if (path && *path)
            desc_ = parse_description(read_whole(path), path);
        state_ = map_shared_state(desc_, &Adapter::init_state);
    } catch (const std::exception& e) {
        stop(path, e.what());
    }
    int trace_fd = -1;
    if (!desc_.trace_file.empty()) {
        trace_fd = real::open(desc_.trace_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (trace_fd < 0)
            std::fprintf(stderr, "-E- vantrel emulator: cannot open trace file %s: %s\n", desc_.trace_file.c_str(),
                         std::strerror(errno));
    }
    // Region i belongs to adapter i, so both lists must keep the same order.
    for (size_t i = 0; i < desc_.adapters.size(); ++i)
        adapters_.push_back(
            std::make_unique<Adapter>(desc_.adapters[i], state_.regions[i], state_.fd, trace_fd, state_.fresh));
    // A separate loop, so that no agent starts before the whole adapter list is built.
    try {
        for (auto& a : adapters_)
            start_agents(*a, a->cfg().json);
    } catch (const std::exception& e) {
        stop(path, e.what());  // an agent's section it cannot use is a broken description too
    }
    finish_shared_state(state_);
    set_virtual_sleep_from_description(desc_.virtual_sleep);
}

Emulator& Emulator::get()
{
    // Never destroyed: model threads and late calls during exit may still use it.
    static Emulator* instance = nullptr;
    static std::once_flag once;
    std::call_once(once, [] { instance = new Emulator(); });
    return *instance;
}

// Compares the text exactly, so the domain must be present, as in 0000:03:00.0.
Adapter* Emulator::find(const std::string& bdf) const
{
    for (const auto& a : adapters_)
        if (a->cfg().bdf == bdf)
            return a.get();
    return nullptr;
}

Adapter* Emulator::find(unsigned domain, unsigned bus, unsigned dev, unsigned fn) const
{
    for (const auto& a : adapters_) {
        const auto& c = a->cfg();
        if (c.domain == domain && c.bus == bus && c.dev == dev && c.fn == fn)
            return a.get();
    }
    return nullptr;
}

}  // namespace vemu
