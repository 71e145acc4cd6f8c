// A vantrel-backend with the debug plugin and the emulated adapters of
// adapters/debug_plugin.json, started in a temporary root whose
// plugins/kivoDebug/database/ holds the test's register lists.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "tests/support/host_harness.h"

namespace dump_test {

// Register list written for every accepted adapter type unless a test says otherwise:
// three basic rows (4 + 3 words) and one extended row that the dump leaves out.
extern const char* const kDefaultList;

// A register list long enough that one run takes many gateway takes, and longer
// than the few milliseconds a loaded machine may take to deliver a stop: 2000
// rows of 4 words from `base` on.
std::string longList(unsigned base = 0x100000);

// Runs this test program again as a second process preloaded on the same
// emulated state ("VANTREL_EMULATOR_STATE=..."), with the environment variable
// `role` set to `roleValue`, running only the test `filter`; true when it passed.
bool passesAsSecondProcess(const std::string& stateVar, const char* adapters, const char* role, const char* roleValue,
                           const char* filter);

// The seven accepted adapters of the description: device-table name and PCI address.
struct Adapter {
    const char* name;
    const char* bdf;
    unsigned bus;
};
extern const Adapter kAccepted[7];
const char* const kRefusedBdf = "0000:0a:00.0";   // Orrinth2
const char* const kRecoveryBdf = "0000:0b:00.0";  // Arvexa4 in recovery mode
const char* const kFailingBdf = "0000:0c:00.0";   // Arvexa5, CR word 0x8 fails
const char* const kUnknownBdf = "0000:10:00.0";   // a hardware id of no device-table row

const char* const kCrDump = "DebugGetDeviceCrDump";
const char* const kFlashDump = "DebugGetDeviceFlashDump";

// Plain bounds of the plugin's work. A synchronous flash dump of `bytes`: a
// start and a part per MiB. A synchronous device dump of `runs` runs (any run
// mode, the tests' lists): a start and a part per run.
vantrel_test::Bound flashDumpBound(uint64_t bytes);
vantrel_test::Bound dumpRunsBound(unsigned runs);
// The longest a running job may go without a new report line: one run of a
// long list, one MiB of a flash.
const vantrel_test::Bound kJobStall = std::chrono::seconds(60);

// The emulator's word at a CR address of the adapter on `bus` (word 0 is the firmware's ICMD word).
unsigned emulatedWord(unsigned bus, unsigned address);

struct JobReport {
    std::vector<Json::Value> lines;  // every line of the report, in order
    // The last line; of an empty report, a failure of the test and null.
    const Json::Value& last() const;
    std::vector<int> progress() const;
};

// The emulated flash's {"random": seed} image of `size` bytes: splitmix64
// values, least significant byte first.
std::string flashImage(uint64_t seed, uint32_t size);

// Success when `got` is `want` byte for byte. A failure gives the two sizes and
// the first offset where they differ with the bytes there, never the contents:
// a flash image is megabytes.
::testing::AssertionResult sameBytes(const std::string& got, const std::string& want);

// {"devUid":..., "dumpDir":<dir>} with more members appended.
std::string dumpParams(const std::string& dir, const std::string& devUid, const std::string& more = "");

// The settings of a host run against the emulated adapters: the emulator
// preloaded, with the libraries of `preload` after it, and the description of
// the plugin's tests, unless `extraEnv` ("NAME=value") sets LD_PRELOAD or
// VANTREL_EMULATOR itself.
vantrel_test::HostOptions emulatedHostOptions(const std::vector<std::string>& extraEnv = {},
                                              const std::vector<std::string>& preload = {});

class DumpHost {
public:
    // `extraEnv`: more "NAME=value" for the host (PATH, for a stand-in tar).
    // `preload`: more libraries preloaded after the emulator (or after the
    // test's own LD_PRELOAD), such as the stand-in file system of
    // tests/support/nolink_fs/nolink_fs.h, whose settings go in `extraEnv`.
    // `umask`: the host's (HostOptions::umask).
    explicit DumpHost(const std::vector<std::string>& extraEnv = {}, const std::vector<std::string>& preload = {},
                      int umask = -1);
    ~DumpHost();

    const vantrel_test::HostRoot& root() const { return _root; }
    vantrel_test::HostProcess& process() { return *_host; }
    // The host is to end by this signal rather than exit with status 0.
    void expectEndBySignal(int sig) { _endSignal = sig; }
    std::string dumpDir() const { return _root.file("dumps"); }
    std::string databaseDir() const { return _root.file("plugins/kivoDebug/database"); }
    void writeList(const std::string& deviceName, const std::string& text) const;

