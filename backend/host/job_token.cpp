#include "backend/host/job_token.h"

#include <cctype>

int jobTokenFieldCount(const std::string& token)
{
    if (token.empty())
        return -1;
    // module and method: each a non-empty run up to the next '.'
    size_t pos = 0;
    for (int field = 0; field < 2; ++field) {
        const size_t dot = token.find('.', pos);
        const size_t end = dot == std::string::npos ? token.size() : dot;
        if (end == pos)
            return field;
        if (dot == std::string::npos)
            return field + 1;
        pos = dot + 1;
    }
    // thread id: white space, an optional sign, then at least one digit
    while (pos < token.size() && std::isspace(static_cast<unsigned char>(token[pos])))
        ++pos;
    if (pos < token.size() && (token[pos] == '+' || token[pos] == '-'))
        ++pos;
    return pos < token.size() && std::isdigit(static_cast<unsigned char>(token[pos])) ? 3 : 2;
}
