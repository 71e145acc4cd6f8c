// Opening devices through the emulated adapter: which transport a name gets,
// fallbacks, driver nodes, refused functions.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <functional>
#include <vector>

#include "dev_mgt/tools_dev_types.h"
#include "pelk/pelk_ul/pelk_lock.h"
#include "pelk/pelk_ul/pelk_pciconf.h"
#include "pelk/pelk_ul/pelk_pcicr.h"
#include "pelk/pelk_ul/pelk_ul.h"
#include "tests/pelk/emulated_device.h"
#include "tests/support/child_wait.h"
#include "tests/support/own_tmp.h"
#include "tests/support/time_bound.h"

namespace {

using DeviceOpen = EmulatedDeviceTest;

// The lock file a handle holds, by inode.
bool holds_lock_file(mfile* mf, const std::string& suffix, const char* bdf)
{
    std::string path = std::string(PELK_LOCK_DIR) + "/" + bdf + "_" + suffix;
    struct stat want, held;
    return mf->ul_ctx->fdlock > 0 && stat(path.c_str(), &want) == 0 && fstat(mf->ul_ctx->fdlock, &held) == 0 &&
           want.st_ino == held.st_ino && want.st_dev == held.st_dev;
}

TEST_F(DeviceOpen, AddressNamesOpenTheGateway)
{
    for (const char* name : {"03:00.0", "0000:03:00.0", "pciconf-03:00.0", "/sys/bus/pci/devices/0000:03:00.0/config",
                             "/proc/bus/pci/03/00.0"}) {
        SCOPED_TRACE(name);
        Handle h = open_device(name);
        ASSERT_TRUE(h) << strerror(errno);
        mfile* mf = h.get();
        EXPECT_EQ(QORV_PCICONF, mf->tp);
        EXPECT_EQ(MDEVS_QELTOR_CR, mf->flags);
        EXPECT_EQ(1, mf->vsec_supp);
        EXPECT_EQ(2, mf->address_space);
        EXPECT_EQ(0x107u, mf->vsec_cap_mask & 0x107u);
        EXPECT_TRUE(holds_lock_file(mf, "config", "0000:03:00.0"));
        ASSERT_NE(nullptr, mf->dinfo);
        EXPECT_STREQ(name, mf->dinfo->dev_name);
        EXPECT_EQ(0x7a10, mf->dinfo->pci.dev_id);
        EXPECT_EQ(0x1f3c, mf->dinfo->pci.vend_id);
        EXPECT_EQ(3, mf->dinfo->pci.bus);
        EXPECT_STREQ("1", mf->dinfo->pci.numa_node);
        ASSERT_NE(nullptr, mf->dinfo->pci.ib_devs);
        EXPECT_STREQ("vrqa5_0", mf->dinfo->pci.ib_devs[0]);
        EXPECT_EQ(nullptr, mf->dinfo->pci.ib_devs[1]);
        ASSERT_NE(nullptr, mf->dinfo->pci.net_devs);
        EXPECT_STREQ("ens3f0", mf->dinfo->pci.net_devs[0]);
        EXPECT_EQ(nullptr, mf->dinfo->pci.virtfn_arr);

        u_int32_t v = 0;
        EXPECT_EQ(4, mread4(mf, 0x100, &v));
        EXPECT_EQ(0x11223344u, v);
        EXPECT_EQ(4, mread4(mf, 0x200, &v));
        EXPECT_EQ(0x200u ^ 0xA5A5A5A5u, v);
    }
}

TEST_F(DeviceOpen, MemoryMappingIdsPreferTheWindow)
{
    Handle h = open_device("04:00.0");
    ASSERT_TRUE(h) << strerror(errno);
    mfile* mf = h.get();
    EXPECT_EQ(QORV_PCI, mf->tp);
    EXPECT_NE(nullptr, mf->bar_virtual_addr);
    EXPECT_TRUE(holds_lock_file(mf, "mem", "0000:04:00.0"));
    // The gateway handle of the same function is the reserve transport.
    EXPECT_EQ(QORV_PCICONF, mf->res_tp);
    EXPECT_EQ(1, mf->vsec_supp);
    EXPECT_EQ(0, mf->ul_ctx->arvexa_flush);  // revision 0xb0 needs no flush
    u_int32_t v = 0;
    EXPECT_EQ(4, mread4(mf, 0xf0014, &v));
    EXPECT_EQ(0x00b00190u, v);
    EXPECT_EQ(4, mwrite4(mf, 0x300, 0xcafe0001));
    EXPECT_EQ(0xcafe0001u, emulator_word("0000:04:00.0", 2, 0x300));

    // Over the other transport and back.
    ASSERT_EQ(0, mpci_change(mf));
    EXPECT_EQ(QORV_PCICONF, mf->tp);
    EXPECT_EQ(QORV_PCI, mf->res_tp);
    EXPECT_EQ(4, mread4(mf, 0x300, &v));
    EXPECT_EQ(0xcafe0001u, v);
    ASSERT_EQ(0, mpci_change(mf));
    EXPECT_EQ(QORV_PCI, mf->tp);

    // Outside the window nothing is touched.
    errno = 0;
    EXPECT_EQ(0, mread4(mf, 0x100000, &v));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(0, mwrite4(mf, 0x100000, 1));

    Handle forced = open_device("pciconf-04:00.0");
    ASSERT_TRUE(forced);
    EXPECT_EQ(QORV_PCICONF, forced->tp);
}

TEST_F(DeviceOpen, UnusableWindowFallsBackToTheGatewayWithItsLock)
{
    Handle h = open_device("05:00.0");
    ASSERT_TRUE(h) << strerror(errno);
    EXPECT_EQ(QORV_PCICONF, h->tp);
    EXPECT_EQ(nullptr, h->bar_virtual_addr);
    EXPECT_TRUE(holds_lock_file(h.get(), "config", "0000:05:00.0"));
    u_int32_t v = 0;
    EXPECT_EQ(4, mread4(h.get(), 0xf0014, &v));
    EXPECT_EQ(0x00b00190u, v);

    // A forced mapping never falls back.
    errno = 0;
    EXPECT_FALSE(open_device("/sys/bus/pci/devices/0000:05:00.0/resource0"));
    EXPECT_NE(0, errno);
}

TEST_F(DeviceOpen, ForcedMappingOpensExactlyTheWindow)
{
    Handle h = open_device("/sys/bus/pci/devices/0000:03:00.0/resource0");
    ASSERT_TRUE(h) << strerror(errno);
    EXPECT_EQ(QORV_PCI, h->tp);
    EXPECT_NE(nullptr, h->bar_virtual_addr);
    EXPECT_EQ(QORV_PCICONF, h->res_tp);
    u_int32_t v = 0;
    EXPECT_EQ(4, mread4(h.get(), 0x104, &v));
    EXPECT_EQ(0x55667788u, v);
}

TEST_F(DeviceOpen, WindowIsFoundThroughProcWhenResource0IsMissing)
{
    Handle h = open_device("0e:00.0");
    ASSERT_TRUE(h) << strerror(errno);
    EXPECT_EQ(QORV_PCI, h->tp);
    EXPECT_NE(nullptr, h->bar_virtual_addr);
    u_int32_t v = 0;
    EXPECT_EQ(4, mread4(h.get(), 0xf0014, &v));
    EXPECT_EQ(0x00b00190u, v);
}

// /dev/mem is mapped only at a BAR start and kept only for a device of the table.
TEST_F(DeviceOpen, PhysicalMemoryWindowIsCheckedBeforeUse)
{
    struct Case {
        off_t offset;
        int rc;
    } cases[] = {
        {0xe0000000, 0},   // Arvexa4's BAR0
        {0xe0500000, 1},   // a window whose signature names no device of the table
        {0xe0000400, -1},  // not a BAR start
        {0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.offset);
        ul_ctx_t ctx{};
        mfile mf{};
        mf.ul_ctx = &ctx;
        mf.fd = mf.res_fd = -1;
        errno = 0;
        EXPECT_EQ(c.rc, pelk_pcicr_open(&mf, "/dev/mem", nullptr, c.offset, 0, 0));
        if (c.rc == 0) {
            u_int32_t v = 0;
            EXPECT_EQ(4, mread4(&mf, 0xf0014, &v));
            EXPECT_EQ(0x209u, v);
            ctx.ops.mclose(&mf);
        } else {
            EXPECT_EQ(nullptr, mf.bar_virtual_addr);
            EXPECT_EQ(-1, mf.fd);
        }
    }
}

TEST_F(DeviceOpen, FlushAppliesToOlderDevicesAndIsBounded)
{
    const char* name = "/sys/bus/pci/devices/0000:0c:00.0/resource0";
    {
        Handle h = open_device(name);
        ASSERT_TRUE(h) << strerror(errno);
        EXPECT_EQ(1, h->ul_ctx->arvexa_flush);
        EXPECT_EQ(4, mwrite4(h.get(), 0x300, 7));
        EXPECT_EQ(1, h->ul_ctx->need_flush);
        u_int32_t v = 0;
        EXPECT_EQ(4, mread4(h.get(), 0x300, &v));
        EXPECT_EQ(0, h->ul_ctx->need_flush);
        EXPECT_EQ(7u, v);
    }
    setenv("ARVEXA_FLUSH", "0", 1);
    {
        Handle h = open_device(name);
        ASSERT_TRUE(h);
        EXPECT_EQ(0, h->ul_ctx->arvexa_flush);
    }
    setenv("ARVEXA_FLUSH", "1", 1);
    {
        Handle h = open_device(name);
        ASSERT_TRUE(h);
        EXPECT_EQ(1, h->ul_ctx->arvexa_flush);
    }
    unsetenv("ARVEXA_FLUSH");
    // A flush word that never clears fails the open instead of hanging it.
    uint64_t before = vantrel_emulator_api()->clock_offset();
    errno = 0;
    EXPECT_FALSE(open_device("0b:00.0"));
    EXPECT_EQ(ETIMEDOUT, errno);
    EXPECT_LT(vantrel_emulator_api()->clock_offset() - before, 10ull * 1000000000ull);
}

TEST_F(DeviceOpen, DriverCrNodeIsPreferred)
{
    Handle h = open_device("06:00.0");
    ASSERT_TRUE(h) << strerror(errno);
    mfile* mf = h.get();
    EXPECT_EQ(QORV_PCI, mf->tp);
    EXPECT_EQ(1, mf->ul_ctx->via_driver);
    EXPECT_EQ(0, mf->flags);
    EXPECT_EQ(0, mf->ul_ctx->fdlock);  // no lock file on driver nodes
    EXPECT_EQ(QORV_PCICONF, mf->res_tp);
    EXPECT_EQ(0xf0384u + 4 * 3, mf->arvexa_wa_slot);
    ASSERT_NE(nullptr, mf->dinfo);
    EXPECT_STREQ("/dev/0000:06:00.0_qorvcr", mf->dinfo->dev_name);
    u_int32_t v = 0;
    EXPECT_EQ(4, mread4(mf, 0xf0014, &v));
    EXPECT_EQ(0x209u, v);
    EXPECT_EQ(4, mwrite4(mf, 0x400, 0x12345678));
    ASSERT_EQ(0, mpci_change(mf));
    EXPECT_EQ(QORV_PCICONF, mf->tp);
    EXPECT_EQ(4, mread4(mf, 0x400, &v));
    EXPECT_EQ(0x12345678u, v);
    mpci_change(mf);
}

TEST_F(DeviceOpen, DriverConfigurationNodeMovesBlocksInChunks)
{
    Handle h = open_device("07:00.0");
    ASSERT_TRUE(h) << strerror(errno);
    mfile* mf = h.get();
    EXPECT_EQ(QORV_PCICONF, mf->tp);
    EXPECT_EQ(1, mf->ul_ctx->via_driver);
    EXPECT_NE(0, mf->vsec_supp);  // as the driver reports it
    EXPECT_EQ(2, mf->address_space);
    std::vector<u_int32_t> out(150), back(150);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = 0x1000u + (u_int32_t)i;
    ASSERT_EQ(600, mwrite4_block(mf, 0x2000, out.data(), 600));
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], emulator_word("0000:07:00.0", 2, 0x2000 + 4 * (u_int32_t)i));
    ASSERT_EQ(600, mread4_block(mf, 0x2000, back.data(), 600));
    EXPECT_EQ(out, back);
    EXPECT_EQ(0, mread4_block(mf, 0x2000, back.data(), 0));
}

