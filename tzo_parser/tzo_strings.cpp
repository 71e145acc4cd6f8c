/*
 * Splits, trims, lowercases and parses short strings, and takes apart and collects paths. The
 * functions keep no state of their own, but parseWholeUnsigned resets errno. The strict decimal
 * parsers share splitSignDigits and differ in the range they accept. parseWholeUnsigned tries
 * plainUnsigned first and falls back to strtoul for the forms that one declines.
 */
#include "tzo_parser/tzo_strings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "kivo_utils/hex_digit.h"

namespace tzo {

// An empty text gives one empty piece and a trailing separator adds one, so the result always has
// at least one entry.
StringVector splitKeepEmpty(const std::string& text, char sep)
{
    StringVector out;
    size_t start = 0;
    for (;;) {
        size_t pos = text.find(sep, start);
        if (pos == std::string::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

std::string trim(const std::string& text)
{
    size_t b = 0, e = text.size();
    // The cast is needed because isspace is undefined for negative char values. In an all-blank
    // text b reaches e and the result is empty.
    while (b < e && isspace((unsigned char)text[b])) {
        b++;
    }
    while (e > b && isspace((unsigned char)text[e - 1])) {
        e--;
    }
    return text.substr(b, e - b);
}

std::string toLower(std::string text)
{
    for (char& c : text) {
        c = (char)tolower((unsigned char)c);
    }
    return text;
}

// Sign and digits of a strict decimal text; false when anything else is there.
static bool splitSignDigits(const std::string& text, bool& negative, u_int64_t& magnitude, u_int64_t limit)
{
    size_t i = 0;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    if (i == text.size()) {
        return false;
    }
    magnitude = 0;
    for (; i < text.size(); i++) {
        if (!isdigit((unsigned char)text[i])) {
            return false;
        }
        magnitude = magnitude * 10 + (u_int64_t)(text[i] - '0');
        // Checking after each digit keeps magnitude within limit, so with the 32-bit sized limits
        // used here the next multiplication by 10 cannot overflow 64 bits.
        if (magnitude > limit) {
            return false;
        }
    }
    return true;
}

bool parseDecimalInt(const std::string& text, int& value)
{
    bool negative;
    u_int64_t m;
    // The limit is one past INT_MAX so that -2147483648 gets through; the next check rejects the
    // same magnitude without a minus sign.
    if (!splitSignDigits(text, negative, m, (u_int64_t)INT_MAX + 1)) {
        return false;
    }
    if (!negative && m > (u_int64_t)INT_MAX) {
        return false;
    }
    // Negating as long long reaches INT_MIN without overflowing int.
    value = negative ? (int)(-(long long)m) : (int)m;
    return true;
}

bool parseDecimalU32(const std::string& text, u32& value)
{
    bool negative;
    u_int64_t m;
    if (!splitSignDigits(text, negative, m, 0xffffffffull)) {
        return false;
    }
    // "-1" gives 0 - 1, which wraps to 4294967295.
    value = negative ? (u32)(0 - (u32)m) : (u32)m;
    return true;
}

int leadingInt(const std::string& text)
{
    return (int)strtol(text.c_str(), nullptr, 10);
}

namespace {

// The usual forms read without strtoul: "0x" and 1 to 15 hex digits, "0", or
// 1 to 19 decimal digits without a leading zero (none of them can overflow).
bool plainUnsigned(const char* text, u_int64_t& value)
{
    u_int64_t v = 0;
    int digits = 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        int d;
        for (const char* p = text + 2; *p; p++, digits++) {
            if ((d = hex_digit_value(*p)) < 0 || digits == 15) {
                return false;
            }
            v = v * 16 + (u_int64_t)d;
        }
    } else if (text[0] == '0') {
        if (text[1] != '\0') {
            return false;  // octal
        }
        digits = 1;
    } else {
        for (const char* p = text; *p; p++, digits++) {
            if (*p < '0' || *p > '9' || digits == 19) {
                return false;
            }
            v = v * 10 + (u_int64_t)(*p - '0');
        }
    }
    value = v;
    return digits > 0;
}

}  // namespace

bool parseWholeUnsigned(const char* text, u_int64_t& value)
{
    // Cleared first, so a later ERANGE can only come from the strtoul below.
    errno = 0;
    if (plainUnsigned(text, value)) {
        return true;
    }
    char* end = nullptr;
    // Octal, signed and longer texts end up here, for example "010" reads as 8. value is written
    // even when leftover text makes the result false.
    value = strtoul(text, &end, 0);
    return *end == '\0';
}

bool parseWholeUnsigned(const std::string& text, u_int64_t& value)
{
    return parseWholeUnsigned(text.c_str(), value);
}

std::string dirPart(const std::string& path)
{
    // Both "name" and "/name" give an empty directory part.
    size_t pos = path.rfind('/');
    return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

std::string baseName(const std::string& path)
{
    size_t pos = path.rfind('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

void appendUnique(StringVector& list, const std::string& entry)
{
    if (std::find(list.begin(), list.end(), entry) == list.end()) {
        list.push_back(entry);
    }
}

}  // namespace tzo
