#include "backend/common/src/log_file_backup.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <memory>
#include <vector>

#include "kivo_utils/kivo_file.h"

namespace vantrel_ifc {

namespace {

struct ModTime {
    long long sec = 0;
    long nsec = 0;
    bool laterThan(const ModTime& o) const { return sec != o.sec ? sec > o.sec : nsec > o.nsec; }
};

ModTime getFileModTime(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return ModTime();
    return ModTime{static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

// The decimal number at the start of text, with an optional sign; 0 without digits.
int leadingNumber(const char* text)
{
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        value = value * 10 + (*text - '0');
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// A path cut at its last separator ('/' or '\\').
struct PathParts {
    std::string head;  // up to and with the separator; empty for a bare name
    std::string name;  // after it
};

PathParts splitAtLastSeparator(const std::string& path)
{
    const std::string::size_type cut = path.find_last_of("/\\");
    if (cut == std::string::npos)
        return PathParts{std::string(), path};
    return PathParts{path.substr(0, cut + 1), path.substr(cut + 1)};
}

// Beside `path`, hidden, and named so that no search for backups takes it:
// "<dir>/.<name>.copying".
std::string copyingName(const std::string& path)
{
    const PathParts parts = splitAtLastSeparator(path);
    return parts.head + "." + parts.name + ".copying";
}

bool copyBytes(std::FILE* in, std::FILE* out, long long size)
{
    std::vector<char> buf(1 << 16);
    while (size > 0) {
        const size_t want = size < static_cast<long long>(buf.size()) ? static_cast<size_t>(size) : buf.size();
        const size_t got = std::fread(buf.data(), 1, want, in);
        if (got != want || std::fwrite(buf.data(), 1, got, out) != got)
            return false;
        size -= static_cast<long long>(got);
    }
    return true;
}

}  // namespace

int getCurrentBackupIndex(const std::string& logFileName)
{
    const PathParts parts = splitAtLastSeparator(logFileName);
    // The directory without its separator: "/" at the root, "." for a bare name.
    std::string dir = parts.head.empty() ? "." : parts.head.substr(0, parts.head.size() - 1);
    if (dir.empty())
        dir = "/";
    const std::string prefix = parts.name + ".";

    std::unique_ptr<DIR, DirCloser> d(opendir(dir.c_str()));
    if (!d)
        return 0;
    int index = 0;
    ModTime latest;
    while (struct dirent* entry = readdir(d.get())) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        ModTime t = getFileModTime(dir + "/" + name);
        if (t.laterThan(latest)) {
            latest = t;
            index = leadingNumber(name.c_str() + prefix.size());
        }
    }
    return index;
}

std::string nextBackupName(const std::string& logFileName, int currentIndex, int maxBackupIndex)
{
    const int ring = maxBackupIndex < 1 ? 1 : maxBackupIndex;
    int slot = currentIndex % ring;
    if (slot < 0)
        slot += ring;
    return logFileName + "." + std::to_string(slot + 1);
}

bool copyToIndex(const std::string& from, const std::string& to, long long size)
{
    kivo::File in(std::fopen(from.c_str(), "rb"));
    if (!in)
        return false;
    // The copy takes the slot's name only once it is whole: a copy that does
    // not fit (a full disk) leaves no backup cut short, and the slot's
    // earlier backup stays as it was.
    const std::string copying = copyingName(to);
    kivo::File out(std::fopen(copying.c_str(), "wb"));
    if (!out)
        return false;
    const bool whole = copyBytes(in.get(), out.get(), size) && kivo::close_file(out) == 0 &&
                       std::rename(copying.c_str(), to.c_str()) == 0;
    if (!whole) {
        out.reset();
        std::remove(copying.c_str());
    }
    return whole;
}

}  // namespace vantrel_ifc
