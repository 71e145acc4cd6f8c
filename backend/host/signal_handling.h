// Signal handling of the host program.
//
// The termination signals (SIGINT, SIGTERM, SIGPIPE, SIGHUP) are blocked in
// every thread and taken by one signal thread, which ends all jobs, logs, and
// ends the process by the same signal; a second one while that runs ends the
// process at once. Nothing of that runs in an asynchronous handler, where it
// could deadlock on the logger, the job list or the allocator.
// Ending the process never cuts off a thread that holds a device resource: the
// device libraries tell the host when a thread's outermost hold begins and
// ends, and the process ends right after the last one ends.
// SIGUSR1 cancels one job: its handler cancels the job thread it lands on while
// that thread runs its command, and does nothing anywhere else.
#pragma once

// Installs the above; on failure prints "-E- failed to set signal Handler."
// on standard error and exits with status 1. Call first thing in main.
void initSignalHandler();

// True once a termination signal was taken: the process is about to end by it.
bool terminationInProgress();

// The device libraries' count of threads holding a device resource: +1 before
// a thread's outermost take attempt, -1 after its outermost release (nested
// holds never reach the host); found by name at run time. Once the process is
// ending, a +1 does not return: the thread holds nothing and takes nothing.
extern "C" void vantrel_host_device_hold(int delta);