    // A synchronous request of the plugin; the parsed response line. `bound` is
    // plain: a request whose work grows with its size passes a bound that grows
    // with it (flashDumpBound, dumpRunsBound).
    Json::Value sync(const std::string& params, const std::string& method = kCrDump,
                     vantrel_test::Bound bound = dumpRunsBound(1));
    // A job of the plugin; its token.
    std::string startJob(const std::string& params, const std::string& method = kCrDump);
    // The job's report from line 1 once its last line shows a final status.
    // Waits while the job reports: each new line starts `stall` again.
    JobReport waitJob(const std::string& token, vantrel_test::Bound stall = kJobStall);
    // Until the job is at work with `lines` lines in its report (each new line
    // starts `stall` again); a job that ends first fails the wait.
    vantrel_test::WaitResult waitForLines(const std::string& token, size_t lines,
                                          vantrel_test::Bound stall = kJobStall);
    // The job's report lines so far.
    JobReport peekJob(const std::string& token);
    Json::Value core(const std::string& method, const std::string& params);

    // dumpParams(dumpDir(), devUid, more).
    std::string params(const std::string& devUid, const std::string& more = "") const;

private:
    vantrel_test::HostRoot _root;
    std::unique_ptr<vantrel_test::HostProcess> _host;
    int _endSignal = 0;
};

// Holds the flash job of `token` on the adapter `bdf` past its first piece: the
// adapter holds its first transaction (hold_arm(bdf, 1) before the start), then
// steps it on, twice as far each time, until its report shows the first piece;
// it stays held there until the test releases it. False when the job never got
// there (the hold is then disarmed and released).
bool holdPastFirstPiece(DumpHost& host, const std::string& token, const char* bdf);

// Writes the program `tar` into `binDir`: a shell script with `body` after its
// first line. `binDir` is first on the PATH of a host of hostWithTarIn, so a
// stand-in reaches the system's tar as `PATH="${PATH#*:}" tar`.
void writeStandInTar(const std::string& binDir, const std::string& body);
// A host whose PATH has `binDir` first, started under `umask` (-1: the test's).
std::unique_ptr<DumpHost> hostWithTarIn(const std::string& binDir, int umask = -1);

// Files of a directory, sorted.
std::vector<std::string> listDir(const std::string& dir);
// Member names of a .tgz, in archive order.
std::vector<std::string> archiveMembers(const std::string& tgz);
// True when the system's tar reads the .tgz through to its end.
bool archiveIsWhole(const std::string& tgz);
// The text of one member.
std::string archiveMember(const std::string& tgz, const std::string& member);
// The (address, value) pairs of the CrSpace data lines of a dump file.
std::vector<std::pair<unsigned, unsigned>> crWords(const std::string& xml);

}  // namespace dump_test

namespace dump_test {

// Another user's (nobody's) things where the host keeps the lock files of
// `devUid`, whose gateway lock file is `lockFile`, each planted in a /tmp of
// the test's own (their lock directory, a link of theirs at its name, their
// file or link at the lock file's name): the host's `method` of `devUid`
// answers `code` with `openFailure` and after it what is wrong with which
// path and what to do, and makes nothing in their directory nor in the dump
// directory. False, with nothing checked, where no private /tmp can be made.
bool lockPlacesOfAnotherUserRefuse(const char* method, const std::string& devUid, const std::string& lockFile, int code,
                                   const std::string& openFailure);

// /tmp's inodes used up by another user (nobody), with and without root's lock
// directory there, in a /tmp of the test's own (the host's root on a file
// system of its own, so that only the lock can fail): the host's `method` of
// `devUid`, not opened before, answers `code` with `openFailure` and after it
// the name that could not be made and what to do, and writes no warning of a
// dump without a lock. False, with nothing checked, where no private /tmp can
// be made.
bool fullTmpRefusesTheDump(const char* method, const std::string& devUid, const std::string& lockFile, int code,
                           const std::string& openFailure);

// Another user making and removing a link and a directory over and over at
// the lock file's name (in root's lock directory of the format's mode, made
// sticky by the host) and at the lock directory's name, while the host dumps
// `devUid` `dumps` times, root's lock file and directory removed before each
// dump: no dump goes on without its lock (no warning of one on standard error;
// after each dump that answers success, root's lock file is there); each
// other answer names the device lock that was refused. False where no private
// /tmp can be made.
bool flippedLockNamesLeaveNoDumpUnlocked(const char* method, const std::string& devUid, const std::string& lockFile,
                                         int dumps);

}  // namespace dump_test
