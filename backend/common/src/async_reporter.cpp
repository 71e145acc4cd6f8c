/*
 * Builds numbered JSON lines about one job and appends them to its report file. Both posting
 * methods block signals, then hand over to postLine, which under _postMutex picks the status,
 * makes the text, appends it and updates the shared state. plainLine assembles simple lines by
 * hand; what it refuses goes through jsonLine and the JSON library. A final line that was made
 * closes the report, and if its write failed the text waits in _unwrittenFinal to be collected.
 */
#include "backend/common/src/async_reporter.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include <json/value.h>

#include "backend/common/src/json_convert.h"
#include "backend/common/src/signal_guard.h"
#include "backend/common/src/whole_append.h"

namespace {

std::string utcTimestamp()
{
    time_t now = std::time(nullptr);
    struct tm utc;
    // A time whose year does not fit struct tm yields an empty timestamp; the line is still
    // written.
    if (!gmtime_r(&now, &utc))
        return std::string();
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0, so tm_year 124 with tm_mon 0 prints as 2024-01.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    return buf;
}

}  // namespace

MAsyncReporter::MAsyncReporter(int outFileStream) : _outFileStream(outFileStream) {}

MAsyncReporter::~MAsyncReporter()
{
    if (_outFileStream >= 0)
        ::close(_outFileStream);
}

// The signal mask is changed here, in a frame with nothing to clean up: a job
// cancellation handler that ends the thread right after the mask is restored
// unwinds through it without trouble.
bool MAsyncReporter::post(int progress, const std::string& extendedStr, const std::string& extendedJsonObjStr,
                          const std::string& finalResult, bool resultOrErr)
{
    vantrel_ifc::SavedSignalState savedMask;
    // Comes before postLine locks _postMutex, and the mask is restored after the lock is released,
    // so it covers the whole time the lock is held.
    vantrel_ifc::blockAsyncSignals(&savedMask);
    const bool written = postLine(-1, progress, extendedStr, extendedJsonObjStr, finalResult, resultOrErr);
    vantrel_ifc::restoreSignalMask(&savedMask);
    return written;
}

bool MAsyncReporter::postFinal(int status, int progress, const std::string& extendedStr,
                               const std::string& extendedJsonObjStr, const std::string& finalResult, bool resultOrErr)
{
    // Also keeps negative values from postLine, which would take them for a progress line.
    if (status < JOB_STATUS_RUNNING || status > JOB_STATUS_KILLED)
        return false;
    vantrel_ifc::SavedSignalState savedMask;
    vantrel_ifc::blockAsyncSignals(&savedMask);
    const bool written = postLine(status, progress, extendedStr, extendedJsonObjStr, finalResult, resultOrErr);
    vantrel_ifc::restoreSignalMask(&savedMask);
    return written;
}

bool MAsyncReporter::postLine(int finalStatus, int progress, const std::string& extendedStr,
                              const std::string& extendedJsonObjStr, const std::string& finalResult,
                              bool resultOrErr) noexcept
{
    try {
        // Locked inside the try: lock() may throw, and an exception leaving this noexcept function
        // would end the process.
        std::lock_guard<std::mutex> lock(_postMutex);
        if (_closed || _outFileStream < 0)
            return false;
        // The line shows the status it sets; the status changes only once
        // the line is made.
        const int status = finalStatus >= 0 ? finalStatus : _jobStatus.load();
        std::string text;
        // A refusal may leave the start of a line in text; the assignment from jsonLine replaces
        // it.
        if (!plainLine(text, status, progress, extendedStr, extendedJsonObjStr, finalResult))
            text = jsonLine(status, progress, extendedStr, extendedJsonObjStr, finalResult, resultOrErr);
        // Some text was no JSON. Status, number and _closed are untouched, so even a final line
        // can be posted again with corrected text.
        if (text.empty())
            return false;
        _writeError = vantrel_ifc::appendWhole(_outFileStream, text);
        if (_writeError != 0 && finalStatus < 0)
            return false;
        if (finalStatus >= 0) {
            // The job has ended even when its line did not reach the file.
            _jobStatus.store(finalStatus);
            _closed = true;
            if (_writeError != 0) {
                // swap allocates nothing, so keeping the line cannot fail once the report is
                // closed.
                _unwrittenFinal.swap(text);
                return false;
            }
        }
        ++_msgIdx;
        return true;
    } catch (...) {
        return false;
    }
}

std::string MAsyncReporter::takeUnwrittenFinal(int& writeError)
{
    std::lock_guard<std::mutex> lock(_postMutex);
    // _writeError may stem from a failed progress line, so it is passed on only together with a
    // kept final line.
    writeError = _unwrittenFinal.empty() ? 0 : _writeError;
    std::string line;
    line.swap(_unwrittenFinal);
    return line;
}

int MAsyncReporter::lastWriteError()
{
    std::lock_guard<std::mutex> lock(_postMutex);
    return _writeError;
}

bool MAsyncReporter::plainLine(std::string& text, int status, int progress, const std::string& extendedStr,
                               const std::string& extendedJsonObjStr, const std::string& finalResult) const
{
    if (extendedJsonObjStr != "null" || !finalResult.empty())
        return false;
    // Members stand in sorted order, as the JSON library writes an object. Progress 40 with the
    // text copying gives
    // {"extendedObj":null,"extendedStr":"copying","msgIdx":1,"progress":40,"status":"Running", and
    // then the timestamp.
    text = "{\"extendedObj\":null,\"extendedStr\":";
    if (!vjson::appendPlainString(text, extendedStr))
        return false;
    text += ",\"msgIdx\":";
    text += std::to_string(_msgIdx);
    text += ",\"progress\":";
    text += std::to_string(progress);
    text += ",\"status\":\"";
    text += jobStatusToString(status);
    text += "\",\"timestamp\":\"";
    text += utcTimestamp();
    text += "\"}\n";
    return true;
}

std::string MAsyncReporter::jsonLine(int status, int progress, const std::string& extendedStr,
                                     const std::string& extendedJsonObjStr, const std::string& finalResult,
                                     bool resultOrErr) const
{
    Json::Value line(Json::objectValue);
    line["timestamp"] = utcTimestamp();
    line["msgIdx"] = Json::UInt(_msgIdx);
    line["status"] = jobStatusToString(status);
    line["progress"] = progress;
    line["extendedStr"] = extendedStr;
    Json::Value parsed;
    if (!vjson::parse(extendedJsonObjStr, parsed))
        return std::string();
    line["extendedObj"] = parsed;
    if (!finalResult.empty()) {
        // The first value was copied into line above, so parsed can be filled again here.
        if (!vjson::parse(finalResult, parsed))
            return std::string();
        line[resultOrErr ? "result" : "error"] = parsed;
    }
    std::string text = vjson::toCompact(line);
    text += '\n';
    return text;
}

bool MAsyncReporter::setJobStatus(int status)
{
    if (status < JOB_STATUS_RUNNING || status > JOB_STATUS_KILLED)
        return false;
    // Writes no line itself; the next progress line shows the new status. Being atomic, it can be
    // read by getJobStatus without the mutex.
    _jobStatus.store(status);
    return true;
}

int MAsyncReporter::getJobStatus() const
{
    return _jobStatus.load();
}

std::string MAsyncReporter::jobStatusToString(int jobStatus)
{
    switch (jobStatus) {
        case JOB_STATUS_RUNNING: return "Running";
        case JOB_STATUS_COMPLETE: return "Complete";
        case JOB_STATUS_TERMINATED: return "Terminated";
        case JOB_STATUS_KILLED: return "Killed";
        default: return "Unknown";
    }
}
