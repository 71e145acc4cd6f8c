// What the CR-dump benchmarks share: a register list of the whole CR space,
// one dump as the device dump command makes it (dumper, document, file text),
// and the emulator's recording of a dump's configuration calls with its replay.
#ifndef VANTREL_BENCH_CR_DUMP_SUPPORT_H
#define VANTREL_BENCH_CR_DUMP_SUPPORT_H

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/emulator/emulator_api.h"
#include "udump/qorvdump/qorvdump.h"
#include "udump/udump_xml.h"

namespace crbench {

constexpr unsigned kSpaceBytes = 0x100000;
constexpr unsigned kWords = kSpaceBytes / 4;
constexpr unsigned kRowWords = 256;
constexpr unsigned kRows = kWords / kRowWords;
// The gateway's block read: per row the semaphore (counter, take, check,
// release), the space selection (write, check) and the row's first address
// write and last data read, then address, flag and data per word.
constexpr unsigned kMinimumAccesses = kRows * 8 + kWords * 3;

// A directory with "Arvexa4.csv" listing the whole CR space in rows of kRowWords words.
inline std::string writeWholeSpaceList()
{
    char tmpl[] = "/tmp/vantrel-cr-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    std::ofstream list(dir + "/Arvexa4.csv");
    for (unsigned addr = 0; addr < kSpaceBytes; addr += kRowWords * 4) {
        list << "0x" << std::hex << addr << "," << std::dec << kRowWords << "\n";
    }
    return dir + "/";
}

inline void removeDir(const std::string& dir) { std::system(("rm -rf '" + dir + "'").c_str()); }

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One CR-space run of the device dump command: a fresh dumper bound to the
// device, a fresh document, and the file written (to /dev/null).
inline void dumpOnce(mfile* mf, const std::string& listDir)
{
    udump::QorvDump dumper(listDir);
    dumper.init(mf);
    udump::UDumpXml document;
    dumper.dumpAll(&document);
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    document.writeTo(fd, DeviceArvexa4);
    close(fd);
}

// The configuration calls of one dump, in order, as the emulator saw them.
struct Recording {
    std::vector<vantrel_emulator_access> calls;
};

inline bool record(const VantrelEmulatorApi* emu, const char* bdf, mfile* mf, const std::string& listDir,
                   Recording& out)
{
    out.calls.resize(size_t(kMinimumAccesses) * 2);
    if (emu->record_start(bdf, out.calls.data(), out.calls.size()) != 0) return false;
    dumpOnce(mf, listDir);
    const size_t n = emu->record_stop(bdf);
    if (n > out.calls.size()) return false;
    out.calls.resize(n);
    return true;
}

// The function's configuration file, as the product opens it.
inline int openConfig(const char* bdf)
{
    return open((std::string("/sys/bus/pci/devices/") + bdf + "/config").c_str(), O_RDWR | O_CLOEXEC);
}

// The recorded calls again, one positioned read or write each, with no product code between.
inline bool replay(int fd, const Recording& rec)
{
    uint8_t buf[4096];
    for (const vantrel_emulator_access& a : rec.calls) {
        const size_t len = a.length < sizeof(buf) ? a.length : sizeof(buf);
        if (a.write) {
            std::memcpy(buf, &a.value, len < 4 ? len : 4);
            if (pwrite(fd, buf, len, a.offset) != ssize_t(len)) return false;
        } else if (pread(fd, buf, len, a.offset) != ssize_t(len)) {
            return false;
        }
    }
    return true;
}

}  // namespace crbench

#endif
