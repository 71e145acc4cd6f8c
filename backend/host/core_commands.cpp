/*
 * Answers questions about the host and its modules, and ends or reports on background jobs. The
 * commands that take input parse it first, then turn to state shared outside the command object:
 * the plugin loader for modules, g_threadManager for jobs, the report manager for job output. On
 * success out holds one JSON text, since executeCommandSync accepts nothing else. Trouble found
 * here is thrown with a code, which handleLine turns into an error response.
 */
#include "backend/host/core_commands.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <json/value.h>

#include "backend/common/src/json_convert.h"
#include "backend/common/src/plugin_ifc.h"
#include "backend/common/src/report_manager.h"
#include "backend/host/core_constants.h"
#include "backend/host/core_exceptions.h"
#include "backend/host/job_token.h"
#include "backend/host/message_text.h"
#include "backend/host/plugin_loader.h"
#include "backend/host/thread_manager.h"

namespace {

// The caller picks the code for unparsable input: GetApplicationMethodMetaData passes -32602, the
// other commands that read input pass 2.
Json::Value parseInput(const std::string& in, int errorCode)
{
    Json::Value root;
    if (!vjson::parse(in, root))
        throw MCorePluginException(errorCode, std::string("Failed to parse input as JSON"));
    return root;
}

// Loads a module for its metadata; a module of a major version above 1 is
// unloaded again and refused.
AbsPraviaPlugInIFC* loadSupportedPlugin(const std::string& module)
{
    MPluginLoader& loader = MPluginLoader::getInstance();
    AbsPraviaPlugInIFC* plugin = loader.loadPlugIn(module);
    // Taken by value, because the message below still needs the numbers after unloadPlugIn, when
    // the plugin pointer must no longer be used. Only the major number decides: 1.7 passes, 2.0 is
    // refused with code 7 as "Unsupported plugin version(2.0)".
    const plugin_ver_t version = plugin->getPluginVersion();
    if (version.first > 1) {
        loader.unloadPlugIn(module);
        throw MCorePluginException(7, "Unsupported plugin version(%d.%d)", static_cast<int>(version.first),
                                   static_cast<int>(version.second));
    }
    return plugin;
}

// Tells whether a report line closes its job. The type checks come first because JsonCpp does not
// allow a lookup by name in a number, string or array; a missing status reads as null and so
// counts as not final. The comparison is exact, so "complete" would not match.
bool isFinalStatus(const Json::Value& line)
{
    if (!line.isObject())
        return false;
    const Json::Value& status = line["status"];
    if (!status.isString())
        return false;
    const std::string text = status.asString();
    return text == "Complete" || text == "Terminated" || text == "Killed";
}

}  // namespace

// ---- GetApplicationVersion ----

GetApplicationVersionCmd::GetApplicationVersionCmd()
    : AbsPraviaCommandIFC(CoreConstants::COMMAND_GetApplicationVersion, CMD_TYPE_GET, CMD_SCOPE_APPLICATION, 3,
                          "Get Application version", "",
                          "dictionary with the entries: major, minor, subminor and list of supported API versions", "")
{
}
GetApplicationVersionCmd::~GetApplicationVersionCmd() = default;

namespace {

// The version object's text; the version is fixed at build time.
std::string versionText()
{
    // "<program> <major>.<minor>.<subminor>-<release>": the program's name ends
    // at the first blank, the numbers are separated by '.' or '-'.
    const std::string version = std::string(CoreConstants::APPLICATION_VERSION).substr(0, 255);
    // "vantrel-backend 1.5.0-102" gives five pieces: "vantrel-backend", "1", "5", "0" and "102".
    // The name is cut off at the blank before the numbers are split, or its own '-' would break it
    // in two. Empty pieces are dropped, so doubled separators count as one.
    std::vector<std::string> pieces;
    const size_t blank = version.find(' ');
    if (blank != 0)
        pieces.push_back(version.substr(0, blank));
    if (blank != std::string::npos) {
        size_t pos = blank + 1;
        // When the blank is the last character, pos equals size(): the search finds nothing, the
        // empty piece is dropped and the loop ends.
        while (pos <= version.size()) {
            const size_t end = version.find_first_of(".-", pos);
            const std::string piece = version.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            if (!piece.empty())
                pieces.push_back(piece);
            if (end == std::string::npos)
                break;
            pos = end + 1;
        }
    }
    // The fixed indexes below rely on this count. Text without a blank yields one piece and is
    // refused here, as is a fourth number. Whether the pieces are digits is not checked: atoi
    // turns a word into 0.
    if (pieces.size() != 5)
        throw MCorePluginException(1, "Failed to parse version: %s", version.c_str());
    Json::Value result(Json::objectValue);
    result["major"] = std::atoi(pieces[1].c_str());
    result["minor"] = std::atoi(pieces[2].c_str());
    result["subminor"] = std::atoi(pieces[3].c_str());
    result["release"] = std::atoi(pieces[4].c_str());
    result["apiVer"] = Json::Value(Json::arrayValue);
    result["apiVer"].append("v1");
    return vjson::toCompact(result);
}

}  // namespace

