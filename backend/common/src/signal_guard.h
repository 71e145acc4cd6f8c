// Holding back the host's asynchronous signals while a thread holds a library lock.
//
// The host's job-cancellation and termination handlers run on whatever thread
// the signal lands on and write log and report lines themselves. Were they to
// run while that same thread holds the logger's or a reporter's lock, they would
// deadlock on it. So the lock is taken only with these signals blocked on the
// calling thread; a signal that arrives meanwhile stays pending and is handled
// once the lock is free again.
//
// Thread cancellation is switched off for the same span: the write inside is a
// cancellation point, and a cancelled job must not unwind out of the middle of
// a report or log line (its frames are noexcept).
//
// The mask is restored by an explicit call, not by a destructor: a handler that
// ends its thread with pthread_exit unwinds from the point of restore, and that
// unwinding must not pass through a noexcept frame.
#pragma once

#include <signal.h>

namespace vantrel_ifc {

// What blockAsyncSignals changed on the calling thread, for restoreSignalMask.
struct SavedSignalState {
    sigset_t mask;
    int cancelState;
};

void blockAsyncSignals(SavedSignalState* previous);
void restoreSignalMask(const SavedSignalState* previous);

}  // namespace vantrel_ifc
