#include "backend/common/src/ini_load.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <iniparser.h>

namespace vantrel_ifc {

namespace {

// What the reader said during this thread's load. The reader has one callback
// for the whole process, and two threads may load at once.
struct ReadersWords {
    std::string first;
    size_t more = 0;
};
thread_local ReadersWords* t_words = nullptr;

std::string formatted(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
std::string formatted(const char* format, va_list args)
{
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0)
        std::vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    return text;
}

// The reader's message as part of a sentence: without its "iniparser: " and
// its line feeds; a syntax error's "\n-> " before the line's text becomes " ".
std::string oneLine(std::string text)
{
    static const std::string kPrefix = "iniparser: ";
    if (text.compare(0, kPrefix.size(), kPrefix) == 0)
        text.erase(0, kPrefix.size());
    for (size_t at = text.find("\n-> "); at != std::string::npos; at = text.find("\n-> "))
        text.replace(at, 4, " ");
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    return text;
}

// The reader's one text for a line that does not fit its buffer of 1024
// bytes (the line, its line feed and a terminator), told by its format.
bool isLineTooLong(const char* format)
{
    static const char kTooLong[] = "iniparser: input line too long";
    return std::strncmp(format, kTooLong, sizeof kTooLong - 1) == 0;
}

int keepReadersWords(const char* format, ...) __attribute__((format(printf, 1, 2)));
int keepReadersWords(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (!t_words) {
        // A load that did not come through loadIniFile: said as the reader would.
        const int n = std::vfprintf(stderr, format, args);
        va_end(args);
        return n;
    }
    if (t_words->first.empty()) {
        t_words->first = oneLine(formatted(format, args));
        if (isLineTooLong(format))
            t_words->first += ": a line may hold at most " + std::to_string(kLongestIniLine) + " bytes: shorten it";
    } else
        ++t_words->more;
    va_end(args);
    return 0;
}

// Keeps this thread's words for the reader's callback while in scope.
class WordsKept {
public:
    explicit WordsKept(ReadersWords& words) { t_words = &words; }
    ~WordsKept() { t_words = nullptr; }
    WordsKept(const WordsKept&) = delete;
    WordsKept& operator=(const WordsKept&) = delete;
};

std::once_flag g_callbackSet;

// The number of the first line of the file at `path` that holds a NUL byte,
// or 0 when none does or the file cannot be read (the reader then says why).
// The reader takes a line to end at its first NUL byte: it calls such a line
// too long, or drops it unread when the byte is one of its first two.
size_t firstLineWithNul(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t line = 1;
    size_t found = 0;
    char buffer[4096];
    while (found == 0) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got && found == 0; ++i) {
            if (buffer[i] == '\0')
                found = line;
            else if (buffer[i] == '\n')
                ++line;
        }
    }
    ::close(fd);
    return found;
}

}  // namespace

void IniDictionaryFree::operator()(_dictionary_* dictionary) const
{
    iniparser_freedict(dictionary);
}

IniDictionary loadIniFile(const std::string& path, std::string& why)
{
    std::call_once(g_callbackSet, [] { iniparser_set_error_callback(&keepReadersWords); });
    if (const size_t line = firstLineWithNul(path)) {
        why = "Line " + std::to_string(line) + " of " + path +
              " holds a NUL byte: save the file as plain text, without NUL bytes.";
        return IniDictionary();
    }
    ReadersWords words;
    IniDictionary dictionary;
    {
        const WordsKept kept(words);
        dictionary.reset(iniparser_load(path.c_str()));
    }
    why.clear();
    if (!dictionary && !words.first.empty()) {
        why = "The INI reader says: " + words.first;
        if (words.more > 0)
            why += "; and " + std::to_string(words.more) + " more";
        why += ".";
    }
    return dictionary;
}

std::string withIniReason(const std::string& sentence, const std::string& why)
{
    return why.empty() ? sentence : sentence + " " + why;
}

}  // namespace vantrel_ifc
