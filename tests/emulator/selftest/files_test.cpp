// The emulated file tree: what the sysfs and procfs PCI files hold, and that
// nothing under those roots reaches this machine's own files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// Reads the emulated sysfs, procfs and /dev entries through ordinary libc calls and compares them
// with fixed expected contents. Small helpers turn a file, a directory or a link into a value that
// can be compared, with failures folded into that value. The tests go from the contents of one
// function's files to directory layout and links, then to functions with missing, unreadable or
// oddly named entries, the procfs device list, and paths that must not resolve. Function
// 0000:03:00.0 is the main subject, and the same identifiers are expected from sysfs and procfs.
const std::string kDevices = "/sys/bus/pci/devices/";

// Any failure to open gives "<missing>", so a comparison shows readable text and a test can also
// expect a file to be absent.
std::string slurp(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "r");
    if (!f)
        return "<missing>";
    std::string s;
    char buf[512];
    size_t n;
    // Reads until fread returns 0, so the length comes from the data and not from the size that
    // stat reports.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

// The result includes "." and ".." and has no order, so tests compare whole sets. A directory that
// cannot be opened gives an empty set.
std::set<std::string> listing(const std::string& path)
{
    std::set<std::string> names;
    DIR* d = opendir(path.c_str());
    if (!d)
        return names;
    while (dirent* e = readdir(d))
        names.insert(e->d_name);
    closedir(d);
    return names;
}

std::string link_of(const std::string& path)
{
    char buf[256];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    // readlink adds no terminator, so the string is built from the returned length; a target
    // beyond 256 bytes would be cut.
    return n < 0 ? "<error>" : std::string(buf, size_t(n));
}