// The input is ignored, yet parseRequest refuses a request with empty params, so a client still
// has to send some text, such as {}.
bool GetApplicationVersionCmd::executeCommand(const std::string&, std::string& out, const execOpt_t&)
{
    // Made once: a version that fails to parse throws again on every call.
    static const std::string text = versionText();
    out = text;
    return true;
}

// ---- GetApplicationSupportedModules ----

GetApplicationSupportedModulesCmd::GetApplicationSupportedModulesCmd()
    : AbsPraviaCommandIFC(CoreConstants::COMMAND_GetApplicationSupportedModules, CMD_TYPE_GET, CMD_SCOPE_APPLICATION, 1,
                          "Get a list of available modules", "", "[<moduleStr1>, <moduleStr2>, ...]", "")
{
}
GetApplicationSupportedModulesCmd::~GetApplicationSupportedModulesCmd() = default;

bool GetApplicationSupportedModulesCmd::executeCommand(const std::string&, std::string& out, const execOpt_t&)
{
    MPluginLoader& loader = MPluginLoader::getInstance();
    Json::Value modules(Json::arrayValue);
    // Loads the listed modules to learn their versions. One with a major version above 1 is
    // unloaded and left out without an error, while the metadata commands answer code 7 for it. An
    // exception from loadPlugIn is not caught here, so it ends the whole command before out is
    // written.
    for (const std::string& name : loader.getPluginList()) {
        if (loader.loadPlugIn(name)->getPluginVersion().first > 1) {
            loader.unloadPlugIn(name);
            continue;
        }
        modules.append(name);
    }
    out = vjson::toCompact(modules);
    return true;
}

// ---- GetApplicationModuleMetaData ----

GetApplicationModuleMetaDataCmd::GetApplicationModuleMetaDataCmd()
    : AbsPraviaCommandIFC(CoreConstants::COMMAND_GetApplicationModuleMetaData, CMD_TYPE_GET, CMD_SCOPE_APPLICATION, 1,
                          "Get module meta data", "<module name>", "object describing the module", "")
{
}
GetApplicationModuleMetaDataCmd::~GetApplicationModuleMetaDataCmd() = default;

bool GetApplicationModuleMetaDataCmd::executeCommand(const std::string& in, std::string& out, const execOpt_t&)
{
    const Json::Value root = parseInput(in, 2);
    AbsPraviaPlugInIFC* plugin = loadSupportedPlugin(vjson::stringMember(root, "module"));
    const plugin_ver_t version = plugin->getPluginVersion();
    // Room for the longest result: two ints of at most 11 characters each, the dot and the closing
    // NUL make 24. Version 1.0 becomes "01.00".
    char versionText[24];
    std::snprintf(versionText, sizeof versionText, "%02d.%02d", static_cast<int>(version.first),
                  static_cast<int>(version.second));
    Json::Value result(Json::objectValue);
    result["name"] = plugin->getPluginName();
    result["description"] = plugin->getPluginDescription();
    result["version"] = versionText;
    result["methods"] = Json::Value(Json::arrayValue);
    for (const std::string& method : plugin->getCommandsList())
        result["methods"].append(method);
    out = vjson::toCompact(result);
    return true;
}

// ---- GetApplicationMethodMetaData ----

GetApplicationMethodMetaDataCmd::GetApplicationMethodMetaDataCmd()
    : AbsPraviaCommandIFC(CoreConstants::COMMAND_GetApplicationMethodMetaData, CMD_TYPE_GET, CMD_SCOPE_APPLICATION, 1,
                          "Get method meta data", "<modulename> <methodName> [format]", "object describing the method",
                          "")
{
}
GetApplicationMethodMetaDataCmd::~GetApplicationMethodMetaDataCmd() = default;

