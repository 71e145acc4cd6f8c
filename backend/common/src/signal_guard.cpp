/*
 * Saves and changes the calling thread's cancel state, then its signal mask; restoring undoes them
 * in reverse.
 */
#include "backend/common/src/signal_guard.h"

#include <pthread.h>

#include <initializer_list>

namespace vantrel_ifc {

void blockAsyncSignals(SavedSignalState* previous)
{
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous->cancelState);
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGUSR1, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE})
        sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &previous->mask);
}

void restoreSignalMask(const SavedSignalState* previous)
{
    // A pending signal's handler can run inside this call, while cancellation is still off.
    pthread_sigmask(SIG_SETMASK, &previous->mask, nullptr);
    pthread_setcancelstate(previous->cancelState, nullptr);
}

}  // namespace vantrel_ifc
