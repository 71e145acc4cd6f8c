// Loading an INI file with the INI reader (iniparser), keeping the reader's
// reason when it refuses the file, for the refusal's own message.
#pragma once

#include <memory>
#include <string>

struct _dictionary_;

namespace vantrel_ifc {

struct IniDictionaryFree {
    void operator()(_dictionary_* dictionary) const;
};
using IniDictionary = std::unique_ptr<_dictionary_, IniDictionaryFree>;

// The file `path` as the INI reader loads it. Null when the reader cannot
// open it or refuses it; `why` then holds the reader's reason as one sentence,
// "The INI reader says: input line too long in <path> (<line number>)." (after
// several syntax errors the first, and "; and <n> more."), or is empty when
// the reader gave none. The reader's words go nowhere else: none reach
// standard error.
IniDictionary loadIniFile(const std::string& path, std::string& why);

// `sentence`, then `why` after a space when there is one.
std::string withIniReason(const std::string& sentence, const std::string& why);

}  // namespace vantrel_ifc
