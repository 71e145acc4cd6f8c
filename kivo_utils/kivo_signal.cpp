#include "kivo_utils/kivo_signal.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "kivo_utils/kivo_device_hold.h"

namespace {

const int kSignals[4] = {SIGINT, SIGQUIT, SIGTERM, SIGUSR1};

// Read in the signal handler: static TLS, so the first access on a thread never
// allocates (the library may be loaded by dlopen).
#define KIVO_TLS __thread __attribute__((tls_model("initial-exec")))

KIVO_TLS int t_depth;                   // sections open on this thread
KIVO_TLS volatile sig_atomic_t t_usr1;  // SIGUSR1 recorded for this thread
// A caller that cleared the record to raise the signal itself leaves twice
// (leave, raise, leave); the second leave is absorbed so a section is left once.
KIVO_TLS int t_absorb;
// Thread cancellation is off while a thread does device work, so a job is
// never unwound out of the middle of a device transaction; saved at the
// outermost enter, restored at the outermost leave.
KIVO_TLS int t_cancel_state;

std::atomic<int> g_open_sections{0};
std::atomic<int> g_pending_term{0};  // termination signal recorded, 0 when none
std::atomic<const char*> g_message{nullptr};

std::mutex g_mutex;  // guards install and restore against each other
struct sigaction g_saved[4];

int index_of(int sig)
{
    for (int i = 0; i < 4; ++i)
        if (kSignals[i] == sig)
            return i;
    return -1;
}

void write_message()
{
    const char* msg = g_message.load();
    if (msg) {
        ssize_t r = write(STDERR_FILENO, msg, strlen(msg));
        (void)r;
    }
}

// Hands a signal that is not ours to defer to the handler the host had.
void chain(int sig, siginfo_t* info, void* uctx)
{
    int i = index_of(sig);
    const struct sigaction& prev = g_saved[i];
    if (prev.sa_flags & SA_SIGINFO) {
        if (prev.sa_sigaction)
            prev.sa_sigaction(sig, info, uctx);
    } else if (prev.sa_handler == SIG_IGN) {
        return;
    } else if (prev.sa_handler == SIG_DFL) {
        // The default action ends the process: let it happen after device work.
        g_pending_term.store(sig);
    } else if (prev.sa_handler) {
        prev.sa_handler(sig);
    }
}

void recording_handler(int sig, siginfo_t* info, void* uctx)
{
    int saved_errno = errno;
    if (sig == SIGUSR1) {
        if (t_depth > 0) {
            t_usr1 = 1;
            write_message();
        } else {
            chain(sig, info, uctx);
        }
    } else if (g_open_sections.load() > 0) {
        g_pending_term.store(sig);  // a later signal replaces an earlier one
        write_message();
    } else {
        chain(sig, info, uctx);
    }
    errno = saved_errno;
}

// Blocks the four signals while the section state changes, so a handler never
// runs on a thread that holds the mutex.
class SignalsBlocked {
public:
    SignalsBlocked()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kSignals)
            sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

int restore_saved(int upto)
{
    int rc = 0;
    for (int i = 0; i < upto; ++i)
        if (sigaction(kSignals[i], &g_saved[i], nullptr) != 0)
            rc = -1;
    return rc;
}

int install()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = recording_handler;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals)
        sigaddset(&sa.sa_mask, s);
    for (int i = 0; i < 4; ++i) {
        if (sigaction(kSignals[i], &sa, &g_saved[i]) != 0) {
            restore_saved(i);
            return -1;
        }
    }
    return 0;
}

int enter()
{
    SignalsBlocked blocked;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_open_sections.load() == 0 && install() != 0)
        return -1;
    g_open_sections.fetch_add(1);
    if (t_depth++ == 0)
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &t_cancel_state);
    t_absorb = 0;
    return 0;
}

