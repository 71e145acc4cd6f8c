// What the host program offers the device libraries, found at run time.
//
// The libraries never link against the host: when the program that loaded them
// exports one of these functions, they call it; otherwise they go without.
#ifndef VANTREL_KIVO_HOST_HOOKS_H
#define VANTREL_KIVO_HOST_HOOKS_H

// void (int delta): +1 when a thread's outermost device hold begins, -1 when
// it ends (kivo_device_hold.h).
#define KIVO_HOST_DEVICE_HOLD_SYMBOL "vantrel_host_device_hold"
typedef void (*kivo_host_device_hold_fn)(int delta);

// void (const char* line): one diagnostic line of a library, for the host's log.
#define KIVO_HOST_LOG_LINE_SYMBOL "vantrel_host_library_line"
typedef void (*kivo_host_log_line_fn)(const char* line);

// The exported function of that name, null when the program has none.
void* kivo_host_hook(const char* symbol);

// Hands a library's diagnostic line to the host's log when there is one.
void kivo_host_log_line(const char* line);

#endif
