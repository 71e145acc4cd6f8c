// Directory of job report files, named by job token.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/common/src/async_reporter.h"

class MReportManager {
public:
    // The first call makes the manager over <basePath>/jobs, creating it with its
    // parents (a failure throws boost::filesystem::filesystem_error); later calls
    // keep the first directory.
    static void initialize(std::string basePath);
    // Throws MCoreReportMngrException 5 "Report manager not initialized." before initialize.
    static MReportManager& getInstance();
    // Throws as getInstance() does while there is no manager, so that a job is
    // refused before it is handed out a token whose report could never be made.
    static void requireInitialized();
    // Current time of day as "<seconds>.<milliseconds>", no leading zeros.
    static std::string getCurrentTimeMilliStr();
    // The same text of a time given in milliseconds of the time of day.
    static std::string timeMilliStr(long long milliseconds);
    // "<module>.<method>.<tid>.<timeStr>"
    static std::string generateReportID(const std::string& moduleName, const std::string& methodName, unsigned long tid,
                                        const std::string& timeStr);

    // A new reporter on a fresh report file <jobs>/<token>, replacing whatever is there;
    // made with mode kivo::kMadeFileMode (0644, narrowed by the umask only).
    // Throws MCoreReportMngrException 5 "Failed to open file %s. %s" when the file
    // cannot be opened or the token is not one path component.
    std::unique_ptr<MAsyncReporter> getNewAsyncReportObj(const std::string& moduleName, const std::string& methodName,
                                                         unsigned long tid, const std::string& timeStr);
    // The same for a job token made already.
    std::unique_ptr<MAsyncReporter> getNewAsyncReportObj(const std::string& token);
    // startIdx -1: stringVec ends holding the last line only; n >= 1: lines n.. appended
    // to an emptied vector. Only whole lines count: a last line without its line
    // feed is still being written and is not read. Throws MCoreReportMngrException 5: "invalid message startIdx.",
    // "Job does not exist." (also for a token that is not one path component),
    // "Failed to open job stream.".
    void getLastLines(std::vector<std::string>& stringVec, const std::string& fname, int startIdx);
    // Removes the report (with its contents, should it be a directory); nothing when absent
    // or when fname is not one path component.
    void deleteReportFile(std::string fname);

    // Unwritten final lines are kept whole up to this many bytes in all, so
    // that jobs on a full disk that nobody polls cannot grow the host without end.
    static constexpr size_t kMaxUnwrittenBytes = 4 * 1024 * 1024;

    // A job's final line that its report could not take (its write failed
    // with writeError), kept here after the job has gone: the next
    // getLastLines of the token tries it again and, while it still fails,
    // throws MCoreReportMngrException 5 "The job ended but its final report
    // line cannot be written: <reason>." instead of reading the report.
    // A line that would take the kept lines past kMaxUnwrittenBytes is not
    // kept: the report is removed, and the next getLastLines of the token
    // throws, once, MCoreReportMngrException 5 "The job ended with status
    // <status> but its final report line cannot be written (<reason>) nor
    // kept: unwritten final lines are kept up to <bytes> bytes."
    void keepUnwrittenFinal(const std::string& token, std::string line, int status, int writeError);
    // A job that did not run because its report could not be made or take its
    // first line: its report is removed, and the next getLastLines of the
    // token throws MCoreReportMngrException 5 with `reason`, once.
    void recordRefusal(const std::string& token, const std::string& reason);

    const std::string& getBasePath() const { return _basePath; }

private:
    explicit MReportManager(std::string basePath);

    // Throws when the token has an end kept in memory that cannot be given yet.
    void settleUnwritten(const std::string& fname);

    std::string _basePath;
    // Per token: the final line still to be written, or why the job was
    // refused, or (neither) the status and write error of a final line too
    // large to keep.
    struct Unwritten {
        std::string line;
        std::string refusal;
        int status = 0;
        int writeError = 0;
    };
    // With _unwrittenMutex held: the token's entry replaced, the bytes counted.
    void setUnwritten(const std::string& token, Unwritten end);
    void eraseUnwritten(std::map<std::string, Unwritten>::iterator found);

    std::mutex _unwrittenMutex;
    std::map<std::string, Unwritten> _unwritten;
    size_t _unwrittenBytes = 0;  // of the lines in _unwritten
};

// True when token can name a file directly inside the jobs directory:
// not empty, no '/', not "." or "..".
bool isSingleJobTokenComponent(const std::string& token);
