// Text from a request (a module or method name, a job token) shown in a
// printf-style message.
#pragma once

#include <string>

// A JSON string can carry a NUL byte (\u0000), which a %s would take for the
// end of the text: the message would name a shorter, other name. Each NUL is
// written here as \u0000, the way the request wrote it; the rest is unchanged.
std::string messageText(const std::string& text);
