#include "tzo_parser/tzo_strings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace tzo {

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
    if (!splitSignDigits(text, negative, m, (u_int64_t)INT_MAX + 1)) {
        return false;
    }
    if (!negative && m > (u_int64_t)INT_MAX) {
        return false;
    }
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
    value = negative ? (u32)(0 - (u32)m) : (u32)m;
    return true;
}

int leadingInt(const std::string& text)
{
    return (int)strtol(text.c_str(), nullptr, 10);
}

bool parseWholeUnsigned(const std::string& text, u_int64_t& value)
{
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    value = strtoul(s, &end, 0);
    return *end == '\0';
}

std::string dirPart(const std::string& path)
{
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
