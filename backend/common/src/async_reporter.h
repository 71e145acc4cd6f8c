// Writer of one job's report file: one numbered JSON line per post.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

enum MJobStatus : int {
    JOB_STATUS_RUNNING = 0,
    JOB_STATUS_COMPLETE = 1,
    JOB_STATUS_TERMINATED = 2,
    JOB_STATUS_KILLED = 3,
};

class MAsyncReporter {
public:
    // Takes the report file's descriptor, open for appending, and closes it
    // when destroyed (-1: nothing is written); lines start at 1, status Running.
    explicit MAsyncReporter(int outFileStream);
    ~MAsyncReporter();
    MAsyncReporter(const MAsyncReporter&) = delete;
    MAsyncReporter& operator=(const MAsyncReporter&) = delete;

    // Appends one line. extendedJsonObjStr must be JSON text (the system passes "null");
    // a non-empty finalResult is JSON text stored under "result" (resultOrErr true)
    // or "error". False, with nothing written, when a text does not parse or the
    // write fails; a later line is tried again. Safe to call from several
    // threads and from the job thread's cancellation handler: lines never tear
    // and carry distinct numbers.
    bool post(int progress, const std::string& extendedStr, const std::string& extendedJsonObjStr,
              const std::string& finalResult, bool resultOrErr);

    // The job's final line: sets the status and appends the line as one step.
    // Once a final line is written the report is closed: every later post and
    // final line is refused (false), so nothing follows a job's last line.
    // A final line whose write fails closes the report too and sets its
    // status (false): the line is kept, for takeUnwrittenFinal().
    bool postFinal(int status, int progress, const std::string& extendedStr, const std::string& extendedJsonObjStr,
                   const std::string& finalResult, bool resultOrErr);

    // The final line that could not be written, with its line feed, and the
    // errno of its write; empty when there is none. Hands it over once.
    std::string takeUnwrittenFinal(int& writeError);
    // The errno of the last write when it failed, else 0.
    int lastWriteError();

    // 0..3 are stored (true); anything else is refused (false).
    bool setJobStatus(int status);
    int getJobStatus() const;
    // "Running", "Complete", "Terminated", "Killed"; "Unknown" for any other value.
    static std::string jobStatusToString(int jobStatus);

private:
    // Kept out of line so that post() itself has nothing to clean up.
    // finalStatus: the status a final line sets, -1 for a progress line.
    __attribute__((noinline)) bool postLine(int finalStatus, int progress, const std::string& extendedStr,
                                            const std::string& extendedJsonObjStr, const std::string& finalResult,
                                            bool resultOrErr) noexcept;
    // The line with its line feed. A line of plain texts without a result is
    // written directly, byte for byte as the JSON writer would (false when
    // the post is not of that kind); jsonLine is empty for texts that are no JSON.
    bool plainLine(std::string& text, int status, int progress, const std::string& extendedStr,
                   const std::string& extendedJsonObjStr, const std::string& finalResult) const;
    std::string jsonLine(int status, int progress, const std::string& extendedStr,
                         const std::string& extendedJsonObjStr, const std::string& finalResult, bool resultOrErr) const;

    // Each line is appended whole or not at all.
    int _outFileStream;
    int _writeError = 0;          // guarded by _postMutex
    std::string _unwrittenFinal;  // guarded by _postMutex
    std::uint32_t _msgIdx = 1;
    std::atomic<int> _jobStatus{JOB_STATUS_RUNNING};
    std::mutex _postMutex;
    bool _closed = false;  // a final line is written; guarded by _postMutex
};
