// Reader of the host's configuration file vantrel_core.ini.
#pragma once

#include <memory>
#include <string>

#include "backend/common/src/ini_load.h"

class MConfParser {
public:
    // The reader, loaded on first use; throws MConfParserException (code 5)
    // when the file cannot be loaded ("vantrel_core.ini file is invalid or does
    // not exist.", then the reason loadIniFile gives, if any), and then
    // tries again on the next call.
    static MConfParser& getInstance();

    // The value of section:key, or `def` when the key is absent.
    std::string get(const std::string& section, const std::string& key, const std::string& def) const;

    // Where the file is looked for: $VANTREL_BACKEND_ROOT_DIR (even when empty),
    // else the working directory the process was started in.
    static std::string configFilePath();

    ~MConfParser();

private:
    explicit MConfParser(vantrel_ifc::IniDictionary dict);
    vantrel_ifc::IniDictionary _dict;
};
