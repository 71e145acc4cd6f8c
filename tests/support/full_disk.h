// A directory that a test can fill up and give room again, for a host that
// writes there: a small tmpfs mounted over it in a mount namespace of the
// test program's own where the test may mount; everywhere a file-size limit
// on the host (RLIMIT_FSIZE: writes past it fail with EFBIG) stands in.
//
//   vantrel_test::FullDisk disk(vantrel_test::Fill::Tmpfs, root.workDir());  // before the host starts
//   if (!disk.ready()) GTEST_SKIP();
//   disk.attach(host.pid());
//   disk.fill();      // no room from now on
//   disk.makeRoom();  // room again
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/host_harness.h"

namespace vantrel_test {

enum class Fill { Tmpfs, FileSizeLimit };

// The kinds, for INSTANTIATE_TEST_SUITE_P: each test runs on both.
::testing::internal::ParamGenerator<Fill> bothFills();
std::string fillName(const ::testing::TestParamInfo<Fill>& info);

class FullDisk {
public:
    // Makes `dir` and, for a tmpfs, mounts one of 256 KiB and 64 inodes over it.
    FullDisk(Fill kind, const std::string& dir);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // False where this kind cannot be had (no right to mount).
    bool ready() const { return _kind == Fill::FileSizeLimit || _mounted; }
    // The host whose file-size limit stands in for a full disk, in place of
    // any attached before.
    void attach(pid_t host) { _hosts.assign(1, host); }
    // One more such host, for hosts that share the disk.
    void attachAlso(pid_t host) { _hosts.push_back(host); }
    // What a write that does not fit fails with.
    std::string failure() const;

    // No room from now on; `growing`, a file the host appends to, may take a
    // few more bytes, so that a longer write stops short.
    void fill(const std::string& growing = std::string());
    // No file can be made any more (a tmpfs only: its inodes are used up).
    void useUpFiles();
    // Every file may grow to `bytes` (a file-size limit only).
    void limitFiles(rlim_t bytes);
    void makeRoom();

private:
    void setLimit(rlim_t bytes);

    const Fill _kind;
    const std::string _dir;
    bool _mounted = false;
    std::vector<pid_t> _hosts;
    int _files = 0;
};

// A host whose work directory is a FullDisk of the test's kind, up and
// answering before any limit applies; skipped where the kind cannot be had.
// After the test the disk has room again and the host must end cleanly.
class FullDiskHostTest : public ::testing::TestWithParam<Fill> {
protected:
    void SetUp() override;
    void TearDown() override;
    // Between making the disk and starting the host (the configuration is written).
    virtual void configure() {}

    HostRoot root;
    std::unique_ptr<FullDisk> disk;
    std::unique_ptr<HostProcess> host;
};

}  // namespace vantrel_test
