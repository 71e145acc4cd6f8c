// Threads opening, using and closing emulated files at once, the way two job
// threads each open a device: descriptor numbers are closed and reused under
// one another, and every answer must still come from the file that was opened.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRounds = 300;
const std::string kDev = "/sys/bus/pci/devices/0000:03:00.0";

// Every kind of emulated descriptor once: plain file, stream, configuration
// space, directory stream with a relative open, mapped window, driver node.
void one_round(std::vector<std::string>& faults)
{
    auto check = [&faults](bool ok, const char* what) {
        if (!ok)
            faults.push_back(what);
    };

    int fd = open((kDev + "/config").c_str(), O_RDONLY);
    uint8_t id[4] = {};
    check(fd >= 0 && pread(fd, id, 4, 0) == 4 && id[0] == 0x3c && id[1] == 0x1f && id[2] == 0x10 && id[3] == 0x7a,
          "config ids");
    if (fd >= 0)
        close(fd);

    FILE* f = fopen((kDev + "/vendor").c_str(), "r");
    char line[32] = {};
    check(f && fgets(line, sizeof line, f) && std::strcmp(line, "0x1f3c\n") == 0, "vendor stream");
    if (f)
        fclose(f);

    DIR* d = opendir((kDev + "/infiniband").c_str());
    bool listed = false;
    if (d) {
        while (dirent* e = readdir(d))
            listed = listed || std::strcmp(e->d_name, "vrqa5_0") == 0;
        int rel = openat(dirfd(d), "vrqa5_0", O_RDONLY | O_DIRECTORY);
        check(rel >= 0, "open relative to a directory stream");
        if (rel >= 0)
            close(rel);
        closedir(d);
    }
    check(listed, "directory entries");

    fd = open((kDev + "/resource0").c_str(), O_RDWR | O_SYNC);
    void* p = fd >= 0 ? mmap(nullptr, 0x100000, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    check(p != MAP_FAILED, "window mapping");
    if (p != MAP_FAILED) {
        const uint8_t* w = static_cast<const uint8_t*>(p) + 0xf0014;
        check(w[2] == 0x02 && w[3] == 0x09, "hardware id through the window");  // big-endian word, id 0x209
        munmap(p, 0x100000);
    }
    if (fd >= 0)
        close(fd);

    struct {
        uint32_t space, offset, data;
    } rec = {2, 0xf0014, 0};
    fd = open("/dev/0000:03:00.0_qorvcr", O_RDWR);
    check(fd >= 0 && ioctl(fd, 0x800cd101, &rec) == 0 && (rec.data & 0xffff) == 0x209, "driver word read");
    if (fd >= 0)
        close(fd);

    // A real descriptor that may take a number an emulated file just had.
    fd = open("/dev/null", O_RDONLY);
    char c;
    check(fd >= 0 && read(fd, &c, 1) == 0, "real file after emulated ones");
    if (fd >= 0)
        close(fd);
}

TEST(EmulatorThreads, OpenUseAndCloseFromManyThreads)
{
    constexpr int kThreads = 4;
    std::vector<std::vector<std::string>> faults(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&faults, t] {
            for (int i = 0; i < kRounds; ++i)
                one_round(faults[t]);
        });
    for (auto& t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(faults[t].empty()) << faults[t].size() << " faults, first: " << faults[t].front();
    }
}

}  // namespace
