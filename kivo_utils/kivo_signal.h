// Signal deferral around device work.
//
// While a thread is inside a deferral section, SIGINT, SIGQUIT, SIGTERM and
// SIGUSR1 are recorded instead of acting, and take effect when the work ends:
//  - SIGUSR1 (the host's job cancellation, sent to one thread) is recorded for
//    the thread that receives it and raised again on that thread when its own
//    outermost section closes;
//  - the termination signals are recorded process-wide and raised again when
//    the last open section of the process closes.
// The host's handlers are saved with sigaction when the first section opens and
// restored exactly when the last one closes. A thread only ever leaves its own
// sections, each exactly once.
#ifndef VANTREL_KIVO_SIGNAL_H
#define VANTREL_KIVO_SIGNAL_H

// 1 enters a section, 0 leaves one (a leave without an open section of this
// thread does nothing). 0 on success, -1 when installing or restoring a handler
// fails.
int kivo_signal_set_handling(int on);

// Leaves one section; a signal recorded for it is raised when the section closed
// was the one it waited for.
void kivo_restore_and_raise(void);

// The signal recorded for the calling thread (its SIGUSR1, else a pending
// termination signal), 0 when none.
int kivo_signal_is_fired(void);

// 0 clears the record (for a caller that raises the signal itself); another
// value records that signal.
void kivo_signal_set_fired(int sig);

// Text written to standard error when a signal is recorded (null: nothing).
void kivo_signal_set_msg(const char* msg);

// Lets a recorded signal take effect now, inside open sections. Safe to call
// anywhere, also between two device commands: it acts only where the calling
// thread holds no device resource (kivo_device_hold_depth() is 0), so it never
// ends a thread that owns a gateway, semaphore, lease or lock; elsewhere it
// does nothing and the signal waits for the next checkpoint or section end.
// A SIGUSR1 recorded for this thread is delivered to the host's handler here,
// inside a cancellation point, with this thread's sections closed; a
// termination signal is raised when no other thread has a section open. When
// the handler returns, the sections are entered again and the work goes on.
// Costs a few loads when nothing is recorded.
void kivo_signal_checkpoint(void);

#endif
