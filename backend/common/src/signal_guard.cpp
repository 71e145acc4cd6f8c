#include "backend/common/src/signal_guard.h"

#include <pthread.h>

#include <initializer_list>

namespace vantrel_ifc {

void blockAsyncSignals(sigset_t* previous)
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGUSR1, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE})
        sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, previous);
}

void restoreSignalMask(const sigset_t* previous)
{
    pthread_sigmask(SIG_SETMASK, previous, nullptr);
}

}  // namespace vantrel_ifc