// Every name form that reaches the supported-function check says why a function
// is refused: one outside the family, one that does not exist, one whose
// identity cannot be read. No refused function is written to.
TEST_F(DeviceOpen, RefusedFunctionsSayWhy)
{
    const struct {
        const char* name;
        int err;
    } cases[] = {
        {"08:00.0", ENOTSUP},  // another vendor
        {"pciconf-08:00.0", ENOTSUP},
        {"/sys/bus/pci/devices/0000:08:00.0/config", ENOTSUP},
        {"/sys/bus/pci/devices/0000:08:00.0/resource0", ENOTSUP},
        {"/proc/bus/pci/08/00.0", ENOTSUP},
        {"vohca8", ENOTSUP},
        {"09:00.0", ENOTSUP},  // the family's vendor, an unknown device id
        {"0a:00.0", ENOTSUP},  // device file missing
        {"1f:00.0", ENODEV},   // no such function
        {"0000:1f:00.0", ENODEV},
        {"pciconf-0000:1f:00.0", ENODEV},
        {"/sys/bus/pci/devices/0000:1f:00.0/config", ENODEV},
        {"/sys/bus/pci/devices/0000:1f:00.0/resource0", ENODEV},
        {"/proc/bus/pci/1f/00.0", ENODEV},
        {"/proc/bus/pci/0000:1f/00.0", ENODEV},
        {"vrqa4_1f", ENOENT},  // no such InfiniBand device: its link's error
        {"10:00.0", EACCES},   // the device file exists and cannot be read
        {"pciconf-10:00.0", EACCES},
        {"/sys/bus/pci/devices/0000:10:00.0/config", EACCES},
        {"vrqa4_10", EACCES},
    };
    vantrel_emulator_api()->trace_reset("0000:08:00.0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        errno = 0;
        EXPECT_FALSE(open_device(c.name));
        EXPECT_EQ(c.err, errno) << strerror(errno);
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(0u, emulator_stats("0000:08:00.0").foreign_function_writes);
}

TEST_F(DeviceOpen, LegacyProbeWritesOnlyToFamilyFunctions)
{
    // Below the supported check: the configuration transport itself never
    // probes another vendor's function.
    ul_ctx_t ctx{};
    mfile mf{};
    mf.ul_ctx = &ctx;
    mf.fd = mf.res_fd = -1;
    vantrel_emulator_api()->trace_reset("0000:08:00.0");
    ASSERT_EQ(0, pelk_pciconf_open(&mf, "/sys/bus/pci/devices/0000:08:00.0/config", 0));
    EXPECT_EQ(0, ctx.wo_addr);
    EXPECT_EQ(0, mf.vsec_supp);
    close(mf.fd);
    EXPECT_EQ(0u, emulator_stats("0000:08:00.0").foreign_function_writes);
}

// Lock-file directory scenarios on a private /tmp: the child gets its own
// mount namespace so the host's lock files are untouched. Returns the child's
// exit code: 0 all checks passed, 77 no private /tmp possible here.
int with_private_tmp(const std::function<int()>& body)
{
    pid_t pid = fork();
    if (pid == 0) {
        const vantrel_test::OwnTmp tmp;
        if (!tmp.ok())
            _exit(77);
        _exit(body());
    }
    // A step that blocks ends the child (and fails the test) instead of hanging it.
    const vantrel_test::ChildEnd end = vantrel_test::reapChild(pid, "the private /tmp child", std::chrono::seconds(60));
    return WIFEXITED(end.status) && end.ended ? WEXITSTATUS(end.status) : 100;
}

// with_private_tmp, expecting the body to pass; skipped where no private /tmp can be made.
void expect_passes_in_private_tmp(const std::function<int()>& body)
{
    int rc = with_private_tmp(body);
    if (rc == 77)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(0, rc);
}

// What `step` writes to standard error (kept in memory: /tmp may be read-only).
std::string stderr_of(const std::function<void()>& step)
{
    const int saved = dup(STDERR_FILENO);
    const int log = memfd_create("stderr", MFD_CLOEXEC);
    dup2(log, STDERR_FILENO);
    step();
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    char buf[512];
    ssize_t n = 0;
    lseek(log, 0, SEEK_SET);
    while ((n = read(log, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(log);
    return text;
}

// Opens 03:00.0; 0 when it opened without a lock file and warned.
int opens_without_lock()
{
    mfile* mf = nullptr;
    const std::string text = stderr_of([&mf] { mf = mopen("03:00.0"); });
    if (!mf)
        return 1;
    int fdlock = mf->ul_ctx->fdlock;
    mclose(mf);
    const std::string want =
        "Warrning: Failed to create lockfile: /tmp/selvark_lockfiles/0000:03:00.0_config "
        "(parallel access not supported)\n";
    return fdlock == 0 && text == want ? 0 : 2;
}

// Opens 03:00.0; 0 when the open failed for its lock file with `reason`
// (what is wrong, with which path, and what to do), told on standard error too.
int refused_for(const std::string& reason)
{
    mfile* mf = nullptr;
    int err = 0;
    const std::string text = stderr_of([&] {
        mf = mopen("03:00.0");
        err = errno;
    });
    if (mf) {
        mclose(mf);
        fprintf(stderr, "opened, where it should fail with: %s\n", reason.c_str());
        return 1;
    }
    if (err != ENOLCK || pelk_lock_refusal() != reason || text != "Device access refused: " + reason + "\n") {
        fprintf(stderr, "errno %d, refusal \"%s\", standard error \"%s\"; wanted \"%s\"\n", err, pelk_lock_refusal(),
                text.c_str(), reason.c_str());
        return 2;
    }
    return 0;
}

const char* const kRemoveIt = ": remove it; the next device access makes it anew";

// Opens 03:00.0; true when it holds its gateway's lock file.
bool opens_with_lock()
{
    mfile* mf = mopen("03:00.0");
    const bool locked = mf && holds_lock_file(mf, "config", "0000:03:00.0");
    mclose(mf);
    return locked;
}

TEST_F(DeviceOpen, LockFilesOnlyInAPrivateDirectory)
{
    expect_passes_in_private_tmp([] {
        // Missing: created for this user alone, and the lock is taken there.
        struct stat st;
        if (!opens_with_lock())
            return 10;
        if (lstat(PELK_LOCK_DIR, &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 07777) != 0755)
            return 11;
        // A lock file planted as a link is not followed, and no access is made.
        unlink("/tmp/selvark_lockfiles/0000:03:00.0_config");
        if (symlink("/tmp/victim", "/tmp/selvark_lockfiles/0000:03:00.0_config") != 0)
            return 12;
        if (refused_for(std::string("device lock file is a link: /tmp/selvark_lockfiles/0000:03:00.0_config") +
                        kRemoveIt) != 0)
            return 13;
        if (access("/tmp/victim", F_OK) == 0)
            return 14;
        // Root's directory open to everyone, as the format and its peers make
        // it: made sticky, its other bits kept, and the lock taken there.
        if (system("rm -rf /tmp/selvark_lockfiles") != 0)
            return 15;
        mkdir(PELK_LOCK_DIR, 0777);
        chmod(PELK_LOCK_DIR, 0777);
        if (!opens_with_lock())
            return 16;
        if (lstat(PELK_LOCK_DIR, &st) != 0 || (st.st_mode & 07777) != 01777)
            return 23;
        // Nor a link in its place (even root's), nor anything in what it leads to.
        if (system("rm -rf /tmp/selvark_lockfiles") != 0)
            return 24;
        mkdir("/tmp/elsewhere", 0755);
        if (symlink("/tmp/elsewhere", PELK_LOCK_DIR) != 0)
            return 17;
        if (refused_for(std::string("device lock directory is a link: /tmp/selvark_lockfiles") + kRemoveIt) != 0)
            return 18;
        if (access("/tmp/elsewhere/0000:03:00.0_config", F_OK) == 0)
            return 19;
        // Nor another user's directory, in which nothing is made.
        unlink(PELK_LOCK_DIR);
        if (mkdir(PELK_LOCK_DIR, 0777) != 0 || chmod(PELK_LOCK_DIR, 0777) != 0 ||
            chown(PELK_LOCK_DIR, 65534, 65534) != 0)
            return 25;
        if (refused_for(std::string("device lock directory is owned by another user: /tmp/selvark_lockfiles") +
                        kRemoveIt) != 0)
            return 26;
        if (access("/tmp/selvark_lockfiles/0000:03:00.0_config", F_OK) == 0 || lstat(PELK_LOCK_DIR, &st) != 0 ||
            (st.st_mode & 07777) != 0777)
            return 27;
        // Nor one on a way that others can change: /tmp without its sticky bit.
        rmdir(PELK_LOCK_DIR);
        if (mkdir(PELK_LOCK_DIR, 0755) != 0 || chmod("/tmp", 0777) != 0)
            return 20;
        const int unsticky = refused_for(
            "directory on the way to the device lock files is writable by group or others: /tmp: every directory on "
            "the way must be root's or this user's, and sticky, or closed to others and to every group but root's");
        chmod("/tmp", 01777);
        if (unsticky != 0)
            return 21;
        if (!opens_with_lock())
            return 22;
        // A function that is not there gets no lock file.
        errno = 0;
        mfile* absent = mopen("0000:99:00.0");
        const int err = errno;
        mclose(absent);
        if (absent || err != ENODEV || access("/tmp/selvark_lockfiles/0000:99:00.0_mem", F_OK) == 0 ||
            access("/tmp/selvark_lockfiles/0000:99:00.0_config", F_OK) == 0)
            return 28;
        // A /tmp that nobody can write: the warning, and the open goes on.
        if (system("rm -rf /tmp/selvark_lockfiles") != 0 ||
            mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return 29;
        return opens_without_lock() == 0 ? 0 : 30;
    });
}

// What may stand at a lock file's name. A regular file of root's with no other
// name is used, made private to root when others could open it; anything else
// is refused, named with what is wrong with it, left as it was, and the open fails.
TEST_F(DeviceOpen, LockFilesAreRootsAlone)
{
    expect_passes_in_private_tmp([] {
        const char* const name = "/tmp/selvark_lockfiles/0000:03:00.0_config";
        const auto file = [name](mode_t mode, uid_t owner) {
            int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0600);
            bool ok = fd >= 0 && fchmod(fd, mode) == 0 && fchown(fd, owner, owner) == 0;
            close(fd);
            return ok;
        };
        // Other names the file at `name` may be given: another function's lock
        // file, and names that are none (elsewhere, or in the lock directory
        // in another shape).
        const char* const otherLock = "/tmp/selvark_lockfiles/0000:04:00.0_mem";
        const char* const otherNames[] = {"/tmp/second", otherLock, "/tmp/selvark_lockfiles/0000:4:00.0_config",
                                          "/tmp/selvark_lockfiles/notes"};
        const auto second = [name](const char* other) {
            return [name, other] {
                const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0600);
                close(fd);
                return fd >= 0 && link(name, other) == 0;
            };
        };
        const std::string findIt = std::string(
                                       ": another name of it was made by someone else; remove that other name (find "
                                       "/tmp -xdev -samefile ") +
                                   name + "), not the lock file a peer may hold";
        // A peer may hold it as the other function's lock: that name stays.
        const std::string removeThis = std::string("remove the name this access needs, ") + name +
                                       ", once no tool works on this function (the next device access makes it anew)";
        const std::string keepTheOther = std::string(": its other name is the lock file of another function, ") +
                                         otherLock + ", which a peer may hold: that name must stay; " + removeThis;
        // More names in the lock directory than it is looked through for the
        // other one, made before and after it (whichever order the directory
        // lists them in): the advice tells both cases apart.
        const int kCrowd = 4096;
        bool crowded = false;
        const auto crowd = [&crowded](int from) {
            crowded = true;
            for (int i = from; i < from + kCrowd; ++i) {
                const int fd = open((std::string(PELK_LOCK_DIR) + "/crowd" + std::to_string(i)).c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL, 0600);
                if (fd < 0)
                    return false;
                close(fd);
            }
            return true;
        };
        const auto uncrowd = [&crowded] {
            for (int i = 0; crowded && i < 2 * kCrowd; ++i)
                unlink((std::string(PELK_LOCK_DIR) + "/crowd" + std::to_string(i)).c_str());
            crowded = false;
        };
        const std::string findAndTell =
            std::string(
                ": another name of it was made by someone else, and the lock directory was not looked "
                "through to its end; find that name (find /tmp -xdev -samefile ") +
            name +
            "): another function's lock file in /tmp/selvark_lockfiles, which a peer may hold, must stay: then " +
            removeThis + "; any other name, remove it, not the lock file a peer may hold";
        const struct {
            const char* what;
            std::function<bool()> plant;
            const char* wrong;  // null: used
            std::string fix;    // of a refusal; "": remove it
        } cases[] = {
            {"missing", [] { return true; }, nullptr, ""},
            {"root's, 0644", [&] { return file(0644, 0); }, nullptr, ""},
            {"root's, 0666", [&] { return file(0666, 0); }, nullptr, ""},
            {"root's, 0777", [&] { return file(0777, 0); }, nullptr, ""},
            {"root's, 0640", [&] { return file(0640, 0); }, nullptr, ""},
            {"nobody's, 0600", [&] { return file(0600, 65534); }, "is owned by another user", ""},
            {"nobody's, 0644", [&] { return file(0644, 65534); }, "is owned by another user", ""},
            // A peer may hold it: the other name goes, not the lock file.
            {"root's with a second name", second("/tmp/second"), "has a second name", findIt},
            {"root's with another function's lock file name", second(otherLock), "has a second name", keepTheOther},
            {"root's with a second name in the lock directory, in another shape than a lock file's",
             second("/tmp/selvark_lockfiles/0000:4:00.0_config"), "has a second name", findIt},
            {"root's with a second name in the lock directory", second("/tmp/selvark_lockfiles/notes"),
             "has a second name", findIt},
            {"root's with another function's lock file name in a crowded lock directory",
             [&] { return crowd(0) && second(otherLock)() && crowd(kCrowd); }, "has a second name", findAndTell},
            {"a FIFO", [name] { return mkfifo(name, 0600) == 0; }, "is not a regular file", ""},
            {"a device node", [name] { return mknod(name, S_IFCHR | 0600, makedev(1, 3)) == 0; },
             "is not a regular file", ""},
            {"a directory", [name] { return mkdir(name, 0700) == 0; }, "is not a regular file", ""},
            {"a link", [name] { return symlink("/tmp/victim", name) == 0; }, "is a link", ""},
            // In a sticky directory an O_CREAT open of another user's link (or,
            // with fs.protected_regular, file or FIFO) fails with EACCES: the
            // look that follows refuses it by its kind.
            {"nobody's link", [name] { return symlink("/tmp/victim", name) == 0 && lchown(name, 65534, 65534) == 0; },
             "is a link", ""},
            {"nobody's FIFO", [name] { return mkfifo(name, 0666) == 0 && chown(name, 65534, 65534) == 0; },
             "is not a regular file", ""},
            {"nobody's directory", [name] { return mkdir(name, 0777) == 0 && chown(name, 65534, 65534) == 0; },
             "is not a regular file", ""},
        };
        int failed = 0;
        // A closed directory, and one open to all but sticky.
        for (const mode_t dirMode : {0755, 01777})
            for (const auto& c : cases) {
                mkdir(PELK_LOCK_DIR, dirMode);
                chmod(PELK_LOCK_DIR, dirMode);
                for (const char* other : otherNames)
                    unlink(other);
                uncrowd();
                if (unlink(name) != 0)
                    rmdir(name);
                struct stat before {
                }, after{};
                if (!c.plant() || (lstat(name, &before) != 0 && errno != ENOENT)) {
                    fprintf(stderr, "%s: cannot be planted\n", c.what);
                    ++failed;
                    continue;
                }
                if (c.wrong) {
                    const std::string fix = c.fix.empty() ? kRemoveIt : c.fix;
                    const bool refused =
                        refused_for(std::string("device lock file ") + c.wrong + ": " + name + fix) == 0;
                    const bool untouched = lstat(name, &after) == 0 && after.st_ino == before.st_ino &&
                                           after.st_mode == before.st_mode && after.st_uid == before.st_uid &&
                                           after.st_nlink == before.st_nlink;
                    if (!refused || !untouched || access("/tmp/victim", F_OK) == 0) {
                        fprintf(stderr, "%s in a %o directory: refused %d, left as it was %d\n", c.what, dirMode,
                                refused, untouched);
                        ++failed;
                    }
                    continue;
                }
                mfile* mf = mopen("03:00.0");
                struct stat held {};
                const bool locked = mf && mf->ul_ctx->fdlock > 0 && fstat(mf->ul_ctx->fdlock, &held) == 0 &&
                                    stat(name, &after) == 0 && held.st_ino == after.st_ino;
                mclose(mf);
                if (!locked || !S_ISREG(after.st_mode) || (after.st_mode & 07777) != 0600 || after.st_uid != 0) {
                    fprintf(stderr, "%s in a %o directory: locked %d, mode %o, owner %u\n", c.what, dirMode, locked,
                            after.st_mode & 07777, after.st_uid);
                    ++failed;
                }
            }
        return failed == 0 ? 0 : 1;
    });
}

// A lock file that another process keeps taken: the handle names it, the main
// transport's as well as the reserve's, and names none once it is free.
TEST_F(DeviceOpen, HeldLockFileIsNamed)
{
    expect_passes_in_private_tmp([] {
        const struct {
            const char* device;
            const char* lock;
        } cases[] = {
            {"03:00.0", "/tmp/selvark_lockfiles/0000:03:00.0_config"},  // the gateway's
            {"04:00.0", "/tmp/selvark_lockfiles/0000:04:00.0_mem"},     // the mapped window's
            {"04:00.0", "/tmp/selvark_lockfiles/0000:04:00.0_config"},  // its reserve gateway's
        };
        mkdir(PELK_LOCK_DIR, 0755);
        int failed = 0;
        for (const auto& c : cases) {
            const int holder = open(c.lock, O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
            if (holder < 0 || flock(holder, LOCK_EX | LOCK_NB) != 0) {
                fprintf(stderr, "%s: cannot hold %s\n", c.device, c.lock);
                return 1;
            }
            int saved = dup(STDERR_FILENO);
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDERR_FILENO);  // the failed lock operations complain
            mfile* mf = mopen(c.device);
            char path[PELK_LOCK_PATH_SIZE] = "";
            errno = EXDEV;
            const int held = mf ? pelk_held_lock_file(mf, path, sizeof(path)) : -1;
            const int err = errno;
            flock(holder, LOCK_UN);
            char after[PELK_LOCK_PATH_SIZE] = "";
            const int free = mf ? pelk_held_lock_file(mf, after, sizeof(after)) : -1;
            mclose(mf);
            dup2(saved, STDERR_FILENO);
            close(saved);
            close(quiet);
            close(holder);
            unlink(c.lock);
            if (held != 1 || strcmp(path, c.lock) != 0 || err != EXDEV || free != 0) {
                fprintf(stderr, "%s: held %d (%s), errno %d, when free %d\n", c.device, held, path, err, free);
                ++failed;
            }
        }
        return failed == 0 ? 0 : 1;
    });
}

TEST_F(DeviceOpen, AccessMasksAndKinds)
{
    errno = 0;
    EXPECT_FALSE(Handle(mopen_adv("03:00.0", QORV_IB)));
    EXPECT_EQ(EPERM, errno);
    Handle h(mopen_adv("03:00.0", QORV_DEFAULT));
    EXPECT_TRUE(h);
    EXPECT_FALSE(Handle(mopend("03:00.0", QORV_PESTRAL)));
    EXPECT_TRUE(Handle(mopend("03:00.0", QORV_QELTOR)));
    EXPECT_EQ(0, mclose(nullptr));
    EXPECT_EQ(0, mclear_pci_semaphore("03:00.0"));
    EXPECT_EQ(1, mclear_pci_semaphore("08:00.0"));
}

// In-band names go to the datagram transport (tests in inband_test.cpp); here
// without the datagram library, so none opens.
TEST_F(DeviceOpen, InBandNamesNeedTheDatagramLibrary)
{
    setenv("VANTREL_EMULATOR_IBMAD", "missing", 1);
    for (const char* name : {"lid-0x5", "ibdr-0,vrqa5_0,1", "iblid-3"}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(open_device(name)) << name;
        EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("libibmad.so.12")) << name;
    }
    unsetenv("VANTREL_EMULATOR_IBMAD");
}

TEST_F(DeviceOpen, UnparsableNameFailsWithEinval)
{
    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_FALSE(open_device("xyz"));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ("Unable to parse device name xyz\n", testing::internal::GetCapturedStderr());
}

TEST_F(DeviceOpen, NonRootIsRefusedBeforeAnythingIsTouched)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (seteuid(65534) != 0)
            _exit(2);
        vantrel_emulator_api()->trace_reset("0000:03:00.0");
        errno = 0;
        mfile* mf = mopen("03:00.0");
        vantrel_emulator_stats s{};
        vantrel_emulator_api()->trace_stats("0000:03:00.0", &s);
        _exit(mf == nullptr && errno == EACCES && s.gateway_accesses == 0 ? 0 : 1);
    }
    const vantrel_test::ChildEnd end = vantrel_test::reapChild(pid, "the non-root open", std::chrono::seconds(30));
    EXPECT_TRUE(end.exitedWith(0)) << end.text();
}

