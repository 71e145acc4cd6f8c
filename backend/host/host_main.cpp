/*
 * Runs the dispatcher and turns an exception that escapes it into one error response line, leaving
 * the exit status at 1. Descriptors, response channel and signal handler are set up first, so even
 * a failed start-up can be answered.
 */
#include "backend/host/host_main.h"

#include <unistd.h>

#include "backend/common/src/core_base_exception.h"
#include "backend/host/dispatcher.h"
#include "backend/host/plugin_loader.h"
#include "backend/host/response_generator.h"
#include "backend/host/response_writer.h"
#include "backend/host/signal_handling.h"
#include "backend/host/standard_descriptors.h"

int runHost(int argc, char** argv)
{
    claimStandardDescriptors();
    keepResponseChannel();
    initSignalHandler();
    int status = 1;
    {
        // This scope destroys the dispatcher before the termination wait and the plugin unloading
        // below.
        MDispacher dispatcher;
        try {
            status = dispatcher.run(argc, argv);
        } catch (const MCoreBaseException& e) {
            writeResponseLine(ResponseGenerator::generateErrorResponse(e));
        } catch (const std::exception& e) {
            writeResponseLine(ResponseGenerator::generateErrorResponse(4095, e));
        } catch (...) {
            writeResponseLine(ResponseGenerator::generateErrorResponse(4095, std::string("Unexpected exception")));
        }
    }
    // A termination signal taken meanwhile ends the process by that signal.
    while (terminationInProgress())
        pause();
    // After a failure the loader is left in place, not destroyed here.
    if (status == 0)
        MPluginLoader::destroy();
    return status;
}