// Leaves one section of the calling thread and raises what waited for it.
int leave()
{
    int raise_usr1 = 0;
    int raise_term = 0;
    int rc = 0;
    {
        SignalsBlocked blocked;
        std::lock_guard<std::mutex> lock(g_mutex);
        if (t_absorb == 2) {
            t_absorb = 0;
            return 0;
        }
        if (t_absorb == 1)
            t_absorb = 2;
        if (t_depth == 0)
            return 0;
        --t_depth;
        if (t_depth == 0)
            pthread_setcancelstate(t_cancel_state, nullptr);
        if (t_depth == 0 && t_usr1) {
            t_usr1 = 0;
            raise_usr1 = 1;
        }
        if (g_open_sections.fetch_sub(1) == 1) {
            rc = restore_saved(4);
            raise_term = g_pending_term.exchange(0);
        }
    }
    // Signals are unblocked again: the host's handler (or the chain to it, while
    // other threads still work) acts now, on this thread.
    if (raise_usr1)
        raise(SIGUSR1);
    if (raise_term)
        raise(raise_term);
    return rc;
}

// Closes every section of the calling thread, as its outermost leave would;
// returns how many there were. Signals blocked and g_mutex held.
int close_thread_sections()
{
    const int depth = t_depth;
    t_depth = 0;
    t_absorb = 0;
    pthread_setcancelstate(t_cancel_state, nullptr);
    if (g_open_sections.fetch_sub(depth) == depth)
        restore_saved(4);
    return depth;
}

// Opens `depth` sections again on the calling thread. Signals blocked and
// g_mutex held.
void reopen_thread_sections(int depth)
{
    if (g_open_sections.load() == 0)
        install();
    g_open_sections.fetch_add(depth);
    t_depth = depth;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &t_cancel_state);
}

// Delivers the signals raised while blocked inside a wait that opens the mask:
// a cancellation point (and a blocking call to sanitizers), where a handler
// that ends its thread may unwind. The wait is bounded should a signal be
// taken elsewhere.
void deliver_pending(const sigset_t& open_mask)
{
    sigset_t pending;
    for (int round = 0; round < 4; ++round) {
        sigpending(&pending);
        bool ours = false;
        for (int s : kSignals)
            ours = ours || sigismember(&pending, s) == 1;
        if (!ours)
            return;  // delivered, or discarded as ignored
        const struct timespec bound = {0, 50 * 1000 * 1000};
        ppoll(nullptr, 0, &bound, &open_mask);
    }
}

}  // namespace

void kivo_signal_checkpoint(void)
{
    if (t_depth == 0 || (!t_usr1 && g_pending_term.load(std::memory_order_relaxed) == 0))
        return;
    // A thread that owns a device resource is never ended here.
    if (kivo_device_hold_depth() != 0)
        return;
    sigset_t ours;
    sigemptyset(&ours);
    for (int s : kSignals)
        sigaddset(&ours, s);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &ours, &old);
    int usr1 = 0;
    int term = 0;
    int depth = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        usr1 = t_usr1;
        t_usr1 = 0;
        // Ending the process must wait for every other thread's device work.
        if (g_open_sections.load() == t_depth)
            term = g_pending_term.exchange(0);
        if (usr1 || term)
            depth = close_thread_sections();
    }
    if (usr1 || term) {
        if (term)
            raise(term);
        if (usr1)
            raise(SIGUSR1);
        sigset_t open_mask = old;
        if (term)
            sigdelset(&open_mask, term);
        if (usr1)
            sigdelset(&open_mask, SIGUSR1);
        deliver_pending(open_mask);
        // The handlers returned: the work goes on in its sections.
        std::lock_guard<std::mutex> lock(g_mutex);
        reopen_thread_sections(depth);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

int kivo_signal_set_handling(int on)
{
    if (on == 0)
        return leave();
    return enter();
}

void kivo_restore_and_raise(void)
{
    leave();
}

int kivo_signal_is_fired(void)
{
    if (t_usr1)
        return SIGUSR1;
    return g_pending_term.load();
}

void kivo_signal_set_fired(int sig)
{
    if (sig == 0) {
        if (t_usr1 || g_pending_term.load())
            t_absorb = 1;
        t_usr1 = 0;
        g_pending_term.store(0);
    } else if (sig == SIGUSR1) {
        t_usr1 = 1;
    } else {
        g_pending_term.store(sig);
    }
}

void kivo_signal_set_msg(const char* msg)
{
    g_message.store(msg);
}