TEST_F(DeviceOpen, BuffersAreBigEndianImages)
{
    Handle h = open_device("03:00.0");
    ASSERT_TRUE(h);
    u_int8_t buf[8] = {0};
    ASSERT_EQ(8, mread_buffer(h.get(), 0x100, buf, 8));
    const u_int8_t want[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(0, memcmp(want, buf, 8));

    u_int8_t image[8] = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02, 0x03, 0x04};
    ASSERT_EQ(8, mwrite_buffer(h.get(), 0x500, image, 8));
    EXPECT_EQ(0xdeadbeefu, emulator_word("0000:03:00.0", 2, 0x500));
    EXPECT_EQ(0x01020304u, emulator_word("0000:03:00.0", 2, 0x504));
    // The caller's buffer is left in host order.
    u_int32_t first;
    memcpy(&first, image, 4);
    EXPECT_EQ(0xdeadbeefu, first);
}

TEST_F(DeviceOpen, AddressSpacesAndQueries)
{
    Handle h = open_device("03:00.0");
    ASSERT_TRUE(h);
    EXPECT_EQ(0, mset_addr_space(h.get(), 3));
    EXPECT_EQ(3, mget_addr_space(h.get()));
    EXPECT_EQ(0, mset_addr_space(h.get(), 6));
    EXPECT_EQ(-1, mset_addr_space(h.get(), 16));
    EXPECT_EQ(-1, mset_addr_space(h.get(), -1));
    EXPECT_EQ(6, mget_addr_space(h.get()));
    EXPECT_EQ(0, mset_addr_space(h.get(), 2));
    EXPECT_EQ(1, mget_vsec_supp(h.get()));
    u_int32_t v = 0;
    EXPECT_EQ(0, mget_mdevs_type(h.get(), &v));
    EXPECT_EQ((u_int32_t)QORV_PCICONF, v);
    EXPECT_EQ(0, mget_mdevs_flags(h.get(), &v));
    EXPECT_EQ((u_int32_t)MDEVS_QELTOR_CR, v);
    errno = 0;
    EXPECT_EQ(1, mget_mdevs_type(nullptr, &v));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(1, mget_mdevs_flags(h.get(), nullptr));

    // A mapped handle selects the spaces of the gateway it keeps in reserve.
    Handle mapped = open_device("04:00.0");
    ASSERT_TRUE(mapped);
    ASSERT_EQ(QORV_PCI, mapped->tp);
    vantrel_emulator_api()->poke("0000:04:00.0", 3, 0x1000, 0x300);
    ASSERT_EQ(0, mset_addr_space(mapped.get(), 3));
    ASSERT_EQ(0, mpci_change(mapped.get()));
    EXPECT_EQ(4, mread4(mapped.get(), 0x1000, &v));
    EXPECT_EQ(0x300u, v);
    mpci_change(mapped.get());
    EXPECT_EQ(0, mset_addr_space(mapped.get(), 2));
}

