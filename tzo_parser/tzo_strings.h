// Small text helpers shared by the parser, the loader and the layout builder.
#pragma once

#include <string>

#include "tzo_parser/tzo_types.h"

namespace tzo {

// Splits at every separator, keeping empty pieces ("a;;b" -> a, "", b).
StringVector splitKeepEmpty(const std::string& text, char sep);
std::string trim(const std::string& text);
std::string toLower(std::string text);
// Optional sign, then decimal digits only, within the signed 32-bit range.
bool parseDecimalInt(const std::string& text, int& value);
// Optional sign, then decimal digits only, within the unsigned 32-bit range;
// a minus sign negates modulo 2^32.
bool parseDecimalU32(const std::string& text, u32& value);
// The leading decimal number of the text as atoi reads it (0 without digits).
int leadingInt(const std::string& text);
// strtoul with base 0 that must use the whole text (an empty text reads 0).
bool parseWholeUnsigned(const char* text, u_int64_t& value);
bool parseWholeUnsigned(const std::string& text, u_int64_t& value);
// Directory part of a path: the text before its last '/', "" without one.
std::string dirPart(const std::string& path);
// Last '/'-separated piece of a path.
std::string baseName(const std::string& path);
// Appends entry unless the list already holds it (a repeated entry never
// changes which file a search finds first).
void appendUnique(StringVector& list, const std::string& entry);

}  // namespace tzo
