#include "backend/common/src/report_manager.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include <boost/filesystem.hpp>

#include "backend/common/src/ifc_exceptions.h"
#include "backend/common/src/whole_append.h"
#include "kivo_utils/kivo_made_modes.h"
#include "kivo_utils/kivo_path_trust.h"

namespace fs = boost::filesystem;

namespace {

std::mutex g_instanceMutex;
MReportManager* g_instancePtr = nullptr;  // made once, kept for the process's life

}  // namespace

bool isSingleJobTokenComponent(const std::string& token)
{
    return !token.empty() && token != "." && token != ".." &&
           token.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

MReportManager::MReportManager(std::string basePath) : _basePath(std::move(basePath)) {}

void MReportManager::initialize(std::string basePath)
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_instancePtr)
        return;
    fs::path jobs = fs::path(basePath) / "jobs";
    // Every report is made in it: made only where no other user can reach in,
    // and refused when another user made it (or a link to it) first.
    static const kivo_trust_names names = {"report directory", "directory above the report directory"};
    char reason[KIVO_TRUST_TEXT_MAX];
    if (kivo_make_trusted_directory(jobs.c_str(), &names, reason, sizeof reason) != KIVO_TRUST_OK)
        throw std::runtime_error(reason);
    g_instancePtr = new MReportManager(jobs.string());
}

void MReportManager::requireInitialized()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instancePtr)
        throw MCoreReportMngrException("Report manager not initialized.");
}

MReportManager& MReportManager::getInstance()
{
    requireInitialized();
    return *g_instancePtr;  // set once, before the lock above was taken, and kept
}

std::string MReportManager::getCurrentTimeMilliStr()
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    return timeMilliStr(static_cast<long long>(now.tv_sec) * 1000 + now.tv_usec / 1000);
}

std::string MReportManager::timeMilliStr(long long milliseconds)
{
    return std::to_string(milliseconds / 1000) + "." + std::to_string(milliseconds % 1000);
}

std::string MReportManager::generateReportID(const std::string& moduleName, const std::string& methodName,
                                             unsigned long tid, const std::string& timeStr)
{
    return moduleName + "." + methodName + "." + std::to_string(tid) + "." + timeStr;
}

namespace {

// A new file at path, or -1 with errno; never opens one already there. Made
// with the host's file mode, so that from its first moment, whatever the umask,
// no other user can write a line into a running job's report.
int createReportFile(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, kivo::kMadeFileMode);
}

}  // namespace

std::unique_ptr<MAsyncReporter> MReportManager::getNewAsyncReportObj(const std::string& moduleName,
                                                                     const std::string& methodName, unsigned long tid,
                                                                     const std::string& timeStr)
{
    return getNewAsyncReportObj(generateReportID(moduleName, methodName, tid, timeStr));
}

std::unique_ptr<MAsyncReporter> MReportManager::getNewAsyncReportObj(const std::string& token)
{
    const std::string path = _basePath + "/" + token;
    if (!isSingleJobTokenComponent(token))
        throw MCoreReportMngrException("Failed to open file %s. %s", path.c_str(), "Invalid job token.");
    int fd = createReportFile(path);
    if (fd < 0 && errno == EEXIST) {
        // A previous report of the same token is replaced (file-system errors pass unchanged).
        fs::remove_all(path);
        fd = createReportFile(path);
    }
    if (fd < 0)
        throw MCoreReportMngrException("Failed to open file %s. %s", path.c_str(), std::strerror(errno));
    try {
        return std::unique_ptr<MAsyncReporter>(new MAsyncReporter(fd));
    } catch (const std::exception& e) {
        ::close(fd);
        throw MCoreReportMngrException("Failed to open file %s. %s", path.c_str(), e.what());
    }
}

