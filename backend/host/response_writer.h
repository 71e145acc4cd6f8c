// Writes one response line to standard output.
#pragma once

#include <string>

// Writes `line` and a line feed to standard output in one piece and flushes
// it, holding the stream's lock, so that text other threads print on standard
// output never lands inside a response. When the front end has closed its end
// (EPIPE), the process is sent SIGPIPE, which the signal thread handles.
void writeResponseLine(const std::string& line);
