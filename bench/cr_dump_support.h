// What the CR-dump benchmarks share: a register list of the whole CR space,
// one dump as the device dump command makes it (dumper, document, file text)
// and the recording of a dump's configuration calls for the replay.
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

#include "bench/config_replay.h"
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

inline void removeDir(const std::string& dir)
{
    std::system(("rm -rf '" + dir + "'").c_str());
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

using benchreplay::openConfig;
using benchreplay::Recording;
using benchreplay::replay;
using benchreplay::secondsSince;

inline bool record(const VantrelEmulatorApi* emu, const char* bdf, mfile* mf, const std::string& listDir,
                   Recording& out)
{
    return benchreplay::record(
        emu, bdf, size_t(kMinimumAccesses) * 2, [&] { dumpOnce(mf, listDir); }, out);
}

}  // namespace crbench

#endif