// Blocks move whole words: a length of 22 bytes fails on every transport and moves nothing.
TEST_F(DeviceOpen, BlocksOfPartWordsFailOnEveryTransport)
{
    const char* names[] = {"03:00.0",            // configuration gateway
                           "0f:00.0",            // legacy window
                           "04:00.0",            // mapped window
                           "06:00.0",            // driver CR node
                           "07:00.0",            // driver configuration node
                           "lid-0x1b,vrqa5_0"};  // in-band
    for (const char* name : names) {
        testing::internal::CaptureStdout();  // the in-band refusal is printed
        Handle h = open_device(name);
        if (!h)
            testing::internal::GetCapturedStdout();
        ASSERT_TRUE(h) << name << ": " << strerror(errno);
        u_int32_t words[6] = {0x01010101, 0x02020202, 0x03030303, 0x04040404, 0x05050505, 0x06060606};
        u_int32_t before[6] = {}, after[6] = {};
        ASSERT_EQ(24, mread4_block(h.get(), 0x3000, before, 24)) << name;
        errno = 0;
        EXPECT_EQ(-1, mwrite4_block(h.get(), 0x3000, words, 22)) << name;
        EXPECT_EQ(EINVAL, errno) << name;
        EXPECT_EQ(-1, mread4_block(h.get(), 0x3000, words, 22)) << name;
        EXPECT_EQ(-1, mread_buffer(h.get(), 0x3000, (u_int8_t*)words, 22)) << name;
        ASSERT_EQ(24, mread4_block(h.get(), 0x3000, after, 24)) << name;
        EXPECT_EQ(0, memcmp(before, after, sizeof(before))) << name;
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(DeviceOpen, VitalProductData)
{
    const u_int8_t vpd[] = {0x82, 0x08, 0x00, 0x41, 0x72, 0x76, 0x65, 0x78, 0x61, 0x34, 0x78, 0x00};
    for (const char* name : {"03:00.0", "06:00.0"}) {  // sysfs file, driver request
        SCOPED_TRACE(name);
        Handle h = open_device(name);
        ASSERT_TRUE(h);
        MType tp = h->tp;
        u_int8_t out[4];
        for (unsigned offset : {0u, 4u, 3u, 6u}) {
            ASSERT_EQ(0, mvpd_read4(h.get(), offset, out)) << offset;
            EXPECT_EQ(0, memcmp(vpd + offset, out, 4)) << offset;
        }
        EXPECT_EQ(tp, h->tp);  // a driver handle is swapped back after the request
        EXPECT_EQ(ME_UNSUPPORTED_OPERATION, mvpd_write4(h.get(), 0, out));
    }
    mfile bare{};
    errno = 0;
    u_int8_t out[4];
    EXPECT_EQ(-1, mvpd_read4(&bare, 0, out));
    EXPECT_EQ(EPERM, errno);
}

TEST_F(DeviceOpen, IdentifiesTheOpenedDevice)
{
    struct {
        const char* name;
        dm_dev_id_t id;
    } cases[] = {
        {"03:00.0", DeviceArvexa4}, {"04:00.0", DeviceArvexa2}, {"06:00.0", DeviceArvexa4}, {"0c:00.0", DeviceArvexa3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Handle h = open_device(c.name);
        ASSERT_TRUE(h);
        dm_dev_id_t id = DeviceUnknown;
        u_int32_t hw = 0, rev = 0;
        EXPECT_EQ(0, dm_get_device_id(h.get(), &id, &hw, &rev));
        EXPECT_EQ(c.id, id);
        EXPECT_EQ(0, dm_is_livefish_mode(h.get()));
    }
}

}  // namespace
