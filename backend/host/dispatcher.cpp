#include "backend/host/dispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <utility>

#include <json/value.h>

#include "backend/common/src/async_reporter.h"
#include "backend/common/src/command_ifc.h"
#include "backend/common/src/ifc_exceptions.h"
#include "backend/common/src/json_convert.h"
#include "backend/common/src/logger.h"
#include "backend/common/src/plugin_ifc.h"
#include "backend/common/src/report_manager.h"
#include "backend/host/conf_parser.h"
#include "backend/host/core_constants.h"
#include "backend/host/core_exceptions.h"
#include "backend/host/core_logger.h"
#include "backend/host/plugin_loader.h"
#include "backend/host/response_generator.h"
#include "backend/host/response_writer.h"
#include "backend/host/thread_manager.h"
#include "kivo_utils/kivo_path_trust.h"

namespace {

const char* const kWhiteSpace = " \t\n\v\f\r";

[[noreturn]] void malformedRequest()
{
    throw MCoreException(2, std::string("Request Format: <module name> <method name> <execMode> <params>"));
}

// Skips white space, then takes the text up to the next blank (only a blank
// ends a token) and moves past that blank.
std::string nextToken(const std::string& line, size_t& cursor)
{
    const size_t start = line.find_first_not_of(kWhiteSpace, cursor);
    if (start == std::string::npos)
        malformedRequest();
    const size_t blank = line.find(' ', start);
    if (blank == std::string::npos)
        malformedRequest();
    cursor = blank + 1;
    return line.substr(start, blank - start);
}

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

std::vector<std::string> splitSearchPath(const std::string& value)
{
    std::vector<std::string> dirs;
    size_t start = 0;
    for (;;) {
        const size_t sep = value.find(';', start);
        dirs.push_back(value.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
        if (sep == std::string::npos)
            return dirs;
        start = sep + 1;
    }
}

// A directory start-up would make or use that fails the trust rule: said on
// standard error too, as the logging step's failures are, and start-up ends.
[[noreturn]] void refusedAtStartUp(const std::string& reason)
{
    std::fprintf(stderr, "-E- %s\n", reason.c_str());
    throw std::runtime_error(reason);
}

}  // namespace

int MDispacher::run(int, char**)
{
    initializeLogging();
    initializeTmpFileFolder();
    initializePluginManager();
    initializeReportManager();
    eventLoop();
    return 0;
}

void MDispacher::initializeLogging()
{
    try {
        const std::string properties = MConfParser::getInstance().get("path", "logging_properties", "");
        if (properties.empty()) {
            loggingNotStarted(MConfParser::configFilePath() +
                              " names no logger properties file: set logging_properties in its [path] section");
            return;
        }
        MLogger::initializeLogging(properties);
    } catch (const MConfParserRefusedException& e) {
        // The configuration's own refusal, not logging's: on a line of its
        // own. The work directory step then answers with it.
        std::fprintf(stderr, "-E- %s\n", e.what());
    } catch (const MCoreBaseException& e) {
        loggingNotStarted(e.what());
        // A properties file or log another user could have made ends start-up:
        // nothing more is made or read on a configuration that names one.
        if (dynamic_cast<const MCoreLoggerRefusedException*>(&e))
            throw;
    } catch (...) {
        std::fputs("-E- some errors occurred while initializing logging, no logging services are available.\n", stderr);
    }
}

void MDispacher::loggingNotStarted(const std::string& why)
{
    std::fprintf(stderr, "-E- some errors occurred while initializing logging, no logging services are available. %s\n",
                 why.c_str());
    _loggingFailure = why;
}

MLogger& MDispacher::requestLoopLogger() const
{
    try {
        return MLogger::getInstance(MLogger::CORE_LOGGER);
    } catch (const MCoreLoggerException& e) {
        // The answer says why logging did not start, as standard error did.
        if (_loggingFailure.empty())
            throw;
        throw MCoreLoggerException(std::string(e.what()) + " " + _loggingFailure);
    }
}

void MDispacher::initializeTmpFileFolder()
{
    const std::string tmpFiles = MConfParser::getInstance().get("path", "tmp_files", "");
    if (tmpFiles.empty())
        return;
    _tmpFilesPath = tmpFiles;
    // Made, with its missing parents, only where no other user can reach in.
    static const kivo_trust_names names = {"work directory", "directory above the work directory"};
    char reason[KIVO_TRUST_TEXT_MAX];
    if (kivo_make_trusted_directory(tmpFiles.c_str(), &names, reason, sizeof reason) != KIVO_TRUST_OK)
        refusedAtStartUp(reason);
}

void MDispacher::initializePluginManager()
{
    MConfParser& conf = MConfParser::getInstance();
    const std::string searchPath = conf.get("plugin", "search_path", "");
    std::vector<std::string> dirs;
    if (!searchPath.empty())
        dirs = splitSearchPath(searchPath);
    const std::string dllSearchPath = conf.get("plugin", "dll_search_path", "");
    MPluginLoader::initialize(dirs, dllSearchPath);
}

void MDispacher::initializeReportManager()
{
    if (_tmpFilesPath.empty())
        return;
    try {
        MReportManager::initialize(_tmpFilesPath);
    } catch (const std::runtime_error& e) {
        refusedAtStartUp(e.what());
    }
}

void MDispacher::eventLoop()
{
    MLogger& log = requestLoopLogger();
    log.info("Starting request loop.");
    struct LineBuffer {
        char* data = nullptr;
        size_t capacity = 0;
        ~LineBuffer() { std::free(data); }
    } buffer;
    for (;;) {
        const ssize_t length = getline(&buffer.data, &buffer.capacity, stdin);
        if (length < 0)
            break;
        std::string line(buffer.data, static_cast<size_t>(length));
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        if (g_threadManager.terminating())
            break;
        // A job request creates its job, which waits for its answer: the
        // job runs once the token is out.
        writeResponseLine(handleLine(line));
        g_threadManager.releaseStartedJob();
    }
    g_threadManager.killAllThreads();
    std::fflush(stdout);
    log.info("Exiting request loop");
}

std::string MDispacher::handleLine(const std::string& line)
{
    try {
        const MCoreRequestSt request = parseRequest(line);
        coreLog(CoreLogLevel::Info, "Received request : module %s, method %s, execMode %d", request.moduleName.c_str(),
                request.methodName.c_str(), request.execMode);
        std::string output;
        if (processRequest(request, output) != 0) {
            coreLog(CoreLogLevel::Error, "Request failed with error: %s.", output.c_str());
            return ResponseGenerator::generateErrorResponse(output);
        }
        coreLog(CoreLogLevel::Info, "request status OK.");
        return ResponseGenerator::generateResult(output);
    } catch (const MCoreException& e) {
        coreLog(CoreLogLevel::Error, "%s", e.what());
        return ResponseGenerator::generateErrorResponse(e);
    } catch (const MCoreBaseException& e) {
        coreLog(CoreLogLevel::Error, "%s", e.toJson().c_str());
        return ResponseGenerator::generateErrorResponse(e);
    } catch (const std::exception& e) {
        coreLog(CoreLogLevel::Error, "%s", e.what());
        return ResponseGenerator::generateErrorResponse(4095, e);
    } catch (...) {
        coreLog(CoreLogLevel::Error, "caught unexpected exception");
        return ResponseGenerator::generateErrorResponse(4095, std::string("Unexpected exception"));
    }
}

MDispacher::MCoreRequestSt MDispacher::parseRequest(const std::string& line)
{
    // A request line is text: a NUL byte would cut a name or the parameters
    // short wherever they are read as C text, the JSON reader included.
    if (line.find('\0') != std::string::npos)
        malformedRequest();
    MCoreRequestSt request;
    size_t cursor = 0;
    request.moduleName = nextToken(line, cursor);
    request.methodName = nextToken(line, cursor);
    request.execModeText = nextToken(line, cursor);
    if (request.execModeText.find_first_not_of("0123456789") != std::string::npos)
        malformedRequest();
    // Digits only, so the value grows monotonically; stop once past 32 bits.
    long long mode = 0;
    for (char digit : request.execModeText) {
        mode = mode * 10 + (digit - '0');
        if (mode > INT32_MAX) {
            request.execModeFits = false;
            break;
        }
    }
    request.execMode = request.execModeFits ? static_cast<int32_t>(mode) : -1;
    request.params = trimmed(line.substr(cursor));
    if (request.params.empty())
        malformedRequest();
    coreLog(CoreLogLevel::Debug, "Parsing Request: module: %s method: %s execMode: %d params: %s",
            request.moduleName.c_str(), request.methodName.c_str(), request.execMode, request.params.c_str());
    return request;
}

int MDispacher::processRequest(const MCoreRequestSt& request, std::string& output)
{
    AbsPraviaPlugInIFC* plugin = MPluginLoader::getInstance().loadPlugIn(request.moduleName);
    const plugin_ver_t version = plugin->getPluginVersion();
    if (version.first > 1)
        throw MCoreException(7, "Unsupported plugin version(%d.%d)", static_cast<int>(version.first),
                             static_cast<int>(version.second));
    std::unique_ptr<AbsPraviaCommandIFC> command(plugin->createCommand(request.methodName));
    if (!command)
        throw MCoreException(18, "The Command %s is not supported in %s plugin", request.methodName.c_str(),
                             plugin->getPluginName().c_str());
    const int mask = command->getCommandSuppExecModes();
    coreLog(CoreLogLevel::Debug, "command supported exec modes mask: %d , given exec mode: %d", mask, request.execMode);
    if (!request.execModeFits)
        throw MCoreException(16, "Unsupported execution mode(%s)", request.execModeText.c_str());
    if ((request.execMode & mask) == 0)
        throw MCoreException(16, "Unsupported execution mode(%d)", request.execMode);
    if (request.execMode == kExecModeJob)
        return executeCommandAsync(request, std::move(command), output);
    if (request.execMode == kExecModeSync)
        return executeCommandSync(request, std::move(command), output);
    throw MCoreException(17, "Unknown execution mode(%d)", request.execMode);
}

int MDispacher::executeCommandSync(const MCoreRequestSt& request, std::unique_ptr<AbsPraviaCommandIFC> command,
                                   std::string& output)
{
    execOpt_t opt;
    opt.execMode = kExecModeSync;
    opt.reporter = nullptr;
    opt.logger = &MLogger::getInstance(request.moduleName);
    const bool ok = command->executeCommand(request.params, output, opt);
    // The output goes into the response as it is: it must be JSON, on one
    // line, that a reader still takes inside the response's object.
    if (!vjson::isJsonText(output, vjson::kMaxJsonDepth - 1)) {
        coreLog(CoreLogLevel::Error, "The output of command %s is not JSON", command->getCommandName().c_str());
        throw MCoreException(4095, std::string("Command output is not valid JSON"));
    }
    // Line breaks in JSON text lie between its tokens, where a blank does as well.
    for (char& c : output) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return ok ? 0 : 1;
}

int MDispacher::executeCommandAsync(const MCoreRequestSt& request, std::unique_ptr<AbsPraviaCommandIFC> command,
                                    std::string& output)
{
    auto job = std::make_unique<MCoreJobSt>();
    job->command = std::move(command);
    // Without a work directory no job can report: refuse it here rather than
    // hand out a token whose report never appears.
    MReportManager::requireInitialized();
    job->moduleName = request.moduleName;
    job->methodName = request.methodName;
    job->params = request.params;
    job->execMode = request.execMode;
    unsigned long tid = 0;
    std::string token;
    // The job's thread owns the record from here on. It normally waits for
    // the answer below (releaseStartedJob), but a termination signal lets it
    // run at once, and it may free the record before the answer is written:
    // the answer is made from the copy of the token.
    if (g_threadManager.createThread(tid, std::move(job), token) != 0)
        throw MCoreException(10, std::string("Failed to create thread"));
    output = "{\"jobToken\":";
    if (vjson::appendPlainString(output, token)) {
        output += '}';
        return 0;
    }
    Json::Value result(Json::objectValue);
    result["jobToken"] = token;
    output = vjson::toCompact(result);
    return 0;
}
