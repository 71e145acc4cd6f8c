// Loads and stores of chosen words through a mapped BAR0 window (CR semaphores,
// control words of commands that take time). A mapping's pages holding such a
// word are kept inaccessible; an access to one faults, and the handler takes the
// model lock and carries the access out: a trapped word's load or store runs the
// word's model, any other word of the page is read or written as stored.
// A 32-bit move (word_move.h), the form device words are reached with, is done
// by the handler itself, which steps past it. Any other instruction runs on the
// opened page for exactly one instruction (trap flag), and the trap handler
// closes it again; threads of one process that touch the page during that one
// instruction bypass the model, but the product serialises its own threads per
// device, so tests do not depend on it.
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "tests/emulator/src/adapter.h"
#include "tests/emulator/src/bits.h"
#include "tests/emulator/src/interpose.h"
#include "tests/emulator/src/real_libc.h"
#include "tests/emulator/src/word_move.h"

namespace vemu {
namespace {

#if defined(__x86_64__)
constexpr bool kSupported = true;
#else
constexpr bool kSupported = false;
#endif

constexpr uintptr_t kPage = 4096;
constexpr size_t kMappings = 64;

struct Mapping {
    std::atomic<uintptr_t> base{0};  // 0: free slot
    size_t len = 0;
    uint64_t window_off = 0;  // offset of base in the BAR
    Adapter* adapter = nullptr;
};

Mapping g_maps[kMappings];
std::mutex g_maps_mutex;  // registration only; the handlers read the slots
struct sigaction g_old_segv, g_old_trap;
bool g_installed = false;

// One access in flight on this thread.
struct Pending {
    bool active = false;
    bool write = false;
    Adapter* adapter = nullptr;
    uintptr_t page = 0;
    uint32_t address = 0;  // window word
    uint32_t shown = 0;    // value the load is shown
    uint32_t stored = 0;   // value the word holds after the model ran (loads) or before (stores)
};
__attribute__((tls_model("initial-exec"))) thread_local Pending t_pending;

bool page_trapped(const Adapter* a, uint64_t page_off)
{
    for (uint32_t w : a->trapped_words())
        if (w / kPage * kPage == page_off)
            return true;
    return false;
}

const Mapping* mapping_of(uintptr_t addr)
{
    for (const Mapping& m : g_maps) {
        const uintptr_t b = m.base.load(std::memory_order_acquire);
        if (b && addr >= b && addr < b + m.len)
            return &m;
    }
    return nullptr;
}

void chain(int sig, siginfo_t* info, void* uc, const struct sigaction& old)
{
    if (old.sa_flags & SA_SIGINFO) {
        old.sa_sigaction(sig, info, uc);
    } else if (old.sa_handler == SIG_IGN) {
        return;
    } else if (old.sa_handler != SIG_DFL) {
        old.sa_handler(sig);
    } else {
        // Default action: let the access fault again (SIGSEGV) or deliver it anew.
        signal(sig, SIG_DFL);
        if (sig != SIGSEGV)
            raise(sig);
    }
}

// General register numbers of the instruction encoding, as the context holds them.
const int kContextRegister[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                                  REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};

// Carries out a decoded move of the window word at `address` under the model lock.
void emulate_move(Adapter* a, uint32_t address, const WordMove& move, ucontext_t* uc)
{
    greg_t* regs = uc->uc_mcontext.gregs;
    uint8_t* word = a->region().window + address;
    a->lock();
    if (move.kind == WordMove::Load) {
        uint8_t loaded[4];
        std::memcpy(loaded, word, sizeof loaded);
        if (a->trapped(address)) {
            uint32_t shown = 0;
            a->cr_read(2, address, shown, Path::Mapped);  // runs the word's model
            store_be32(loaded, shown);
        }
        regs[kContextRegister[move.reg]] = greg_t(load_le32(loaded));  // a 32-bit load clears the upper half
    } else {
        uint8_t stored[4];
        store_le32(stored,
                   move.kind == WordMove::StoreImmediate ? move.immediate : uint32_t(regs[kContextRegister[move.reg]]));
        if (a->trapped(address))
            a->cr_write(2, address, load_be32(stored), Path::Mapped);  // through the model, as on other paths
        else
            std::memcpy(word, stored, sizeof stored);
    }
    regs[REG_RIP] += greg_t(move.length);
    a->unlock();
}

void on_segv(int sig, siginfo_t* info, void* ucv)
{
    const uintptr_t addr = reinterpret_cast<uintptr_t>(info->si_addr);
    const Mapping* m = t_pending.active ? nullptr : mapping_of(addr);
    const uintptr_t page = addr & ~(kPage - 1);
    if (!m || info->si_code != SEGV_ACCERR || !page_trapped(m->adapter, m->window_off + (page - m->base))) {
        chain(sig, info, ucv, g_old_segv);
        return;
    }
    auto* uc = static_cast<ucontext_t*>(ucv);
    Adapter* a = m->adapter;
    const bool write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
    const uint32_t address = uint32_t(m->window_off + (addr - m->base)) & ~3u;
    WordMove move;
    if (addr % 4 == 0 && decode_word_move(reinterpret_cast<const uint8_t*>(uc->uc_mcontext.gregs[REG_RIP]), move) &&
        (move.kind != WordMove::Load) == write) {
        emulate_move(a, address, move, uc);
        return;
    }
    Pending& p = t_pending;
    p = Pending{true, write, a, page, address, 0, 0};
    uint8_t* word = a->region().window + p.address;
    a->lock();
    if (!p.write) {
        if (a->trapped(p.address)) {
            a->cr_read(2, p.address, p.shown, Path::Mapped);  // runs the word's model
            p.stored = load_be32(word);
            store_be32(word, p.shown);
        }
        mprotect(reinterpret_cast<void*>(page), kPage, PROT_READ);
    } else {
        p.stored = load_be32(word);
        mprotect(reinterpret_cast<void*>(page), kPage, PROT_READ | PROT_WRITE);
    }
    uc->uc_mcontext.gregs[REG_EFL] |= 0x100;  // trap after this one instruction
}

void on_trap(int sig, siginfo_t* info, void* ucv)
{
    Pending& p = t_pending;
    if (!p.active) {
        chain(sig, info, ucv, g_old_trap);
        return;
    }
    auto* uc = static_cast<ucontext_t*>(ucv);
    uc->uc_mcontext.gregs[REG_EFL] &= ~0x100;
    Adapter* a = p.adapter;
    uint8_t* word = a->region().window + p.address;
    if (!p.write) {
        if (a->trapped(p.address) && load_be32(word) == p.shown)
            store_be32(word, p.stored);
    } else if (a->trapped(p.address)) {
        // The store goes through the model as on other paths.
        const uint32_t value = load_be32(word);
        store_be32(word, p.stored);
        a->cr_write(2, p.address, value, Path::Mapped);
    }
    mprotect(reinterpret_cast<void*>(p.page), kPage, PROT_NONE);
    p.active = false;
    a->unlock();
}

void install_handlers()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = on_segv;
    sigaction(SIGSEGV, &sa, &g_old_segv);
    sa.sa_sigaction = on_trap;
    sigaction(SIGTRAP, &sa, &g_old_trap);
    g_installed = true;
}

}  // namespace