void MReportManager::getLastLines(std::vector<std::string>& stringVec, const std::string& fname, int startIdx)
{
    if (startIdx < -1 || startIdx == 0)
        throw MCoreReportMngrException("invalid message startIdx.");
    if (!isSingleJobTokenComponent(fname))
        throw MCoreReportMngrException("Job does not exist.");
    settleUnwritten(fname);
    const std::string path = _basePath + "/" + fname;
    boost::system::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (st.type() == fs::file_not_found)
        throw MCoreReportMngrException("Job does not exist.");
    std::ifstream in;
    if (!ec && st.type() != fs::directory_file)
        in.open(path);
    if (!in.is_open())
        throw MCoreReportMngrException("Failed to open job stream.");

    std::vector<std::string> lines;
    if (startIdx == -1)
        lines.push_back(stringVec.empty() ? std::string() : stringVec.front());
    std::string line;
    // A line still being written (no line feed yet) is left for a later read.
    for (int number = 1; std::getline(in, line) && !in.eof(); ++number) {
        if (startIdx == -1)
            lines.front().swap(line);
        else if (number >= startIdx)
            lines.push_back(line);
    }
    if (in.bad())
        throw MCoreReportMngrException("Failed to open job stream.");
    stringVec.swap(lines);
}

void MReportManager::deleteReportFile(std::string fname)
{
    if (!isSingleJobTokenComponent(fname))
        return;
    fs::remove_all(_basePath + "/" + fname);
}

namespace {

std::string finalLineFailure(const std::string& reason)
{
    return "The job ended but its final report line cannot be written: " + reason + ".";
}

std::string finalLineFailure(int writeError)
{
    return finalLineFailure(std::string(std::strerror(writeError)));
}

std::string finalLineDropped(int status, int writeError)
{
    return "The job ended with status " + MAsyncReporter::jobStatusToString(status) +
           " but its final report line cannot be written (" + std::strerror(writeError) +
           ") nor kept: unwritten final lines are kept up to " + std::to_string(MReportManager::kMaxUnwrittenBytes) +
           " bytes.";
}

}  // namespace

void MReportManager::setUnwritten(const std::string& token, Unwritten end)
{
    const auto found = _unwritten.find(token);
    if (found != _unwritten.end())
        eraseUnwritten(found);
    _unwrittenBytes += end.line.size();
    _unwritten[token] = std::move(end);
}

void MReportManager::eraseUnwritten(std::map<std::string, Unwritten>::iterator found)
{
    _unwrittenBytes -= found->second.line.size();
    _unwritten.erase(found);
}

void MReportManager::keepUnwrittenFinal(const std::string& token, std::string line, int status, int writeError)
{
    if (line.empty())
        return;
    std::lock_guard<std::mutex> lock(_unwrittenMutex);
    const auto found = _unwritten.find(token);
    const size_t replaced = found == _unwritten.end() ? 0 : found->second.line.size();
    if (_unwrittenBytes - replaced + line.size() <= kMaxUnwrittenBytes) {
        setUnwritten(token, Unwritten{std::move(line), std::string(), status, writeError});
        return;
    }
    // Only the status and the error are kept; the report, which would never
    // end, goes under the lock, so that no poll reads it as still running.
    deleteReportFile(token);
    setUnwritten(token, Unwritten{std::string(), std::string(), status, writeError});
}

void MReportManager::recordRefusal(const std::string& token, const std::string& reason)
{
    deleteReportFile(token);
    std::lock_guard<std::mutex> lock(_unwrittenMutex);
    setUnwritten(token, Unwritten{std::string(), reason, 0, 0});
}

void MReportManager::settleUnwritten(const std::string& fname)
{
    std::lock_guard<std::mutex> lock(_unwrittenMutex);
    const auto found = _unwritten.find(fname);
    if (found == _unwritten.end())
        return;
    Unwritten& end = found->second;
    if (end.line.empty()) {
        // Told once, as a report read with its final line is removed.
        const std::string reason =
            end.refusal.empty() ? finalLineDropped(end.status, end.writeError) : std::move(end.refusal);
        eraseUnwritten(found);
        throw MCoreReportMngrException(reason);
    }
    // The job has gone: nothing else writes its report now.
    const std::string path = _basePath + "/" + fname;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        eraseUnwritten(found);  // the report is gone, replaced or removed
        return;
    }
    if (fd < 0 && errno == ELOOP)
        throw MCoreReportMngrException(
            finalLineFailure(path + " is a symbolic link, which a report is never written through"));
    const int error = fd < 0 ? errno : vantrel_ifc::appendWhole(fd, end.line);
    if (fd >= 0)
        ::close(fd);
    if (error != 0)
        throw MCoreReportMngrException(finalLineFailure(error));
    eraseUnwritten(found);
}
