#include "kivo_utils/kivo_path_trust.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "kivo_utils/kivo_made_modes.h"
#include "kivo_utils/kivo_others_write.h"

namespace {

// As the kernel's own bound on links followed in one lookup.
const int kMaxLinks = 40;
// Each pass of the making makes one directory; a path has at most this many.
const int kMaxMakeSteps = 256;

struct Walk {
    kivo_trust_status status = KIVO_TRUST_OK;
    std::string text;            // the reason, or on success the path without links
    std::string missing;         // when MISSING: the first name that does not exist
    bool missingIsName = false;  // ... and it is the name itself, not a directory on the way
    // When REFUSED: a directory above the file's own that `Way::stickyOrGroupAtTheFile`
    // refuses only for its group's writes, where the file itself would pass.
    std::string groupDirectory;
};

bool trustedOwner(uid_t uid)
{
    return uid == 0 || uid == geteuid();
}

// A text that does not fit is cut short with "..." to show it: only a
// reason, never a path to be opened (kivo_judge_path refuses that instead).
void copyOut(char* out, size_t size, const std::string& text)
{
    if (!out || size == 0) {
        return;
    }
    std::string kept = text;
    if (kept.size() >= size) {
        const std::string mark = "...";
        const size_t room = size - 1;
        kept = room > mark.size() ? text.substr(0, room - mark.size()) + mark : mark.substr(0, room);
    }
    memcpy(out, kept.c_str(), kept.size() + 1);
}

// The names of `path` between its slashes, in order, prepended to `todo`.
void prependComponents(const std::string& path, std::deque<std::string>& todo)
{
    std::deque<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start) {
            parts.push_back(path.substr(start, end - start));
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    todo.insert(todo.begin(), parts.begin(), parts.end());
}

Walk refused(const char* what, const char* problem, const std::string& path)
{
    Walk w;
    w.status = KIVO_TRUST_REFUSED;
    w.text = std::string(what) + " " + problem + ": " + path;
    return w;
}

Walk unexaminable(const char* what, const std::string& path, int err)
{
    return refused(what, "cannot be examined", path + ": " + strerror(err));
}

// How far the directories on the way may be open.
enum class Way {
    stickyPasses,  // a sticky directory open to others passes on the way to a name of ours
    // ... and the file's own directory may also be one its group can write
    // but others cannot: the log's, where no name its writers make is taken
    // (logger_trust.cpp). Not one above it: a member of that group could
    // rename the next directory away and put one of theirs in its place.
    stickyOrGroupAtTheFile,
    closed,  // no directory open to others, and no link: nobody else made any name on it
};

// How open the directories above the last one may be.
Way above(Way way)
{
    return way == Way::stickyOrGroupAtTheFile ? Way::stickyPasses : way;
}

bool openEnoughOnTheWay(const struct stat& st, Way way)
{
    const bool sticky = (st.st_mode & S_ISVTX) != 0;
    switch (way) {
        case Way::closed: return !kivo_directory_writable_by_others(&st);
        case Way::stickyOrGroupAtTheFile: return sticky || (st.st_mode & S_IWOTH) == 0;
        case Way::stickyPasses: break;
    }
    return sticky || !kivo_directory_writable_by_others(&st);
}

// A directory on the way to the name, as open as `way` lets it be.
bool passesOnTheWay(const struct stat& st, const kivo_trust_names& names, const std::string& path, Way way, Walk& out)
{
    if (!S_ISDIR(st.st_mode)) {
        out = refused(names.directory, "is not a directory", path);
    } else if (!trustedOwner(st.st_uid)) {
        out = refused(names.directory, "is owned by another user", path);
    } else if (!openEnoughOnTheWay(st, way)) {
        out = refused(names.directory, "is writable by group or others", path);
    } else {
        return true;
    }
    return false;
}

// A directory above the file's own, just refused: noted when only its
// group's writes refused it, which the file's own directory may have.
void noteGroupDirectory(const struct stat& st, const std::string& path, Way way, Walk& out)
{
    if (way == Way::stickyOrGroupAtTheFile && S_ISDIR(st.st_mode) && trustedOwner(st.st_uid) &&
        openEnoughOnTheWay(st, way)) {
        out.groupDirectory = path;
    }
}

// The name itself, reached without links: of its kind and closed to others.
Walk judgeName(const std::string& path, kivo_path_kind kind, const kivo_trust_names& names)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        const int err = errno;
        return unexaminable(names.name, path, err);
    }
    if (kind == KIVO_PATH_FILE && !S_ISREG(st.st_mode)) {
        return refused(names.name, "is not a regular file", path);
    }
    if (kind == KIVO_PATH_DIRECTORY && !S_ISDIR(st.st_mode)) {
        return refused(names.name, "is not a directory", path);
    }
    if (!trustedOwner(st.st_uid)) {
        return refused(names.name, "is owned by another user", path);
    }
    if (S_ISDIR(st.st_mode) ? kivo_directory_writable_by_others(&st) : kivo_writable_by_others(&st)) {
        return refused(names.name, "is writable by group or others", path);
    }
    Walk w;
    w.text = path;
    return w;
}

