#include "backend/common/src/async_reporter.h"

#include <cstdio>
#include <ctime>

#include <json/value.h>

#include "backend/common/src/json_convert.h"
#include "backend/common/src/signal_guard.h"

namespace {

std::string utcTimestamp()
{
    time_t now = std::time(nullptr);
    struct tm utc;
    if (!gmtime_r(&now, &utc))
        return std::string();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return buf;
}

}  // namespace

MAsyncReporter::MAsyncReporter(std::unique_ptr<std::ofstream> outFileStream)
    : _outFileStream(std::move(outFileStream))
{
}

MAsyncReporter::~MAsyncReporter() = default;

// The signal mask is changed here, in a frame with nothing to clean up: a job
// cancellation handler that ends the thread right after the mask is restored
// unwinds through it without trouble.
bool MAsyncReporter::post(int progress, const std::string& extendedStr,
                          const std::string& extendedJsonObjStr, const std::string& finalResult,
                          bool resultOrErr)
{
    vantrel_ifc::SavedSignalState savedMask;
    vantrel_ifc::blockAsyncSignals(&savedMask);
    const bool written = postLine(-1, progress, extendedStr, extendedJsonObjStr, finalResult, resultOrErr);
    vantrel_ifc::restoreSignalMask(&savedMask);
    return written;
}

bool MAsyncReporter::postFinal(int status, int progress, const std::string& extendedStr,
                               const std::string& extendedJsonObjStr, const std::string& finalResult,
                               bool resultOrErr)
{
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
        std::lock_guard<std::mutex> lock(_postMutex);
        if (_closed)
            return false;
        if (finalStatus >= 0)
            _jobStatus.store(finalStatus);
        Json::Value line(Json::objectValue);
        line["timestamp"] = utcTimestamp();
        line["msgIdx"] = Json::UInt(_msgIdx);
        line["status"] = jobStatusToString(_jobStatus.load());
        line["progress"] = progress;
        line["extendedStr"] = extendedStr;
        Json::Value parsed;
        if (!vjson::parse(extendedJsonObjStr, parsed))
            return false;
        line["extendedObj"] = parsed;
        if (!finalResult.empty()) {
            if (!vjson::parse(finalResult, parsed))
                return false;
            line[resultOrErr ? "result" : "error"] = parsed;
        }
        if (!_outFileStream || !_outFileStream->good())
            return false;
        // One write per line, so a line reaches the file whole.
        std::string text = vjson::toCompact(line);
        text += '\n';
        _outFileStream->write(text.data(), static_cast<std::streamsize>(text.size()));
        _outFileStream->flush();
        if (!_outFileStream->good())
            return false;
        if (finalStatus >= 0)
            _closed = true;
        ++_msgIdx;
        return true;
    } catch (...) {
        return false;
    }
}

bool MAsyncReporter::setJobStatus(int status)
{
    if (status < JOB_STATUS_RUNNING || status > JOB_STATUS_KILLED)
        return false;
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
    case JOB_STATUS_RUNNING:
        return "Running";
    case JOB_STATUS_COMPLETE:
        return "Complete";
    case JOB_STATUS_TERMINATED:
        return "Terminated";
    case JOB_STATUS_KILLED:
        return "Killed";
    default:
        return "Unknown";
    }
}
