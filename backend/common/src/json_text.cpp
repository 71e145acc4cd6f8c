/*
 * Checks JSON text byte by byte without building a Json::Value, at two levels of strictness.
 * isJsonText drives a Scanner, a cursor whose steps consume what they match, through the strict
 * grammar: its outer loop reads a value, its inner one closes containers or moves on to the next
 * member. readerTakesWhole walks the raw bytes itself and weighs only nesting and NUL bytes, so
 * text it passes can still be malformed. Both count a value as one deeper than the containers
 * around it.
 */
#include "backend/common/src/json_convert.h"

#include <vector>

namespace vjson {

namespace {

// A cursor over the text; every step checks the end.
class Scanner {
public:
    // Keeps pointers into text and no copy, so the string must outlive the scanner and stay
    // unchanged.
    explicit Scanner(const std::string& text) : _p(text.data()), _end(text.data() + text.size()) {}

    bool atEnd() const { return _p == _end; }
    // A NUL byte in the text gives the same result as the end; only atEnd tells them apart.
    char peek() const { return _p == _end ? '\0' : *_p; }
    void skipBlanks()
    {
        while (_p != _end && (*_p == ' ' || *_p == '\t' || *_p == '\n' || *_p == '\r'))
            ++_p;
    }
    bool take(char c)
    {
        if (_p == _end || *_p != c)
            return false;
        ++_p;
        return true;
    }
    // On a mismatch the letters already matched stay consumed, so a caller must give up on the
    // text rather than try another word.
    bool takeWord(const char* word)
    {
        for (; *word; ++word) {
            if (!take(*word))
                return false;
        }
        return true;
    }
    bool string();
    bool number();

private:
    bool digits()
    {
        if (!isDigit(peek()))
            return false;
        while (isDigit(peek()))
            ++_p;
        return true;
    }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    const char* _p;
    const char* const _end;
};

// At the opening quote. Bytes from 0x80 up pass: the response writer
// replaces those that are no UTF-8.
bool Scanner::string()
{
    if (!take('"'))
        return false;
    while (_p != _end) {
        // Unsigned, because where char is signed a byte from 0x80 up would be negative and fail
        // the control character test below.
        const unsigned char c = static_cast<unsigned char>(*_p++);
        if (c == '"')
            return true;
        if (c < 0x20)
            return false;
        if (c != '\\')
            continue;
        if (_p == _end)
            return false;
        const char escape = *_p++;
        if (escape == 'u') {
            for (int i = 0; i < 4; ++i) {
                if (!isHex(peek()))
                    return false;
                ++_p;
            }
        } else if (std::string("\"\\/bfnrt").find(escape) == std::string::npos) {
            return false;
        }
    }
    return false;
}

bool Scanner::number()
{
    take('-');
    // A leading zero stands alone: of "01" only the "0" is taken, and isJsonText then refuses the
    // "1", which is no comma, bracket or end.
    if (!take('0') && !digits())
        return false;
    if (take('.') && !digits())
        return false;
    if (take('e') || take('E')) {
        if (!take('+'))
            take('-');
        if (!digits())
            return false;
    }
    return true;
}

}  // namespace

// Iterative, with the open containers on a stack of their closing brackets,
// so that no input can exhaust the thread's stack.
bool isJsonText(const std::string& text, size_t maxDepth)
{
    Scanner in(text);
    std::vector<char> open;
    for (;;) {
        // A value is due here, inside every container open.
        if (open.size() >= maxDepth)
            return false;
        in.skipBlanks();
        const char c = in.peek();
        bool scalar = true;
        if (c == '{' || c == '[') {
            in.take(c);
            open.push_back(c == '{' ? '}' : ']');
            in.skipBlanks();
            // An empty container is settled here, because after a comma a value is due: in "[1,]"
            // the "]" reaches number() and fails.
            if (in.take(open.back())) {
                open.pop_back();
            } else {
                if (c == '{' && !(in.string() && (in.skipBlanks(), in.take(':'))))
                    return false;
                continue;
            }
            scalar = false;
        }
        if (scalar) {
            // Whatever starts no other value goes to number(), which also refuses the '\0' that
            // peek gives at the end.
            const bool ok = c == '"'   ? in.string()
                            : c == 't' ? in.takeWord("true")
                            : c == 'f' ? in.takeWord("false")
                            : c == 'n' ? in.takeWord("null")
                                       : in.number();
            if (!ok)
                return false;
        }
        // After a value: close containers, or go on to the next member.
        for (;;) {
            in.skipBlanks();
            if (open.empty())
                return in.atEnd();
            if (in.take(open.back())) {
                open.pop_back();
                continue;
            }
            if (!in.take(','))
                return false;
            if (open.back() == '}') {
                in.skipBlanks();
                if (!(in.string() && (in.skipBlanks(), in.take(':'))))
                    return false;
            }
            break;
        }
    }
}

// Strings and comments are skipped as the reader ends them; every other byte
// but blanks and separators starts or goes on with a value.
bool readerTakesWhole(const std::string& text, size_t maxDepth)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    size_t open = 0;
    while (p != end) {
        const char c = *p++;
        switch (c) {
            case ' ':
            case '\t':
            case '\n':
            case '\r':
            case ',':
            case ':': break;
            case '[':
            case '{':
                if (++open > maxDepth)
                    return false;
                break;
            case ']':
            case '}':
                // A surplus closing bracket must not wrap the unsigned count; parse judges the
                // mismatch.
                if (open > 0)
                    --open;
                break;
            case '\0': return false;
            case '/':
                if (p != end && *p == '*') {
                    ++p;
                    while (p != end && !(*p == '*' && p + 1 != end && p[1] == '/'))
                        ++p;
                    // An unclosed comment runs to the end of the text; otherwise both closing
                    // characters are skipped.
                    p = p == end ? end : p + 2;
                } else if (p != end && *p == '/') {
                    while (p != end && *p != '\n' && *p != '\r')
                        ++p;
                }
                break;
            case '"':
                // A string counts as a value, keys included: with maxDepth 2, "[[]]" passes but
                // "[["a"]]" fails here, as open is already 2.
                if (open >= maxDepth)
                    return false;
                while (p != end) {
                    const char s = *p++;
                    if (s == '"')
                        break;
                    // Steps over the escaped character, so that an escaped quote does not end the
                    // string.
                    if (s == '\\' && p != end)
                        ++p;
                }
                break;
            default:
                // A scalar, one deeper than the containers around it.
                if (open >= maxDepth)
                    return false;
        }
    }
    return true;
}

}  // namespace vjson
