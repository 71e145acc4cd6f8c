#include "backend/host/signal_handling.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "backend/common/src/logger.h"
#include "backend/host/core_logger.h"
#include "backend/host/thread_manager.h"

namespace {

const int kTerminationSignals[] = {SIGINT, SIGTERM, SIGPIPE, SIGHUP};

std::atomic<int> g_terminationSignal{0};

sigset_t terminationSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kTerminationSignals)
        sigaddset(&set, sig);
    return set;
}

// Ends the process by `sig`: its default action, then delivery on this thread.
[[noreturn]] void endBySignal(int sig)
{
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    raise(sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    _exit(128 + sig);  // not reached: the signal ends the process
}

// Threads of the process that hold a device resource, and the signal that
// ends the process once none does.
std::atomic<long> g_deviceHolds{0};
std::atomic<int> g_endSignal{0};

void releaseDeviceHold()
{
    long now = g_deviceHolds.load();
    // Never below zero, should a library release what it did not count.
    while (now > 0 && !g_deviceHolds.compare_exchange_weak(now, now - 1)) {
    }
    if (now == 1) {
        if (int sig = g_endSignal.load())
            endBySignal(sig);
    }
}

// Ends the process by `sig` now, or right after the last device semaphore of
// the process is released.
void endWhenDevicesFree(int sig)
{
    int none = 0;
    g_endSignal.compare_exchange_strong(none, sig);
    if (g_deviceHolds.load() == 0)
        endBySignal(g_endSignal.load());
}

void* endJobsAndProcess(void* arg)
{
    const int sig = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    g_threadManager.killAllThreads();
    if (MLogger::loggingInitialized())
        coreLog(CoreLogLevel::Info, "Signal %d caught. exiting.", sig);
    else
        std::fprintf(stderr, "Signal %d caught, exiting.\n", sig);
    endWhenDevicesFree(sig);
    return nullptr;
}

void* signalThread(void*)
{
    const sigset_t set = terminationSet();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0)
            continue;
        int none = 0;
        if (!g_terminationSignal.compare_exchange_strong(none, sig)) {
            endWhenDevicesFree(sig);  // a second signal while the first is handled
            continue;
        }
        // The first one is handled on a thread of its own, so that this one
        // keeps waiting for a second.
        pthread_t worker;
        void* arg = reinterpret_cast<void*>(static_cast<intptr_t>(sig));
        if (pthread_create(&worker, nullptr, &endJobsAndProcess, arg) == 0)
            pthread_detach(worker);
        else
            endJobsAndProcess(arg);
    }
    return nullptr;
}

}  // namespace

void vantrel_host_device_hold(int delta)
{
    if (delta < 0) {
        releaseDeviceHold();
        return;
    }
    g_deviceHolds.fetch_add(1);
    if (g_endSignal.load() == 0)
        return;
    // The process is ending and this thread holds nothing: it takes nothing
    // and waits for the end, which undoing its own count may be the one to bring.
    releaseDeviceHold();
    for (;;)
        pause();
}

bool terminationInProgress()
{
    return g_terminationSignal.load() != 0;
}

void initSignalHandler()
{
    bool ok = true;
    // Inherited by every thread started from here on.
    sigset_t blocked = terminationSet();
    sigaddset(&blocked, SIGUSR1);
    ok = ok && pthread_sigmask(SIG_BLOCK, &blocked, nullptr) == 0;
    // Default actions, also where the parent left a signal ignored, so that
    // sigwait sees them and the final delivery ends the process.
    for (int sig : kTerminationSignals) {
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ok = ok && sigaction(sig, &dfl, nullptr) == 0;
    }
    // A write past a file-size limit fails (EFBIG) and is reported like a
    // full disk, instead of ending the process.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ok = ok && sigaction(SIGXFSZ, &ignore, nullptr) == 0;
    struct sigaction cancel = {};
    cancel.sa_handler = &ThreadManager::threadTerminationHandler;
    sigemptyset(&cancel.sa_mask);
    cancel.sa_flags = SA_RESTART;
    ok = ok && sigaction(SIGUSR1, &cancel, nullptr) == 0;
    pthread_t waiter;
    ok = ok && pthread_create(&waiter, nullptr, &signalThread, nullptr) == 0;
    if (!ok) {
        std::fputs("-E- failed to set signal Handler.\n", stderr);
        std::exit(1);
    }
    pthread_detach(waiter);
}
