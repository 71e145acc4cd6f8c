// Reading a job token "<module>.<method>.<thread id>.<seconds>.<milliseconds>".
#pragma once

#include <string>

// How many of module, method and thread id the token yields, read the way
// "%[^.].%[^.].%lu" would read them: -1 for the empty token, else 0 to 3.
int jobTokenFieldCount(const std::string& token);
