/*
 * Makes a directory run out of room on demand and gives the room back, either by stuffing a small
 * tmpfs mounted over it or by lowering RLIMIT_FSIZE in the attached hosts. The mount namespace is
 * the calling thread's, so the disk has to exist before the host is forked from that thread. The
 * fixture keeps this order, and on the way out makes room before it closes the host's input and
 * waits.
 */
#include "tests/support/full_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace vantrel_test {

namespace {

// Mounts made from here on stay in this test program: a mount namespace of
// its own, its mounts private. The host, started from this thread, shares it.
bool ownMountNamespace()
{
    // Tried once per program; later disks reuse the outcome. The private remount keeps new mounts
    // from propagating to the namespace the program came from.
    static const bool own =
        unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return own;
}

}  // namespace

::testing::internal::ParamGenerator<Fill> bothFills()
{
    return ::testing::Values(Fill::Tmpfs, Fill::FileSizeLimit);
}

std::string fillName(const ::testing::TestParamInfo<Fill>& info)
{
    return info.param == Fill::Tmpfs ? "Tmpfs" : "FileSizeLimit";
}

FullDisk::FullDisk(Fill kind, const std::string& dir) : _kind(kind), _dir(dir)
{
    fs::create_directories(_dir);
    if (_kind == Fill::Tmpfs) {
        // Without a namespace of its own the mount is not even tried, as it would land in the
        // shared one.
        _mounted = ownMountNamespace() && mount("vantrel-test", _dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                                                "size=256k,nr_inodes=64,mode=0755") == 0;
    }
}

FullDisk::~FullDisk()
{
    // A lazy detach works even while a process has files open there.
    if (_mounted)
        umount2(_dir.c_str(), MNT_DETACH);
}

std::string FullDisk::failure() const
{
    return std::strerror(_kind == Fill::Tmpfs ? ENOSPC : EFBIG);
}

void FullDisk::fill(const std::string& growing)
{
    if (_kind == Fill::FileSizeLimit) {
        struct stat st;
        // The limit counts from the start of a file: one of 1000 bytes gets 1016, so a 40-byte
        // append writes 16 and the next write fails. With no file to measure, no file can grow.
        setLimit(!growing.empty() && stat(growing.c_str(), &st) == 0 ? static_cast<rlim_t>(st.st_size) + 16 : 0);
        return;
    }
    const int fd = open((_dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    // Saved before the single-byte writes below overwrite it.
    const int error = errno;
    // The last pages may take single bytes yet.
    while (write(fd, "f", 1) > 0) {
    }
    close(fd);
    EXPECT_EQ(error, ENOSPC);
}

void FullDisk::useUpFiles()
{
    ASSERT_EQ(_kind, Fill::Tmpfs);
    for (int i = 0;; ++i) {
        const int fd = open((_dir + "/inode" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            EXPECT_EQ(errno, ENOSPC);
            return;
        }
        close(fd);
        _files = i + 1;
    }
}

void FullDisk::limitFiles(rlim_t bytes)
{
    ASSERT_EQ(_kind, Fill::FileSizeLimit);
    setLimit(bytes);
}

void FullDisk::makeRoom()
{
    if (_kind == Fill::FileSizeLimit) {
        setLimit(RLIM_INFINITY);
        return;
    }
    fs::remove(_dir + "/filler");
    for (int i = 0; i < _files; ++i)
        fs::remove(_dir + "/inode" + std::to_string(i));
}

void FullDisk::setLimit(rlim_t bytes)
{
    // Only the soft limit drops; a hard limit once lowered could not be raised again without
    // privilege.
    struct rlimit limit = {bytes, RLIM_INFINITY};
    for (pid_t host : _hosts)
        ASSERT_EQ(prlimit(host, RLIMIT_FSIZE, &limit, nullptr), 0) << std::strerror(errno);
}

void FullDiskHostTest::SetUp()
{
    root.writeConfig({testPluginDir()});
    disk = std::make_unique<FullDisk>(GetParam(), root.workDir());
    if (!disk->ready())
        GTEST_SKIP() << "no tmpfs can be mounted here; the file-size limit covers the same";
    configure();
    host = std::make_unique<HostProcess>(root);
    disk->attach(host->pid());
    // The host is up (and has set up its signals) before any limit applies.
    ASSERT_EQ(parseJson(host->request("core GetApplicationVersion 1 {}"))["result"]["major"].asInt(), 1);
}

void FullDiskHostTest::TearDown()
{
    // A skipped test gets here without a host.
    if (!host)
        return;
    disk->makeRoom();
    host->closeInput();
    const ExitStatus status = host->wait();
    EXPECT_TRUE(status.exited) << "ended by signal " << status.signal;
    EXPECT_EQ(status.code, 0);
}

}  // namespace vantrel_test
