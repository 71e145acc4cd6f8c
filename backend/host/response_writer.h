// The host's response channel: one JSON line per request, nothing else.
#pragma once

#include <string>

// Moves the response channel off descriptor 1, onto a descriptor of its own
// (closed on exec, so child processes do not get it), and points descriptor 1
// at standard error: whatever a plugin or library prints on standard output
// then never reaches the front end. Called once at start, before any thread.
void keepResponseChannel();

// Writes `line` and a line feed to the response channel in one piece. When
// the front end has closed its end (EPIPE), the process is sent SIGPIPE,
// which the signal thread handles.
void writeResponseLine(const std::string& line);
