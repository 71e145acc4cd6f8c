#include "backend/host/conf_parser.h"

#include <cstdlib>
#include <utility>

#include <iniparser.h>

#include "backend/host/core_exceptions.h"
#include "kivo_utils/kivo_path_trust.h"

namespace {
std::unique_ptr<MConfParser> g_confParser;
const char* const kConfigFileName = "vantrel_core.ini";
const kivo_trust_names kConfigNames = {"configuration file", "configuration directory"};
const char* const kConfigInvalid = "vantrel_core.ini file is invalid or does not exist.";

// The file a root host reads its configuration from, once no other user can
// have made or changed it; a file that is not there reads as before.
std::string trustedConfigFile()
{
    const std::string path = MConfParser::configFilePath();
    char reason[KIVO_TRUST_TEXT_MAX];
    const kivo_trust_status status =
        kivo_judge_path(path.c_str(), KIVO_PATH_FILE, &kConfigNames, reason, nullptr, sizeof reason);
    if (status == KIVO_TRUST_REFUSED)
        throw MConfParserRefusedException(std::string(reason));
    if (status == KIVO_TRUST_MISSING)
        throw MConfParserException(5, std::string(kConfigInvalid));
    return path;
}

}  // namespace

std::string MConfParser::configFilePath()
{
    // The host never changes its working directory, so a relative path stays
    // relative to the directory it was started in.
    const char* env = std::getenv("VANTREL_BACKEND_ROOT_DIR");
    std::string root = env ? env : ".";
    if (root.empty())
        return kConfigFileName;
    if (root.back() != '/')
        root += '/';
    return root + kConfigFileName;
}

MConfParser& MConfParser::getInstance()
{
    if (!g_confParser) {
        std::string why;
        vantrel_ifc::IniDictionary dict = vantrel_ifc::loadIniFile(trustedConfigFile(), why);
        if (!dict)
            throw MConfParserException(5, vantrel_ifc::withIniReason(kConfigInvalid, why));
        g_confParser.reset(new MConfParser(std::move(dict)));
    }
    return *g_confParser;
}

MConfParser::MConfParser(vantrel_ifc::IniDictionary dict) : _dict(std::move(dict)) {}

MConfParser::~MConfParser() = default;

std::string MConfParser::get(const std::string& section, const std::string& key, const std::string& def) const
{
    const std::string name = section + ":" + key;
    const char* value = iniparser_getstring(_dict.get(), name.c_str(), def.c_str());
    return value ? value : def;
}
