// The host's own logger, for code that may run before or without logging.
#pragma once

class MLogger;

// The logger "vantrel-core", or null while logging is not initialised.
MLogger* coreLoggerIfReady();

enum class CoreLogLevel { Debug, Info, Error };

// One line through the core logger when logging is initialised; the message
// is formatted only when the logger's level lets it through.
void coreLog(CoreLogLevel level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// A diagnostic line of a device library, logged at ERROR. The libraries find
// it by name in the program at run time (they do not link against the host).
extern "C" void vantrel_host_library_line(const char* line);
