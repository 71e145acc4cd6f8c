// Watches the mapped BAR0 windows for stores the product makes directly, so
// agents' write hooks and stuck-bit knobs see them, and compares the window
// with the model's shadow of it a slice at a time, so stores into words that are
// no CR data are counted. Polls with real sleeps.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "tests/emulator/src/adapter.h"
#include "tests/emulator/src/bits.h"
#include "tests/emulator/src/interpose.h"
#include "tests/emulator/src/real_libc.h"

namespace vemu {
namespace {

constexpr uint32_t kSliceBytes = 0x4000;  // compared with the shadow per round

struct Watched {
    Adapter* adapter;
    std::vector<std::pair<uint32_t, uint32_t>> words;  // address, last value seen
    uint32_t next_slice = 0;
};

std::mutex g_mutex;
std::vector<Watched>* g_watched = new std::vector<Watched>();
pid_t g_thread_pid = 0;

// A fork while the watcher holds the list would leave the child's copy locked
// for good: the forking thread holds it across the fork instead.
const int g_atfork [[maybe_unused]] =
    pthread_atfork([] { g_mutex.lock(); }, [] { g_mutex.unlock(); }, [] { g_mutex.unlock(); });

void* watcher(void*)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> l(g_mutex);
            for (auto& w : *g_watched) {
                Adapter::Guard g(*w.adapter);
                const uint8_t* window = w.adapter->region().window;
                for (auto& [address, last] : w.words) {
                    w.adapter->window_enforce(address);
                    const uint32_t now = load_be32(window + address);
                    // What the model left, not a fresh load: a store the product made
                    // meanwhile must show as a change in the next round.
                    if (now != last)
                        last = w.adapter->window_changed(address, now);
                }
                w.adapter->check_window(w.next_slice, kSliceBytes);
                w.next_slice = (w.next_slice + kSliceBytes) % kWindowBytes;
            }
        }
        timespec t{0, 20000};
        real::nanosleep(&t, nullptr);
    }
    return nullptr;
}

}  // namespace

void watch_window(Adapter* a)
{
    std::lock_guard<std::mutex> l(g_mutex);
    bool known = false;
    for (const auto& w : *g_watched)
        known = known || w.adapter == a;
    if (!known) {
        Watched w{a, {}};
        for (const auto& r : a->window_watches())
            for (uint32_t address = r.first; address <= r.last; address += 4)
                if (!a->trapped(address))  // stores into trapped words reach the model directly
                    w.words.push_back({address, load_be32(a->region().window + address)});
        g_watched->push_back(std::move(w));
    }
    if (g_thread_pid != ::getpid()) {  // none yet, or inherited across fork without its thread
        pthread_t t;
        if (pthread_create(&t, nullptr, watcher, nullptr) == 0) {
            pthread_detach(t);
            g_thread_pid = ::getpid();
        }
    }
}

}  // namespace vemu
