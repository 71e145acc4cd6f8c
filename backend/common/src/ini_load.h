// Loading an INI file with the INI reader (iniparser), keeping the reader's
// reason when it refuses the file, for the refusal's own message.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct _dictionary_;

namespace vantrel_ifc {

struct IniDictionaryFree {
    void operator()(_dictionary_* dictionary) const;
};
using IniDictionary = std::unique_ptr<_dictionary_, IniDictionaryFree>;

// The longest line the INI reader takes, its line feed not counted.
constexpr std::size_t kLongestIniLine = 1022;

// The file `path` as the INI reader loads it. Null when a line holds a NUL
// byte, or when the reader cannot open it or refuses it; `why` then holds the
// reason as one sentence: "Line <n> of <path> holds a NUL byte: save the file
// as plain text, without NUL bytes.", or the reader's, "The INI reader says:
// input line too long in <path> (<line number>): a line may hold at most 1022
// bytes: shorten it." (after several syntax errors the first, and "; and <n>
// more."); it is empty when the reader gave none. The reader's words go
// nowhere else: none reach standard error.
IniDictionary loadIniFile(const std::string& path, std::string& why);

// `sentence`, then `why` after a space when there is one.
std::string withIniReason(const std::string& sentence, const std::string& why);

}  // namespace vantrel_ifc
