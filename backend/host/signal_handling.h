// Signal handling of the host program.
//
// The termination signals (SIGINT, SIGTERM, SIGPIPE, SIGHUP) are blocked in
// every thread and taken by one signal thread, which ends all jobs, logs, and
// ends the process by the same signal; a second one while that runs ends the
// process at once. Nothing of that runs in an asynchronous handler, where it
// could deadlock on the logger, the job list or the allocator.
// SIGUSR1 cancels one job: its handler cancels the job thread it lands on while
// that thread runs its command, and does nothing anywhere else.
#pragma once

// Installs the above; on failure prints "-E- failed to set signal Handler."
// on standard error and exits with status 1. Call first thing in main.
void initSignalHandler();

// True once a termination signal was taken: the process is about to end by it.
bool terminationInProgress();