// Walks `path` one name at a time from "/", judging each directory on the way
// and following the links root or this user made, then judges where it led:
// as the name itself, or as the directory (`toAName`) of a name the caller
// makes or judges itself, the one directory `way` may let its group write.
Walk walk(const char* path, kivo_path_kind kind, const kivo_trust_names& names, bool toAName = false,
          Way way = Way::stickyPasses)
{
    std::deque<std::string> todo;
    const std::string given = path ? path : "";
    if (given.empty()) {
        Walk w;
        w.status = KIVO_TRUST_MISSING;
        w.text = std::string(names.name) + " does not exist: ";
        return w;
    }
    prependComponents(given, todo);
    if (given[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) {
            const int err = errno;
            return unexaminable(names.directory, ".", err);
        }
        prependComponents(cwd, todo);
    }
    Walk out;
    struct stat st;
    if (lstat("/", &st) != 0) {
        const int err = errno;
        return unexaminable(names.directory, "/", err);
    }
    if (!passesOnTheWay(st, names, "/", above(way), out)) {
        return out;
    }
    std::string current;  // "" stands for "/"; never holds a link
    int links = 0;
    while (!todo.empty()) {
        const std::string name = todo.front();
        todo.pop_front();
        if (name == ".") {
            continue;
        }
        if (name == "..") {
            // `current` holds no link, so its parent is the one above it.
            current.erase(current.empty() ? 0 : current.rfind('/'));
            continue;
        }
        const std::string next = current + "/" + name;
        // Each refusal calls `next` what it is: the name, or a directory on the way.
        const bool isName = todo.empty() && !toAName;
        const char* const label = isName ? names.name : names.directory;
        if (lstat(next.c_str(), &st) != 0) {
            const int err = errno;
            if (err != ENOENT) {
                return unexaminable(label, next, err);
            }
            out.status = KIVO_TRUST_MISSING;
            out.text = std::string(label) + " does not exist: " + next;
            out.missing = next;
            out.missingIsName = isName;
            return out;
        }
        if (S_ISLNK(st.st_mode)) {
            if (way == Way::closed) {
                return refused(label, "is reached through a link", next);
            }
            if (!trustedOwner(st.st_uid)) {
                return refused(label, "is reached through a link of another user", next);
            }
            if (++links > kMaxLinks) {
                return refused(names.name, "is reached through too many links", given);
            }
            char target[PATH_MAX];
            const ssize_t n = readlink(next.c_str(), target, sizeof target - 1);
            if (n < 0) {
                const int err = errno;
                return unexaminable(label, next, err);
            }
            target[n] = '\0';
            if (target[0] == '/') {
                current.clear();
            }
            prependComponents(target, todo);
            continue;
        }
        if (!todo.empty() && !passesOnTheWay(st, names, next, above(way), out)) {
            noteGroupDirectory(st, next, way, out);
            return out;
        }
        current = next;
    }
    const std::string reached = current.empty() ? "/" : current;
    if (!toAName) {
        return judgeName(reached, kind, names);
    }
    if (lstat(reached.c_str(), &st) != 0) {
        const int err = errno;
        return unexaminable(names.directory, reached, err);
    }
    if (passesOnTheWay(st, names, reached, way, out)) {
        out.text = reached;
    }
    return out;
}

