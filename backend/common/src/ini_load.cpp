#include "backend/common/src/ini_load.h"

#include <cstdarg>
#include <cstdio>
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
    if (t_words->first.empty())
        t_words->first = oneLine(formatted(format, args));
    else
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

}  // namespace

void IniDictionaryFree::operator()(_dictionary_* dictionary) const
{
    iniparser_freedict(dictionary);
}

IniDictionary loadIniFile(const std::string& path, std::string& why)
{
    std::call_once(g_callbackSet, [] { iniparser_set_error_callback(&keepReadersWords); });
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
