// The host's dispatcher: start-up, the request loop and running commands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class AbsPraviaCommandIFC;
class MAsyncReporter;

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
    struct MCoreJobSt {
        AbsPraviaCommandIFC* command = nullptr;  // owned
        std::string moduleName;
        std::string methodName;
        std::string params;
        int32_t execMode = 0;
        // Set as the job is handed to its thread: the start time, and the job
        // token made of it, which names the job's report and its entry.
        std::string startTime;
        std::string token;
        // Made as the job starts; null when no report could be made.
        std::unique_ptr<MAsyncReporter> reporter;
        // Registered with its first line posted: its command is to run.
        bool registered = false;
        ~MCoreJobSt();
    };

    int run(int argc, char** argv);

    void initializeLogging();
    void initializeTmpFileFolder();
    void initializePluginManager();
    void initializeReportManager();
    void eventLoop();

    static MCoreRequestSt parseRequest(const std::string& line);
    int processRequest(const MCoreRequestSt& request, std::string& output);
    int executeCommandSync(const MCoreRequestSt& request, AbsPraviaCommandIFC* command, std::string& output);
    int executeCommandAsync(const MCoreRequestSt& request, AbsPraviaCommandIFC* command, std::string& output);

    // Handles one request line and returns its response line.
    std::string handleLine(const std::string& line);

    const std::string& workDirectory() const { return _tmpFilesPath; }

private:
    std::string _tmpFilesPath;
};
