#include "backend/common/src/logger_trust.h"

#include "backend/common/src/ifc_exceptions.h"
#include "kivo_utils/kivo_path_trust.h"

namespace vantrel_ifc {

void requireTrustedProperties(const std::string& fileName)
{
    static const kivo_trust_names names = {"logger properties file", "logger properties directory"};
    char reason[KIVO_TRUST_TEXT_MAX];
    const kivo_trust_status status =
        kivo_judge_path(fileName.c_str(), KIVO_PATH_FILE, &names, reason, nullptr, sizeof reason);
    if (status == KIVO_TRUST_REFUSED)
        throw MCoreLoggerRefusedException(reason);
    // Not read at all: a file planted after this look would be read unjudged.
    if (status == KIVO_TRUST_MISSING)
        throw MCoreLoggerException("%s file is invalid or does not exist.", fileName.c_str());
}

void requireTrustedLogPlace(const std::string& fileName, std::string& groupDirectory)
{
    static const kivo_trust_names names = {"log file", "log directory"};
    char reason[KIVO_TRUST_TEXT_MAX];
    char group[KIVO_TRUST_TEXT_MAX];
    // The log's own directory may be one its log daemon's group writes
    // (/var/log as root:adm 0775): the log is opened O_NOFOLLOW and checked to
    // be this user's own with one name, and a backup is made and renamed
    // into place relative to that directory's descriptor, so no name made
    // there by that group is written through. A directory above it may not:
    // that group could swap the log's directory with one of theirs.
    const kivo_trust_status status = kivo_judge_file_place_naming_group_directory(
        fileName.c_str(), KIVO_WAY_STICKY_OR_GROUP_AT_THE_FILE, &names, reason, group, sizeof reason);
    groupDirectory = group;
    if (status == KIVO_TRUST_REFUSED)
        throw MCoreLoggerRefusedException(reason);
    if (status == KIVO_TRUST_MISSING)
        throw MCoreLoggerException("Failed to create and open logger file %s.", fileName.c_str());
}

}  // namespace vantrel_ifc
