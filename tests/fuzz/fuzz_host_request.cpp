// Fuzz target: the host's handling of one request line, the core module's
// commands and their JSON inputs included, without the process set-up (no
// signal thread, no report directory: job requests are refused).
#include <cstddef>
#include <cstdint>
#include <string>

#include <json/value.h>

#include "backend/common/src/json_convert.h"
#include "backend/common/src/logger.h"
#include "backend/host/dispatcher.h"
#include "backend/host/plugin_loader.h"
#include "tests/backend/common/temp_dir.h"

namespace {

// Logging to a scratch file (request handling needs a module logger) and a
// plugin loader that knows only "core". The scratch directory lives as long
// as the process: libFuzzer and the replay test both end by exit(), which
// removes it.
bool setUp()
{
    static const TempDir dir;
    if (dir.path().empty())
        __builtin_trap();
    const std::string properties = dir / "logging.properties";
    writeFile(properties, "level = FATAL\nfilename = " + (dir / "fuzz.log") + "\n");
    MLogger::initializeLogging(properties);
    MPluginLoader::initialize({}, "");
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = setUp();
    (void)ready;
    std::string line(reinterpret_cast<const char*>(data), size);
    line = line.substr(0, line.find('\n'));  // the request loop hands over one line
    MDispacher dispatcher;
    const std::string response = dispatcher.handleLine(line);
    // One line of valid UTF-8 JSON: an object holding a result or an error.
    Json::Value parsed;
    if (response.find('\n') != std::string::npos || vjson::validUtf8(response) != response ||
        !vjson::parse(response, parsed) || !parsed.isObject() ||
        (parsed.isMember("result") == parsed.isMember("error"))) {
        __builtin_trap();
    }
    return 0;
}