TEST(EmulatedFiles, FunctionFilesHoldTheDescription)
{
    const std::string f = kDevices + "0000:03:00.0/";
    struct Case {
        std::string file, contents;
    } cases[] = {
        {"vendor", "0x1f3c\n"},  {"device", "0x7a10\n"}, {"subsystem_vendor", "0x1f3c\n"},
        {"class", "0x020000\n"}, {"numa_node", "1\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(slurp(f + c.file), c.contents) << c.file;

    // resource: first line is BAR0 as start, end and flags, a 1 MiB window.
    unsigned long long start = 0, end = 0, flags = 0;
    FILE* r = fopen((f + "resource").c_str(), "r");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(fscanf(r, "0x%llx 0x%llx 0x%llx", &start, &end, &flags), 3);
    fclose(r);
    // The end address is inclusive: 1 MiB is 0x100000 bytes, so the last one is at start +
    // 0xfffff.
    EXPECT_EQ(end, start + 0xfffff);
    EXPECT_NE(start, 0ull);

    // vpd is binary and read at offsets.
    int fd = open((f + "vpd").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    unsigned char b[4];
    // Takes four bytes at offset 4, so the file must honour the offset and not just stream from
    // its start.
    ASSERT_EQ(pread(fd, b, 4, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), "BCDx");
    close(fd);
}

TEST(EmulatedFiles, DirectoriesAndLinks)
{
    // The set is compared whole, so an extra function fails as well as a missing one. These ten
    // functions are also the ten lines expected of the procfs list.
    EXPECT_EQ(listing(kDevices), (std::set<std::string>{".", "..", "0000:03:00.0", "0000:03:00.2", "0000:04:00.0",
                                                        "0000:05:00.0", "0000:06:00.0", "0000:07:00.0", "0000:0b:00.0",
                                                        "0000:0c:00.0", "0000:0d:00.0", "0001:0e:00.0"}));
    const auto pf = listing(kDevices + "0000:03:00.0");
    for (const char* name : {"config", "resource0", "infiniband", "net", "virtfn0", "vpd"})
        EXPECT_TRUE(pf.count(name)) << name;
    // The physical function has virtfn0 but no physfn; the link back belongs to its virtual
    // function, 0000:03:00.2.
    EXPECT_FALSE(pf.count("physfn"));
    EXPECT_EQ(listing(kDevices + "0000:03:00.0/infiniband"), (std::set<std::string>{".", "..", "vrqa5_0"}));
    EXPECT_EQ(listing(kDevices + "0000:03:00.0/net"), (std::set<std::string>{".", "..", "ens3f0"}));
    EXPECT_EQ(link_of(kDevices + "0000:03:00.0/virtfn0"), "../0000:03:00.2");
    EXPECT_EQ(link_of(kDevices + "0000:03:00.2/physfn"), "../0000:03:00.0");
    EXPECT_EQ(slurp(kDevices + "0000:03:00.0/virtfn0/device"), "0x7a11\n");  // links in the middle are followed
    EXPECT_EQ(link_of("/sys/class/infiniband/vrqa5_0/device"), "../../../0000:03:00.0");

    // Paths relative to an emulated directory descriptor.
    int dir = open((kDevices + "0000:03:00.0").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    int fd = openat(dir, "device", O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[16] = {};
    // Six characters and the newline make 7. The read leaves room for one byte of the zeroed
    // buffer, which ends the string.
    EXPECT_EQ(read(fd, buf, sizeof buf - 1), 7);
    EXPECT_STREQ(buf, "0x7a10\n");
    close(fd);
    close(dir);

    struct stat st;
    // The entry under devices is itself a link: lstat must report the link, while stat follows it
    // to the directory.
    ASSERT_EQ(lstat((kDevices + "0000:03:00.0").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat((kDevices + "0000:03:00.0").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(stat((kDevices + "0000:03:00.0/config").c_str(), &st), 0);
    // 4096 bytes is the full PCI Express configuration space, not just the first 256.
    EXPECT_EQ(st.st_size, 4096);
}

TEST(EmulatedFiles, FileKnobsAndOldInterfaceNames)
{
    const std::string f = kDevices + "0000:0c:00.0";
    // This only shows that the open fails; the access call on numa_node tests that the name itself
    // is absent.
    EXPECT_EQ(slurp(f + "/device"), "<missing>");
    EXPECT_NE(access((f + "/numa_node").c_str(), F_OK), 0);
    EXPECT_EQ(slurp(f + "/vendor"), "0x1f3c\nsecond line\n");
    // An unreadable file is there, as a write-only sysfs attribute is, and
    // refuses every open with EACCES, not ENOENT.
    struct stat st;
    ASSERT_EQ(stat((f + "/revision").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0200u);
    errno = 0;
    EXPECT_EQ(fopen((f + "/revision").c_str(), "r"), nullptr);
    EXPECT_EQ(errno, EACCES);
    errno = 0;
    EXPECT_LT(open((f + "/revision").c_str(), O_RDONLY), 0);
    EXPECT_EQ(errno, EACCES);
    const auto names = listing(f);
    EXPECT_TRUE(names.count("revision"));
    // In the old layout the class and the interface name form one entry, so no infiniband
    // directory exists beside it.
    EXPECT_TRUE(names.count("infiniband:vrqa5_9"));
    EXPECT_TRUE(names.count("net:ens12"));
    EXPECT_FALSE(names.count("infiniband"));
}

TEST(EmulatedFiles, ProcDevicesParsesAsSeventeenItems)
{
    FILE* f = fopen("/proc/bus/pci/devices", "r");
    ASSERT_NE(f, nullptr);
    char line[4096];
    int lines = 0;
    bool found = false;
    while (fgets(line, sizeof line, f)) {
        unsigned dfn, vendev, irq;
        unsigned long long base[7], size[7];
        // Three leading numbers, seven bases and seven sizes make 17 conversions, all hexadecimal;
        // text after them on the line does not change the count.
        int n = sscanf(line, "%x %x %x %llx %llx %llx %llx %llx %llx %llx %llx %llx %llx %llx %llx %llx %llx", &dfn,
                       &vendev, &irq, &base[0], &base[1], &base[2], &base[3], &base[4], &base[5], &base[6], &size[0],
                       &size[1], &size[2], &size[3], &size[4], &size[5], &size[6]);
        EXPECT_EQ(n, 17) << line;
        ++lines;
        if (dfn == 0x0300) {  // bus 3, device 0, function 0
            found = true;
            // The vendor id is the high half and the device id the low half, matching the 0x1f3c
            // and 0x7a10 of the sysfs files.
            EXPECT_EQ(vendev, 0x1f3c7a10u);
            EXPECT_EQ(size[0], 0x100000ull);
            EXPECT_EQ(size[1], 0ull);
        }
    }
    fclose(f);
    EXPECT_EQ(lines, 10);
    // Without this check the comparisons inside the loop could be skipped unnoticed if no line had
    // that bus and function.
    EXPECT_TRUE(found);
    // Domain 0 functions are under the two-digit bus; others under domain:bus.
    EXPECT_EQ(access("/proc/bus/pci/03/00.0", F_OK), 0);
    EXPECT_NE(access("/proc/bus/pci/0000:03/00.0", F_OK), 0);
    EXPECT_EQ(access("/proc/bus/pci/0001:0e/00.0", F_OK), 0);
}

TEST(EmulatedFiles, FailsClosedUnderTheEmulatedRoots)
{
    const char* paths[] = {
        "/sys/bus/pci/devices/0000:99:00.0/config",                    // no such function
        "/sys/bus/pci/devices/0000:03:00.0/../../../../etc/hostname",  // no way out
        "/sys/bus/pci/devices/0000:03:00.0/remove",                    // not a file the model has
        "/sys/bus/pci/drivers",
        "/sys/devices/pci0000:00",
        "/proc/bus/pci/00/00.0",
        "/dev/0000:04:00.0_qorvcr",  // no driver on that function
        "/dev/0000:03:00.0_qorvcr/x",
        "//sys//bus/./pci/devices/0000:99:00.0",
    };
    // Each path is tried through open, stat, fopen and opendir, because these are separate libc
    // entry points and one of them alone could reach the host's files.
    for (const char* p : paths) {
        // Reset for each path, since an ENOENT left by the previous one would hide a failure for
        // another reason.
        errno = 0;
        EXPECT_LT(open(p, O_RDONLY), 0) << p;
        EXPECT_EQ(errno, ENOENT) << p;
        struct stat st;
        EXPECT_NE(stat(p, &st), 0) << p;
        EXPECT_EQ(fopen(p, "r"), nullptr) << p;
        EXPECT_EQ(opendir(p), nullptr) << p;
    }
    // Normalised spellings of emulated paths still work, and files are read-only.
    EXPECT_EQ(slurp("//sys/bus/./pci//devices/0000:03:00.0/vendor"), "0x1f3c\n");
    errno = 0;
    EXPECT_LT(open((kDevices + "0000:03:00.0/vendor").c_str(), O_WRONLY), 0);
    // EACCES shows that the file was found and the write access refused, unlike the ENOENT of the
    // paths above.
    EXPECT_EQ(errno, EACCES);
    // Paths outside the roots are untouched.
    EXPECT_EQ(access("/proc/self/status", R_OK), 0);
}

TEST(EmulatedFiles, DriverNodesExistOnlyWhereDescribed)
{
    struct stat st;
    ASSERT_EQ(stat("/dev/0000:03:00.0_qorvcr", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(stat("/dev/0000:03:00.0_qorvconf", &st), 0);
    // The virtual function is listed in sysfs, yet it has no driver node of its own.
    EXPECT_NE(stat("/dev/0000:03:00.2_qorvconf", &st), 0);
    EXPECT_EQ(stat("/dev/mem", &st), 0);
}

}  // namespace
