// The host's dispatcher: start-up, the request loop and running commands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "backend/host/job_record.h"

class MLogger;

class MDispacher {
public:
    struct MCoreRequestSt {
        std::string moduleName;
        std::string methodName;
        std::string params;
        int32_t execMode = 0;
        // False when the mode's digits do not fit in 32 bits; the request is
        // then refused as an unsupported mode, with the digits in the message.
        bool execModeFits = true;
        std::string execModeText;
    };

    // The job start record, made here and owned by the job thread once started.
    using MCoreJobSt = ::MCoreJobSt;

    int run(int argc, char** argv);

    void initializeLogging();
    void initializeTmpFileFolder();
    void initializePluginManager();
    void initializeReportManager();
    void eventLoop();

    static MCoreRequestSt parseRequest(const std::string& line);
    int processRequest(const MCoreRequestSt& request, std::string& output);
    int executeCommandSync(const MCoreRequestSt& request, std::unique_ptr<AbsPraviaCommandIFC> command,
                           std::string& output);
    int executeCommandAsync(const MCoreRequestSt& request, std::unique_ptr<AbsPraviaCommandIFC> command,
                            std::string& output);

    // Handles one request line and returns its response line.
    std::string handleLine(const std::string& line);

    const std::string& workDirectory() const { return _tmpFilesPath; }

private:
    // Says on standard error why logging did not start, and keeps it for the
    // answer of the request loop, which cannot start without its logger.
    void loggingNotStarted(const std::string& why);
    // The core logger; when logging did not start, its error with the reason after it.
    MLogger& requestLoopLogger() const;

    std::string _tmpFilesPath;
    std::string _loggingFailure;
};