bool GetApplicationMethodMetaDataCmd::executeCommand(const std::string& in, std::string& out, const execOpt_t&)
{
    const Json::Value root = parseInput(in, -32602);
    // An absent or null format means the same as 0, the one value accepted. The check stands
    // before loadSupportedPlugin, so a request with a refused format loads no module.
    if (!vjson::member(root, "format").isNull()) {
        const int format = vjson::intMember(root, "format");
        if (format == 1)
            throw MCorePluginException(15, "unsupported input/output metadata format: %s (%d)", "JSON", 1);
        if (format == 2)
            throw MCorePluginException(15, "unsupported input/output metadata format: %s (%d)", "XML", 2);
        if (format != 0)
            throw MCorePluginException(15, "Unknown input/output metadata format: (%d)", format);
    }
    const std::string module = vjson::stringMember(root, "module");
    AbsPraviaPlugInIFC* plugin = loadSupportedPlugin(module);
    const std::string method = vjson::stringMember(root, "method");
    // No method name holds a NUL byte; a plugin that compares names as C text
    // would take the part before it for the whole name.
    std::unique_ptr<AbsPraviaCommandIFC> command;
    if (method.find('\0') == std::string::npos)
        command.reset(plugin->createCommand(method));
    // Reached by a name with a NUL byte as well as by one the plugin does not know. The dispatcher
    // answers code 18 when a request's own method is unknown; here the unknown method is part of
    // the input, and the code is -32601.
    if (!command)
        throw MCoreException(-32601, "The Command %s is not supported in %s plugin", messageText(method).c_str(),
                             module.c_str());
    // The command was created only to be described: it is not executed, and the unique_ptr deletes
    // it on return.
    Json::Value result(Json::objectValue);
    result["name"] = command->getCommandName();
    result["description"] = command->getCommandDesc();
    result["input"] = command->getCommandInputDesc();
    result["output"] = command->getCommandOutputDesc();
    result["extra"] = command->getCommandExtraStr();
    result["type"] = static_cast<int>(command->getCommandType());
    result["scope"] = static_cast<int>(command->getCommandScope());
    result["suppExecMode"] = command->getCommandSuppExecModes();
    const std::string cli = command->getCommandCliMetaData();
    // Parsed straight into the result, so the metadata is nested as JSON rather than quoted as a
    // string. With empty text the && stops before result["cliMetaData"] is evaluated; JsonCpp
    // would otherwise add the key with a null value. guiMetaData below works the same way.
    if (!cli.empty() && !vjson::parse(cli, result["cliMetaData"]))
        throw MCorePluginException(2, std::string("Failed to parse cliMetaData as JSON"));
    const std::string gui = command->getCommandGUIMetaData();
    if (!gui.empty() && !vjson::parse(gui, result["guiMetaData"]))
        throw MCorePluginException(2, std::string("Failed to parse guiMetaData as JSON"));
    out = vjson::toCompact(result);
    return true;
}

// ---- SetApplicationTerminateJob ----

SetApplicationTerminateJobCmd::SetApplicationTerminateJobCmd()
    : AbsPraviaCommandIFC(CoreConstants::COMMAND_SetApplicationTerminateJob, CMD_TYPE_SET, CMD_SCOPE_APPLICATION, 1,
                          "Terminate job", "jobToken - string\nforce - bool", "Success", "")
{
}
SetApplicationTerminateJobCmd::~SetApplicationTerminateJobCmd() = default;

bool SetApplicationTerminateJobCmd::executeCommand(const std::string& in, std::string& out, const execOpt_t&)
{
    const Json::Value root = parseInput(in, 2);
    const std::string token = vjson::stringMember(root, "jobToken");
    // A token with fewer than three fields is answered with code 2 before any job is looked for;
    // code 19 below means the token had its fields but killJob found no job for it.
    const int fields = jobTokenFieldCount(token);
    if (fields < 3)
        throw MCorePluginException(2, "Failed to parse job token, extract %d/3", fields);
    // The whole token names the job: a thread id alone may since have been
    // reused by another job.
    g_threadManager.awaitStartedJobs();
    if (!g_threadManager.killJob(token))
        throw MCorePluginException(19, "Failed to find job: %s, job is done or does not exist.",
                                   messageText(token).c_str());
    // The inner quotes are needed: a bare Success is not JSON, and executeCommandSync would refuse
    // it.
    out = "\"Success\"";
    return true;
}

// ---- GetApplicationJobStatus ----

GetApplicationJobStatusCmd::GetApplicationJobStatusCmd()
    : AbsPraviaCommandIFC(CoreConstants::COMMAND_GetApplicationJobStatus, CMD_TYPE_GET, CMD_SCOPE_APPLICATION, 1,
                          "Get job status", "jobToken - string\nstartIdx - start index", "", "")
{
}
GetApplicationJobStatusCmd::~GetApplicationJobStatusCmd() = default;

bool GetApplicationJobStatusCmd::executeCommand(const std::string& in, std::string& out, const execOpt_t&)
{
    const Json::Value root = parseInput(in, 2);
    const std::string token = vjson::stringMember(root, "jobToken");
    // A startIdx that isInteger does not accept is no error: getLastLines is then given -1.
    const int startIdx =
        vjson::isInteger(vjson::member(root, "startIdx")) ? static_cast<int>(vjson::uintMember(root, "startIdx")) : -1;
    MReportManager& reports = MReportManager::getInstance();
    g_threadManager.awaitStartedJobs();  // a job just answered has its report
    std::vector<std::string> lines;
    reports.getLastLines(lines, token, startIdx);
    Json::Value result(Json::arrayValue);
    for (const std::string& line : lines) {
        Json::Value parsed;
        // One bad line fails the whole answer. The throw comes before deleteReportFile, so this
        // call leaves the report in place.
        if (!vjson::parse(line, parsed))
            throw MCorePluginException(13, std::string("Failed to parse job status as JSON"));
        result.append(parsed);
    }
    out = vjson::toCompact(result);
    // The empty check guards the index, as size() is unsigned and 0 - 1 would wrap. Only the last
    // line returned is judged, so a call that gets no lines deletes nothing. The deletion comes
    // last, once out already holds the lines.
    if (!result.empty() && isFinalStatus(result[result.size() - 1]))
        reports.deleteReportFile(token);
    return true;
}
