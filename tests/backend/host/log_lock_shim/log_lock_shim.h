// A stand-in preloaded into a host (build/lib/libvantrel_log_lock_shim.so)
// that holds it at one point of its logging, set by the environment:
//
// - VANTREL_SHIM_STOP_AT=<text>: the first write() whose bytes hold the text
//   stops the process (SIGSTOP) before it writes them: a host stopped in the
//   middle of a line, holding the log's lock.
// - VANTREL_SHIM_STOP_IN=<text>: the first write() whose bytes hold the text
//   writes the bytes before it, then stops the process, and writes the rest
//   when it goes on: a host stopped with a piece of a line in the log.
// - VANTREL_SHIM_TRUNCATE_LOG=<log>, VANTREL_SHIM_WATCH_PID=<pid>,
//   VANTREL_SHIM_REPORT=<file>: ftruncate(<log>, 0) (the emptying after the
//   start-up backup) first appends "paused" to the report file, then waits
//   until either the log grows (another host's line reached it: "a line
//   reached the log") or the main thread of <pid> waits in a futex ("the
//   other host waits"), a minute at most, and only then empties the log.
// - VANTREL_SHIM_DELAY_COPY=<log>, VANTREL_SHIM_DELAY_SECONDS=<n>: the first
//   pread() of <log> (the start-up backup's first read of the log it copies)
//   sleeps n seconds first: a copy slower than the lock's bound.
// - VANTREL_SHIM_HOLD_COPY=<log>, VANTREL_SHIM_REPORT=<file>,
//   VANTREL_SHIM_GO=<file>: the first pread() of <log> appends "copying" to
//   the report file, then waits until the file <go> exists (a minute at
//   most): a copy held until the test lets it go on.
// - VANTREL_SHIM_HOLD_NAMING=<name>, VANTREL_SHIM_REPORT=<file>,
//   VANTREL_SHIM_GO=<file>: the first linkat() whose new name ends in the
//   name <name> (the start-up backup naming its copy ".<slot>.copying",
//   after its look at the slot and before its rename onto it) appends
//   "naming" to the report file, then waits until the file <go> exists (a
//   minute at most).
// - VANTREL_SHIM_HOLD_OPEN_DIR=<dir>, VANTREL_SHIM_REPORT=<file>,
//   VANTREL_SHIM_GO=<file>: the first open() of the directory <dir>
//   (O_DIRECTORY, by that path, trailing slashes aside: the start-up backup
//   opening the log's directory, after the host opened the log) appends
//   "opening" to the report file, then waits until the file <go> exists (a
//   minute at most).
// - VANTREL_SHIM_STOP_NAMING=<suffix>: the first linkat() whose new name
//   ends with the suffix stops the process (SIGSTOP) first: a host stopped
//   in the end of its start-up backup, under the lock, as it names its copy.
// - VANTREL_SHIM_UNMAKE_DIR=<dir>, VANTREL_SHIM_UNMAKE_AT=<step>,
//   VANTREL_SHIM_UNMAKE_TIMES=<n> (1 unless given): the empty directory <dir>
//   is removed at <step>, the first n times the host gets there: "mkdir",
//   right after a mkdir() of <dir> made it; "tmpfile", right before an
//   openat() with O_TMPFILE (the making of the meeting point's file in it).
#pragma once

#define VANTREL_SHIM_STOP_AT "VANTREL_SHIM_STOP_AT"
#define VANTREL_SHIM_STOP_IN "VANTREL_SHIM_STOP_IN"
#define VANTREL_SHIM_TRUNCATE_LOG "VANTREL_SHIM_TRUNCATE_LOG"
#define VANTREL_SHIM_WATCH_PID "VANTREL_SHIM_WATCH_PID"
#define VANTREL_SHIM_REPORT "VANTREL_SHIM_REPORT"
#define VANTREL_SHIM_DELAY_COPY "VANTREL_SHIM_DELAY_COPY"
#define VANTREL_SHIM_DELAY_SECONDS "VANTREL_SHIM_DELAY_SECONDS"
#define VANTREL_SHIM_HOLD_COPY "VANTREL_SHIM_HOLD_COPY"
#define VANTREL_SHIM_GO "VANTREL_SHIM_GO"
#define VANTREL_SHIM_HOLD_NAMING "VANTREL_SHIM_HOLD_NAMING"
#define VANTREL_SHIM_HOLD_OPEN_DIR "VANTREL_SHIM_HOLD_OPEN_DIR"
#define VANTREL_SHIM_STOP_NAMING "VANTREL_SHIM_STOP_NAMING"
#define VANTREL_SHIM_UNMAKE_DIR "VANTREL_SHIM_UNMAKE_DIR"
#define VANTREL_SHIM_UNMAKE_AT "VANTREL_SHIM_UNMAKE_AT"
#define VANTREL_SHIM_UNMAKE_TIMES "VANTREL_SHIM_UNMAKE_TIMES"

#ifdef VANTREL_LOG_LOCK_SHIM
#include <string>
#include <vector>

// The environment entries `settings` with those that preload the shim into a
// host (before the sanitizer's runtime, in a sanitized build).
inline std::vector<std::string> withLogLockShim(std::vector<std::string> settings)
{
    settings.push_back("LD_PRELOAD=" VANTREL_LOG_LOCK_SHIM);
#ifdef __SANITIZE_ADDRESS__
    settings.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1");
#endif
    return settings;
}
#endif