kivo_trust_status report(const Walk& w, char* reason, size_t size)
{
    if (w.status != KIVO_TRUST_OK) {
        copyOut(reason, size, w.text);
    }
    return w.status;
}

}  // namespace

kivo_trust_status kivo_judge_path(const char* path, kivo_path_kind kind, const kivo_trust_names* names, char* reason,
                                  char* resolved, size_t size)
{
    Walk w = walk(path, kind, *names);
    if (w.status == KIVO_TRUST_OK && resolved) {
        // Cut, it would name another file than the one judged.
        if (w.text.size() >= size) {
            const std::string problem = "path is too long (" + std::to_string(w.text.size()) +
                                        " bytes once its links are followed, at most " +
                                        std::to_string(size > 0 ? size - 1 : 0) + ": move it to a shorter path)";
            w = refused(names->name, problem.c_str(), w.text);
        } else {
            copyOut(resolved, size, w.text);
        }
    }
    return report(w, reason, size);
}

kivo_trust_status kivo_judge_closed_directory(const char* path, const kivo_trust_names* names, char* reason,
                                              size_t size)
{
    return report(walk(path, KIVO_PATH_DIRECTORY, *names, false, Way::closed), reason, size);
}

kivo_trust_status kivo_judge_file_place(const char* path, kivo_trust_way way, const kivo_trust_names* names,
                                        char* reason, size_t size)
{
    return kivo_judge_file_place_naming_group_directory(path, way, names, reason, nullptr, size);
}

kivo_trust_status kivo_judge_file_place_naming_group_directory(const char* path, kivo_trust_way way,
                                                               const kivo_trust_names* names, char* reason,
                                                               char* groupDirectory, size_t size)
{
    if (groupDirectory && size > 0) {
        groupDirectory[0] = '\0';
    }
    const std::string given = path ? path : "";
    const size_t slash = given.rfind('/');
    const std::string base = slash == std::string::npos ? given : given.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") {
        return report(refused(names->name, "is not a regular file", given), reason, size);
    }
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : given.substr(0, slash);
    const Walk w = walk(dir.c_str(), KIVO_PATH_DIRECTORY, *names, true,
                        way == KIVO_WAY_STICKY_OR_GROUP_AT_THE_FILE ? Way::stickyOrGroupAtTheFile : Way::stickyPasses);
    // Cut, it would name another directory.
    if (groupDirectory && w.groupDirectory.size() < size) {
        copyOut(groupDirectory, size, w.groupDirectory);
    }
    return report(w, reason, size);
}

kivo_trust_status kivo_make_trusted_directory(const char* path, const kivo_trust_names* names, char* reason,
                                              size_t size)
{
    for (int step = 0; step < kMaxMakeSteps; ++step) {
        const Walk w = walk(path, KIVO_PATH_DIRECTORY, *names);
        if (w.status != KIVO_TRUST_MISSING) {
            return report(w, reason, size);
        }
        // One made by someone else meanwhile is judged at the next pass, as
        // the one made here is: nothing found or made is taken unjudged.
        if (mkdir(w.missing.c_str(), kivo::kMadeDirectoryMode) != 0 && errno != EEXIST) {
            const int err = errno;
            const char* const label = w.missingIsName ? names->name : names->directory;
            return report(refused(label, "cannot be made", w.missing + ": " + strerror(err)), reason, size);
        }
    }
    return report(refused(names->name, "cannot be made", std::string(path) + ": too many steps"), reason, size);
}
