#include "backend/common/src/log_file_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "backend/common/src/ifc_exceptions.h"
#include "backend/common/src/log_file_backup.h"
#include "backend/common/src/logger_trust.h"
#include "kivo_utils/kivo_own_file.h"

namespace vantrel_ifc {

namespace {

const char* const kMadeAnew = "remove it; the next start makes the log anew";

// The one text of every way the log cannot be had: the name, what is wrong
// with it and what to do.
std::string notOpenedText(const std::string& fileName, const std::string& whatIsWrong, const std::string& whatToDo)
{
    return "Failed to create and open logger file " + fileName + ". " + whatIsWrong + ": " + whatToDo + ".";
}

[[noreturn]] void notOpened(const std::string& fileName, const std::string& whatIsWrong, const std::string& whatToDo)
{
    throw MCoreLoggerException(notOpenedText(fileName, whatIsWrong, whatToDo));
}

// The directory the log goes into, as the open takes it.
std::string directoryOf(const std::string& fileName)
{
    const std::string::size_type slash = fileName.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : fileName.substr(0, slash);
}

void requirePlace(const std::string& fileName)
{
    std::string groupDirectory;
    try {
        requireTrustedLogPlace(fileName, groupDirectory);
    } catch (const MCoreLoggerRefusedException& e) {
        const std::string refusal = "The host's trust rule refuses it (" + std::string(e.what()) + ")";
        // Closing a log daemon's directory (/var/log as root:adm 0775) to its
        // group would stop the daemon; the log may be directly in it instead.
        if (!groupDirectory.empty())
            throw MCoreLoggerRefusedException(notOpenedText(
                fileName, refusal + ", as a group may write the directory the log is directly in but none above it",
                "set filename in the logger properties to a log directly in " + groupDirectory +
                    ", or in a directory that only root or this user can change; or, when no log daemon's group "
                    "writes " +
                    groupDirectory + ", chmod g-w " + groupDirectory));
        throw MCoreLoggerRefusedException(notOpenedText(
            fileName, refusal,
            "mend the path named, as docs/host.md says for that refusal, or set filename in the logger properties "
            "to a log in a directory that only root or this user can change"));
    } catch (const MCoreLoggerException&) {
        const std::string dir = directoryOf(fileName);
        notOpened(fileName, "Its directory " + dir + " does not exist",
                  "make it (mkdir -p " + dir +
                      "), or set filename in the logger properties to a log in a directory "
                      "that exists");
    }
}

const char* kindOf(mode_t mode)
{
    switch (mode & S_IFMT) {
        case S_IFIFO: return "a FIFO";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        case S_IFSOCK: return "a socket";
        case S_IFDIR: return "a directory";
        default: return nullptr;
    }
}

// Why openRegularFile found no log it could open; `found` is what it
// examined there, if anything.
[[noreturn]] void notOpenedFor(const std::string& fileName, int err, const struct stat& found)
{
    if (err == ELOOP)
        notOpened(fileName, "It is a symbolic link, which the log is never opened through",
                  "remove it (the next start makes the log anew), or set filename in the logger properties to the "
                  "path it leads to");
    if (err == EISDIR)
        notOpened(fileName, "It is a directory", "set filename in the logger properties to the name of a file");
    const char* kind = err == EINVAL ? kindOf(found.st_mode) : nullptr;
    if (kind)
        notOpened(fileName, std::string("It is ") + kind + ", not a regular file", kMadeAnew);
    notOpened(fileName, std::string("It cannot be opened for appending (") + std::strerror(err) + ")",
              "mend what the system names (the file system read-only or full, say), or set filename in the logger "
              "properties to another log");
}

// What is wrong with the regular file opened as the log, if anything: only
// this user's own file with one name, that no one else can write, is taken.
void requireOwnPrivateFile(int fd, const std::string& fileName, const struct stat& st)
{
    const uid_t self = ::geteuid();
    std::string wrong;
    std::string toDo = kMadeAnew;
    switch (kivo_judge_own_file(&st, S_IWGRP | S_IWOTH)) {
        case KIVO_OWN_FILE_OK: return;
        case KIVO_OWN_FILE_NOT_REGULAR: wrong = "It is not a regular file"; break;
        case KIVO_OWN_FILE_OTHER_OWNER:
            wrong = "It is owned by another user (uid " + std::to_string(st.st_uid) +
                    "), and the log is written only to a file of this host's own user (uid " + std::to_string(self) +
                    ")";
            break;
        case KIVO_OWN_FILE_SECOND_NAME:
            wrong = "It has " + std::to_string(st.st_nlink) +
                    " names (hard links), and the log is never written to a file that is known by another name too";
            break;
        case KIVO_OWN_FILE_OPEN_TO_OTHERS:
            wrong = "It is writable by group or others, who could add lines to it or cut it";
            toDo = "chmod go-w " + fileName;
            break;
    }
    ::close(fd);
    notOpened(fileName, wrong, toDo);
}

}  // namespace

int openLogFile(const std::string& fileName, struct stat* opened)
{
    requirePlace(fileName);
    std::memset(opened, 0, sizeof *opened);
    // What stands at the name is looked at before the open: anything but a
    // regular file (a FIFO another user made, say) is not opened even once.
    struct stat there;
    if (::lstat(fileName.c_str(), &there) == 0 && !S_ISREG(there.st_mode)) {
        *opened = there;
        notOpenedFor(fileName, S_ISLNK(there.st_mode) ? ELOOP : S_ISDIR(there.st_mode) ? EISDIR : EINVAL, there);
    }
    // A regular file, never opened through a link planted at its name, and
    // close-on-exec: no child (tar) holds the log open.
    const int fd = openRegularFile(fileName, O_RDWR | O_CREAT | O_APPEND, kLogFileMode, opened);
    if (fd < 0)
        notOpenedFor(fileName, errno, *opened);
    requireOwnPrivateFile(fd, fileName, *opened);
    return fd;
}

}  // namespace vantrel_ifc