void trap_window(Adapter* a, void* base, size_t len, uint64_t window_off)
{
    if (!kSupported || a->trapped_words().empty())
        return;
    std::lock_guard<std::mutex> l(g_maps_mutex);
    bool any = false;
    const auto b = reinterpret_cast<uintptr_t>(base);
    for (uint64_t off = 0; off < len; off += kPage)
        if (page_trapped(a, window_off + off)) {
            mprotect(reinterpret_cast<void*>(b + off), kPage, PROT_NONE);
            any = true;
        }
    if (!any)
        return;
    if (!g_installed)
        install_handlers();
    for (Mapping& m : g_maps)
        if (!m.base.load(std::memory_order_relaxed)) {
            m.len = len;
            m.window_off = window_off;
            m.adapter = a;
            m.base.store(b, std::memory_order_release);
            return;
        }
    static const char msg[] = "-E- vantrel emulator: too many trapped window mappings\n";
    real::write(2, msg, sizeof msg - 1);
}

void untrap_window(void* base, size_t len)
{
    const auto b = reinterpret_cast<uintptr_t>(base);
    std::lock_guard<std::mutex> l(g_maps_mutex);
    for (Mapping& m : g_maps) {
        const uintptr_t mb = m.base.load(std::memory_order_relaxed);
        if (mb && mb < b + len && b < mb + m.len)
            m.base.store(0, std::memory_order_release);
    }
}

}  // namespace vemu
