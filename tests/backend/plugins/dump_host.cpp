/*
 * Starts a backend host on emulated adapters in a temporary root, sends it dump requests and
 * checks answers, job reports and archives. A DumpHost lays out plugin, register lists and
 * configuration before it launches the process; requests then go out as text lines and come back
 * as JSON, either directly through sync or as a job token that the peek and wait methods follow.
 * Free functions compute expected data and read archives back. The last part obstructs the device
 * lock inside a private /tmp, where the order of local objects matters: /tmp is made first and the
 * host later, so they are destroyed the other way round.
 */
#include "tests/backend/plugins/dump_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <gtest/gtest.h>

#include "tests/emulator/emulator_api.h"
#include "tests/support/child_wait.h"
#include "tests/support/name_flipper.h"
#include "tests/support/own_tmp.h"

namespace dump_test {

const char* const kDefaultList =
    "# test register list\n"
    "0x0,4\n"
    "0xf0000,3\n"
    "0x1f000,2,EXTENDED\n";

const Adapter kAccepted[7] = {
    {"Arvexa4", "0000:03:00.0", 3},   {"Arvexa4LX", "0000:04:00.0", 4}, {"Arvexa5", "0000:05:00.0", 5},
    {"Arvexa6", "0000:06:00.0", 6},   {"Orrinth", "0000:07:00.0", 7},   {"Arvexa6DX", "0000:08:00.0", 8},
    {"Arvexa6LX", "0000:09:00.0", 9},
};

// The row step of 0x10 bytes equals the 4 words each row asks for, so the rows join without gap or
// overlap: from 0x100000 the last row is 0x100000 + 1999 * 0x10 = 0x107cf0.
std::string longList(unsigned base)
{
    std::string list;
    for (unsigned row = 0; row < 2000; ++row) {
        char line[32];
        std::snprintf(line, sizeof line, "0x%x,4\n", base + row * 0x10u);
        list += line;
    }
    return list;
}

bool passesAsSecondProcess(const std::string& stateVar, const char* adapters, const char* role, const char* roleValue,
                           const char* filter)
{
    vantrel_test::Program self;
    // /proc/self/exe names the running test binary whatever its path or the working directory, so
    // the second process runs the same build.
    self.argv = {"/proc/self/exe", std::string("--gtest_filter=") + filter};
    // The preloaded emulator comes ahead of the sanitizer's runtime in the library order, which
    // AddressSanitizer refuses unless verify_asan_link_order is 0. Leak detection is off for this
    // process.
    self.env = {std::string(role) + "=" + roleValue, "LD_PRELOAD=" VANTREL_EMULATOR_LIBRARY,
                std::string("VANTREL_EMULATOR=") + adapters, stateVar,
                "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    self.what = std::string("the second process (") + filter + ")";
    // Bounded: a second process that hangs fails the test instead of the suite.
    const vantrel_test::ProgramRun run = vantrel_test::runProgram(self);
    // The caller's assertion is the failure; what the process said is here.
    if (!run.end.exitedWith(0)) {
        std::printf("%s %s; its output:\n%s\n", self.what.c_str(), run.end.text().c_str(), run.output.c_str());
    }
    return run.end.exitedWith(0);
}

unsigned emulatedWord(unsigned bus, unsigned address)
{
    // Word 0 of an adapter with firmware is its ICMD word: version 1, mailbox at 0x3000.
    if (address == 0) {
        return 0x01003000u;
    }
    // Bus and address both go into the word, so data read from the wrong adapter or the wrong
    // place shows up. On bus 3, address 0x8 gives 0x03000008 ^ 0x5a5a0000 = 0x595a0008. Addresses
    // have to stay below 1 << 24, or they run into the bus bits.
    return ((bus << 24) | address) ^ 0x5a5a0000u;
}

vantrel_test::Bound flashDumpBound(uint64_t bytes)
{
    // Rounds up, so a started MiB counts as a full one: 1 MiB gives 1 and a bound of 20 + 8
    // seconds, one byte more gives 2 and 20 + 16 seconds.
    const uint64_t mib = (bytes + (1u << 20) - 1) >> 20;
    return vantrel_test::Bound(std::chrono::seconds(20)) + vantrel_test::Bound(std::chrono::seconds(8)) * mib;
}

vantrel_test::Bound dumpRunsBound(unsigned runs)
{
    return vantrel_test::Bound(std::chrono::seconds(60)) + vantrel_test::Bound(std::chrono::seconds(60)) * runs;
}

const Json::Value& JobReport::last() const
{
    // Static because a reference to it is returned. ADD_FAILURE does not stop the test, so the
    // caller goes on with this null value and its lookups give null in turn.
    static const Json::Value none;
    if (lines.empty()) {
        ADD_FAILURE() << "the job's report has no line";
        return none;
    }
    return lines.back();
}

std::vector<int> JobReport::progress() const
{
    std::vector<int> out;
    for (const Json::Value& l : lines) {
        // A line without a "progress" member counts as 0, since jsoncpp turns null into that
        // number; the result therefore has one entry for each report line.
        out.push_back(l["progress"].asInt());
    }
    return out;
}

::testing::AssertionResult sameBytes(const std::string& got, const std::string& want)
{
    const size_t common = std::min(got.size(), want.size());
    // This form of std::mismatch does not check the end of the second range, so the search is
    // limited to the length both strings have. For "abcd" against "abXd" it stops at 2.
    const size_t at =
        static_cast<size_t>(std::mismatch(got.begin(), got.begin() + common, want.begin()).first - got.begin());
    // Both conditions are needed: a string that is only the beginning of the other also has no
    // mismatch within the common length.
    if (at == common && got.size() == want.size()) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "got " << got.size() << " bytes, expected " << want.size();
    char first[160];
    if (at < common) {
        // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended and
        // printed as 0xffffff80.
        std::snprintf(first, sizeof first,
                      "; the first difference at offset %zu (0x%zx): 0x%02x where 0x%02x was expected", at, at,
                      static_cast<unsigned char>(got[at]), static_cast<unsigned char>(want[at]));
    } else {
        std::snprintf(first, sizeof first, "; equal as far as the shorter goes (%zu bytes)", common);
    }
    return failure << first;
}

std::string flashImage(uint64_t seed, uint32_t size)
{
    std::string out(size, '\0');
    uint64_t x = seed;
    for (uint32_t a = 0; a < size; a += 8) {
        // The state x advances by a fixed step and only its copy z is mixed, so each value depends
        // on the seed and its position alone. A shorter image of a seed is thus the beginning of a
        // longer one.
        uint64_t z = (x += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        // The second condition cuts the last value short when size is no multiple of 8: with size
        // 10, the value at offset 8 supplies bytes 8 and 9 only.
        for (uint32_t i = 0; i < 8 && a + i < size; ++i) {
            out[a + i] = static_cast<char>(z >> (8 * i));
        }
    }
    return out;
}

vantrel_test::HostOptions emulatedHostOptions(const std::vector<std::string>& extraEnv,
                                              const std::vector<std::string>& preload)
{
    vantrel_test::HostOptions options;
    // The preload list: the emulator, or the test's own, then the others.
    const std::string preloadVar = "LD_PRELOAD=";
    std::string preloads = VANTREL_EMULATOR_LIBRARY;
    for (const std::string& e : extraEnv) {
        // A test's own LD_PRELOAD replaces the emulator library instead of being passed on as a
        // second variable of the same name. If several are given, the last one counts.
        if (e.compare(0, preloadVar.size(), preloadVar) == 0) {
            preloads = e.substr(preloadVar.size());
        } else {
            options.extraEnv.push_back(e);
        }
    }
    for (const std::string& library : preload) {
        preloads += ":" + library;
    }
    options.extraEnv.push_back(preloadVar + preloads);
    // The defaults, unless the test gave its own (another adapter description).
    for (const char* setting : {
             "VANTREL_EMULATOR=" VANTREL_DUMP_ADAPTERS,
#if defined(__SANITIZE_ADDRESS__)
                 "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1",
#endif
         }) {
        // The name keeps its '=', so that the prefix test below matches the whole variable name:
        // VANTREL_EMULATOR_STATE=... in extraEnv does not suppress the default for
        // VANTREL_EMULATOR=.
        const std::string name(setting, std::strchr(setting, '=') + 1);
        if (std::none_of(extraEnv.begin(), extraEnv.end(),
                         [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; })) {
            options.extraEnv.push_back(setting);
        }
    }
    // Long dumps are waited for by their progress; this only ends a host that hangs.
    options.watchdog = std::chrono::milliseconds(600000);
    return options;
}

// Everything the host reads is put in place before the process is created: parent directories
// ahead of their children, then the plugin link, the lists and the configuration. A test that
// needs another list for an adapter writes it with writeList afterwards, before the request that
// uses it.
DumpHost::DumpHost(const std::vector<std::string>& extraEnv, const std::vector<std::string>& preload, int umask)
{
    const std::string plugin = _root.file("plugins/kivoDebug");
    ::mkdir(_root.file("plugins").c_str(), 0755);
    ::mkdir(plugin.c_str(), 0755);
    ::mkdir(databaseDir().c_str(), 0755);
    ::mkdir(dumpDir().c_str(), 0755);
    // The plugin is linked under the directory's own name, beside the database directory. A failed
    // link is reported here, ahead of the requests that would fail because of it.
    EXPECT_EQ(::symlink(VANTREL_KIVO_DEBUG_PLUGIN, (plugin + "/kivoDebug.so").c_str()), 0);
    for (const Adapter& a : kAccepted) {
        writeList(a.name, kDefaultList);
    }
    _root.writeConfig({_root.file("plugins")});
    vantrel_test::HostOptions options = emulatedHostOptions(extraEnv, preload);
    options.umask = umask;
    _host.reset(new vantrel_test::HostProcess(_root, options));
}

// Closing the input tells the host to end, so it has to come before the wait. The members go after
// this body in reverse order of declaration: the process object first, then the root directory it
// worked in.
DumpHost::~DumpHost()
{
    _host->closeInput();
    const vantrel_test::ExitStatus status = _host->wait();
    // A sanitizer's report ends the host with another status. A host whose end
    // was reported (HostEnded) has had its failure.
    if (_host->endReported()) {
    } else if (_endSignal) {
        EXPECT_EQ(status.signal, _endSignal);
    } else {
        EXPECT_TRUE(status.exited && status.code == 0);
    }
    // HasFailure covers the whole current test, not just this host, so a failed assertion anywhere
    // before this point also brings out the host's output.
    if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "host ended (exited " << status.exited << ", code " << status.code << ", signal "
                      << status.signal << "); its standard error:\n"
                      << _host->errorText() << "\nthe end of its log:\n"
                      << [this] {
                             // Only the last 3000 bytes of a long log are shown, where the events
                             // nearest the host's end are.
                             const std::string log = _root.readLog();
                             return log.size() > 3000 ? log.substr(log.size() - 3000) : log;
                         }();
    }
}

// The list is found by its file name, so deviceName has to be the device-table name, such as
// Arvexa5 for Arvexa5.csv.
void DumpHost::writeList(const std::string& deviceName, const std::string& text) const
{
    vantrel_test::writeFile(databaseDir() + "/" + deviceName + ".csv", text);
}

// The text is joined without escaping. `more` goes in right before the closing brace and so has to
// begin with a comma, as in ,"name":1; dir and devUid must hold no quote or backslash.
std::string dumpParams(const std::string& dir, const std::string& devUid, const std::string& more)
{
    return "{\"devUid\":\"" + devUid + "\",\"dumpDir\":\"" + dir + "\"" + more + "}";
}

std::string DumpHost::params(const std::string& devUid, const std::string& more) const
{
    return dumpParams(dumpDir(), devUid, more);
}

// The 1 after the method asks for the result in the response itself; startJob sends 2 there and
// gets a job token back.
Json::Value DumpHost::sync(const std::string& params, const std::string& method, vantrel_test::Bound bound)
{
    return vantrel_test::parseJson(_host->request("kivoDebug " + method + " 1 " + params, bound));
}

// When the answer has no token the expectation fails with the whole answer in its message, but the
// test runs on with an empty token.
std::string DumpHost::startJob(const std::string& params, const std::string& method)
{
    Json::Value answer = vantrel_test::parseJson(_host->request("kivoDebug " + method + " 2 " + params));
    EXPECT_TRUE(answer["result"].isMember("jobToken")) << answer.toStyledString();
    return answer["result"]["jobToken"].asString();
}

Json::Value DumpHost::core(const std::string& method, const std::string& params)
{
    return vantrel_test::parseJson(_host->request("core " + method + " 1 " + params));
}

// Reading a report that has its final line uses it up, so a caller that may meet the end of the
// job has to keep what this returns. An answer without a result gives a report with no lines.
JobReport DumpHost::peekJob(const std::string& token)
{
    // Without a final line the report stays; read it whole each time.
    Json::Value answer = core("GetApplicationJobStatus", "{\"jobToken\":\"" + token + "\",\"startIdx\":1}");
    JobReport r;
    for (const Json::Value& l : answer["result"]) {
        r.lines.push_back(l);
    }
    return r;
}

vantrel_test::WaitResult DumpHost::waitForLines(const std::string& token, size_t lines, vantrel_test::Bound stall)
{
    JobReport report;
    // Any status other than "Running" counts as the end, success and failure alike. An empty
    // report means that the job has not said anything yet.
    const auto ended = [&] { return !report.lines.empty() && report.lines.back()["status"].asString() != "Running"; };
    // The condition also holds when the job has ended, so a job that stops early is noticed at
    // once and not after the stall time. The second function measures progress by the report the
    // condition fetched last.
    const vantrel_test::WaitResult waited = vantrel_test::waitWithProgress(
        [&] {
            report = peekJob(token);
            return report.lines.size() >= lines || ended();
        },
        [&] { return report.lines.size(); }, stall);
    // An ended job fails the wait even if it wrote enough lines: callers want a job still at work.
    // With lines = 2, a job that finished after 5 lines is a failure here.
    if (waited && ended()) {
        // Read whole, the report is gone: what it said is only here.
        return vantrel_test::WaitResult::ranOut("the job ended instead: " + report.lines.back().toStyledString());
    }
    return waited;
}

JobReport DumpHost::waitJob(const std::string& token, vantrel_test::Bound stall)
{
    JobReport report;
    for (const Json::Value& l : vantrel_test::waitForJobEnd(*_host, token, stall)) {
        report.lines.push_back(l);
    }
    return report;
}

bool holdPastFirstPiece(DumpHost& host, const std::string& token, const char* bdf)
{
    const VantrelEmulatorApi* emu = vantrel_emulator_api();
    // The steps are 1, 2, 4 and so on up to 1 << 23, so a distant first piece is reached in at
    // most 24 rounds, while the small early steps keep the job from running far past a near one.
    for (uint32_t step = 1; step < (1u << 24); step *= 2) {
        // The report is looked at only once the adapter is held. A job that ended or hangs never
        // gets to the hold, and the loop gives up.
        if (!vantrel_test::waitFor([&] { return emu->hold_waiting(bdf) == 1; })) {
            break;
        }
        if (host.peekJob(token).lines.size() >= 2) {
            return true;
        }
        // The next hold is armed before the present one is released; the other way round the job
        // could run on with nothing to stop it.
        emu->hold_arm(bdf, step);
        emu->hold_release(bdf);
    }
    // Arming with 0 disarms the hold, and the release then frees a transaction that may still
    // wait, so the job can finish and the host can end.
    emu->hold_arm(bdf, 0);
    emu->hold_release(bdf);
    return false;
}

void writeStandInTar(const std::string& binDir, const std::string& body)
{
    const std::string path = binDir + "/tar";
    vantrel_test::writeFile(path, "#!/bin/sh\n" + body);
    // The script needs its execute bits, or the PATH search for tar would pass over it to the
    // system's program.
    EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
}

std::unique_ptr<DumpHost> hostWithTarIn(const std::string& binDir, int umask)
{
    const char* inherited = std::getenv("PATH");
    return std::unique_ptr<DumpHost>(
        new DumpHost({"PATH=" + binDir + ":" + (inherited ? inherited : "/usr/bin:/bin")}, {}, umask));
}

std::vector<std::string> listDir(const std::string& dir)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            // Skips "." and ".." and with them any other name that begins with a dot. A directory
            // that cannot be opened gives the same empty list as an empty one.
            if (e->d_name[0] != '.') {
                out.push_back(e->d_name);
            }
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// What the system's tar with these arguments writes on its standard output
// (the callers judge it).
std::string tar(const std::vector<std::string>& arguments)
{
    vantrel_test::Program program;
    program.argv = {"/bin/tar"};
    program.argv.insert(program.argv.end(), arguments.begin(), arguments.end());
    // Keeps tar's messages out of the output, where they would be taken for member names or member
    // text.
    program.separateErrors = true;
    return vantrel_test::runProgram(program).output;
}

}  // namespace

std::vector<std::pair<unsigned, unsigned>> crWords(const std::string& xml)
{
    std::vector<std::pair<unsigned, unsigned>> out;
    // A data line holds one or two pairs, and group 3 is the optional second one as a whole.
    // "00000000 01003000 00000004 595a0004" after two tabs gives (0x0, 0x01003000) and (0x4,
    // 0x595a0004). Lines of any other form are passed over.
    std::regex line("\t\t([0-9a-f]{8}) ([0-9a-f]{8})( ([0-9a-f]{8}) ([0-9a-f]{8}))?\n");
    for (std::sregex_iterator it(xml.begin(), xml.end(), line), end; it != end; ++it) {
        out.emplace_back(std::stoul((*it)[1], nullptr, 16), std::stoul((*it)[2], nullptr, 16));
        // Without a second pair groups 4 and 5 are empty, and std::stoul throws on an empty
        // string.
        if ((*it)[3].matched) {
            out.emplace_back(std::stoul((*it)[4], nullptr, 16), std::stoul((*it)[5], nullptr, 16));
        }
    }
    return out;
}

std::vector<std::string> archiveMembers(const std::string& tgz)
{
    std::vector<std::string> out;
    // With --force-local a colon in the archive's name is part of the file name; otherwise tar
    // would take what is before it for a remote host.
    const std::string text = tar({"--list", "--gzip", "--force-local", "--file=" + tgz});
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        out.push_back(text.substr(start, nl - start));
        // A last line without a newline has to end the loop here: npos + 1 wraps to 0 and would
        // start the list over.
        start = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

// Goes by tar's exit status, which archiveMembers and archiveMember do not look at: from a cut-off
// archive those can still return what tar wrote before it met the damage.
bool archiveIsWhole(const std::string& tgz)
{
    vantrel_test::Program program;
    program.argv = {"/bin/tar", "--list", "--gzip", "--force-local", "--file=" + tgz};
    return vantrel_test::runProgram(program).end.exitedWith(0);
}

std::string archiveMember(const std::string& tgz, const std::string& member)
{
    // The "--" ends the options, so a member name beginning with a dash is still taken as a name.
    // Nothing is unpacked to disk, and a member that is not there gives an empty string.
    return tar({"--extract", "--to-stdout", "--gzip", "--force-local", "--file=" + tgz, "--", member});
}

}  // namespace dump_test

namespace dump_test {

namespace {

const uid_t kNobody = 65534;
const char* const kLockDir = "/tmp/selvark_lockfiles";
const char* const kTheirDir = "/tmp/theirs";
const char* const kRemoveIt = ": remove it; the next device access makes it anew";

bool theirDirectory(const char* path, mode_t mode)
{
    // mkdir's mode is reduced by the umask (0777 under 022 becomes 0755), so chmod sets it again.
    // Giving the directory away needs root's rights, and a path that already exists makes the
    // whole call fail.
    return ::mkdir(path, mode) == 0 && ::chmod(path, mode) == 0 && ::chown(path, kNobody, kNobody) == 0;
}

// Root's lock directory as the format and its peers make it.
bool rootsOpenLockDirectory()
{
    return ::mkdir(kLockDir, 0777) == 0 && ::chmod(kLockDir, 0777) == 0;
}

bool theirLink(const char* target, const std::string& at)
{
    // lchown changes the owner of the link itself; chown would follow it to the target, which need
    // not exist.
    return ::symlink(target, at.c_str()) == 0 && ::lchown(at.c_str(), kNobody, kNobody) == 0;
}

// Another user's thing planted where the lock files go, and the refusal it gets.
struct ForeignLockPlace {
    const char* what;
    // A plain function pointer, so the lambdas assigned to it cannot capture anything; that is why
    // the lock file's path comes in as an argument.
    bool (*plant)(const std::string& lockFile);
    std::string reason;
    std::string theirDir;  // a directory of theirs that must stay empty, or ""
};

std::vector<ForeignLockPlace> foreignLockPlaces(const std::string& lockFile)
{
    return {
        {"their lock directory, open to all", [](const std::string&) { return theirDirectory(kLockDir, 0777); },
         std::string("device lock directory is owned by another user: ") + kLockDir + kRemoveIt, kLockDir},
        {"a link of theirs at the lock directory's name",
         [](const std::string&) { return theirDirectory(kTheirDir, 0777) && theirLink(kTheirDir, kLockDir); },
         std::string("device lock directory is a link: ") + kLockDir + kRemoveIt, kTheirDir},
        {"their file at the lock file's name",
         [](const std::string& file) {
             // The directory has to be root's and in order here, or the host would refuse it and
             // never come to look at the file.
             if (!rootsOpenLockDirectory()) {
                 return false;
             }
             const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
             const bool made = fd >= 0 && ::fchown(fd, kNobody, kNobody) == 0;
             if (fd >= 0) {
                 ::close(fd);
             }
             return made;
         },
         "device lock file is owned by another user: " + lockFile + kRemoveIt, ""},
        {"a link of theirs at the lock file's name",
         [](const std::string& file) {
             // The link points to a name that does not exist in their directory. Were the host to
             // create its lock file through the link, "target" would appear there and the caller's
             // check for an empty directory would fail.
             return rootsOpenLockDirectory() && theirDirectory(kTheirDir, 0777) &&
                    theirLink("/tmp/theirs/target", file);
         },
         "device lock file is a link: " + lockFile + kRemoveIt, kTheirDir},
    };
}

}  // namespace

bool lockPlacesOfAnotherUserRefuse(const char* method, const std::string& devUid, const std::string& lockFile, int code,
                                   const std::string& openFailure)
{
    for (const ForeignLockPlace& c : foreignLockPlaces(lockFile)) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh /tmp, so what an earlier one planted is gone. The host is
        // declared after it and therefore ends while this /tmp is still in place.
        vantrel_test::OwnTmp tmp;
        if (!tmp.ok()) {
            return false;
        }
        if (!c.plant(lockFile)) {
            ADD_FAILURE() << "cannot be planted";
            continue;
        }
        DumpHost host;
        const Json::Value answer = host.sync(host.params(devUid), method, flashDumpBound(1u << 20));
        EXPECT_EQ(answer["error"]["code"].asInt(), code) << answer.toStyledString();
        EXPECT_EQ(answer["error"]["message"].asString(), openFailure + c.reason);
        if (!c.theirDir.empty()) {
            EXPECT_TRUE(listDir(c.theirDir).empty());
        }
        EXPECT_TRUE(listDir(host.dumpDir()).empty());
    }
    return true;
}

namespace {

const char* const kHostFs = "/tmp/host-fs";
const char* const kMakeRoom = ": make room in /tmp (df -i /tmp shows its inodes), then try again";

// A tmpfs of its own at /tmp/host-fs, named by TMPDIR while the object
// lives: a host root made then is not on /tmp's file system.
class HostFileSystem {
public:
    HostFileSystem()
    {
        const char* tmpdir = ::getenv("TMPDIR");
        _hadTmpdir = tmpdir != nullptr;
        // The value is copied before setenv below, which may make the pointer from getenv invalid.
        _savedTmpdir = tmpdir ? tmpdir : "";
        // The chain stops at the first failure, so TMPDIR is changed only once the file system is
        // mounted there.
        _ok = ::mkdir(kHostFs, 0755) == 0 &&
              ::mount("vantrel-test-host", kHostFs, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0 &&
              ::setenv("TMPDIR", kHostFs, 1) == 0;
    }
    // The detaching unmount works even if something still uses the file system. TMPDIR gets its
    // old value back, or is removed if it was not set before, since an empty value is not the same
    // as none.
    ~HostFileSystem()
    {
        ::umount2(kHostFs, MNT_DETACH);
        if (_hadTmpdir) {
            ::setenv("TMPDIR", _savedTmpdir.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    // A copy would unmount and restore TMPDIR a second time when it is destroyed.
    HostFileSystem(const HostFileSystem&) = delete;
    HostFileSystem& operator=(const HostFileSystem&) = delete;
    bool ok() const { return _ok; }

private:
    bool _ok = false;
    bool _hadTmpdir = false;
    std::string _savedTmpdir;
};

// /tmp given room for a few more inodes only, which nobody then uses up with
// empty files; true when they ran out (ENOSPC).
bool nobodyUsesUpTmpsInodes()
{
    struct statvfs vfs {};
    if (::statvfs("/tmp", &vfs) != 0) {
        return false;
    }
    // Inodes in use plus 16: with 1000 in all and 990 free, 10 are in use and the new limit is 26.
    // The remount needs /tmp to be a tmpfs, and callers make a private one first, so the system's
    // own /tmp keeps its limit.
    const std::string inodes = "nr_inodes=" + std::to_string(vfs.f_files - vfs.f_ffree + 16);
    if (::mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, inodes.c_str()) != 0) {
        ADD_FAILURE() << "cannot limit /tmp's inodes: " << strerror(errno);
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // Groups go before the user: once setuid has given up root, the process may no longer
        // change them. The child leaves by _exit, so the parent's exit handlers and buffered
        // output are not run twice.
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
            _exit(2);
        }
        for (int n = 0; n < 100000; ++n) {
            const std::string name = "/tmp/filler-" + std::to_string(n);
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) {
                // Only running out of space counts as success; another error ends with 1, as does
                // creating all 100000 files without meeting the limit.
                _exit(errno == ENOSPC ? 0 : 1);
            }
            ::close(fd);
        }
        _exit(1);
    }
    return pid > 0 && vantrel_test::reapChild(pid, "the filler", std::chrono::seconds(30)).exitedWith(0);
}

// Root's lock file, and with `directory` its lock directory, removed when
// they are there (as a reboot or a /tmp clean-up does).
void removeRootsLock(const std::string& lockFile, bool directory)
{
    // lstat looks at the name itself, so a link is not followed to what it points at, and things
    // of another user are left alone. The file goes before the directory because rmdir removes
    // only an empty one.
    struct stat st {};
    if (::lstat(lockFile.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0) {
        ::unlink(lockFile.c_str());
    }
    if (directory && ::lstat(kLockDir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0) {
        ::rmdir(kLockDir);
    }
}

}  // namespace

bool fullTmpRefusesTheDump(const char* method, const std::string& devUid, const std::string& lockFile, int code,
                           const std::string& openFailure)
{
    // The two cases make different steps fail: without a lock directory the host already fails to
    // make that, and with root's directory in place it gets as far as the lock file.
    const struct {
        const char* what;
        bool lockDir;
        std::string reason;
    } cases[] = {
        {"no lock directory yet", false,
         std::string("device lock directory cannot be made: ") + kLockDir + ": No space left on device" + kMakeRoom},
        {"root's lock directory of the format's mode", true,
         "device lock file cannot be made: " + lockFile + ": No space left on device" + kMakeRoom},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vantrel_test::OwnTmp tmp;
        if (!tmp.ok()) {
            return false;
        }
        // Mounted inside the private /tmp, so it has to come after tmp. The host's root then lies
        // on a file system that the inode limit does not touch.
        HostFileSystem hostFs;
        if (!hostFs.ok() || (c.lockDir && !rootsOpenLockDirectory())) {
            ADD_FAILURE() << "cannot be set up: " << strerror(errno);
            continue;
        }
        DumpHost host;
        // The host is created while /tmp still has room, and its device is first opened by the
        // request below, so it is that open which meets the full file system.
        if (!nobodyUsesUpTmpsInodes()) {
            ADD_FAILURE() << "/tmp's inodes were not used up";
            continue;
        }
        const Json::Value answer = host.sync(host.params(devUid), method, flashDumpBound(1u << 20));
        EXPECT_EQ(answer["error"]["code"].asInt(), code) << answer.toStyledString();
        EXPECT_EQ(answer["error"]["message"].asString(), openFailure + c.reason);
        EXPECT_EQ(host.process().errorText().find("Warrning"), std::string::npos) << host.process().errorText();
    }
    return true;
}

bool flippedLockNamesLeaveNoDumpUnlocked(const char* method, const std::string& devUid, const std::string& lockFile,
                                         int dumps)
{
    const struct {
        const char* what;
        bool lockDir;  // root's, the format's mode, made first
        std::string name;
    } cases[] = {
        {"at the lock file's name", true, lockFile},
        {"at the lock directory's name", false, kLockDir},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vantrel_test::OwnTmp tmp;
        if (!tmp.ok()) {
            return false;
        }
        if (c.lockDir && !rootsOpenLockDirectory()) {
            ADD_FAILURE() << "cannot be set up: " << strerror(errno);
            continue;
        }
        DumpHost host;
        // Declared after the host, so the flipper is destroyed before the host and the private
        // /tmp are.
        vantrel_test::NameFlipper flipper(c.name, kNobody);
        if (!flipper.started()) {
            ADD_FAILURE() << "the flipper did not start";
            continue;
        }
        int succeeded = 0;
        int withoutLockFile = 0;
        for (int i = 0; i < dumps; ++i) {
            // The directory is removed only in the case that flips the directory's name; in the
            // other one root's directory has to stay, as the flipper works inside it.
            removeRootsLock(lockFile, !c.lockDir);
            const Json::Value answer = host.sync(host.params(devUid), method, flashDumpBound(1u << 20));
            const std::string archive = answer["result"]["dumpFilePath"].asString();
            if (archive.empty()) {
                EXPECT_NE(answer["error"]["message"].asString().find("device lock "), std::string::npos)
                    << answer.toStyledString();
                continue;
            }
            ++succeeded;
            // The archive's path is all that is needed, so the file is deleted and repeated dumps
            // do not pile up.
            std::remove(archive.c_str());
            struct stat st {};
            // After a success the name must be a regular file owned by root. A link, another
            // user's file or nothing at all means that the dump ran without leaving its lock
            // there.
            if (::lstat(lockFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) {
                ++withoutLockFile;
            }
        }
        // The counts are known only after the loop, so the trace is added here; it tells with a
        // failure how many dumps and flips were behind it.
        SCOPED_TRACE(std::to_string(succeeded) + " of " + std::to_string(dumps) + " dumps answered success, " +
                     std::to_string(flipper.rounds()) + " rounds of the flipper");
        EXPECT_EQ(withoutLockFile, 0);
        EXPECT_EQ(host.process().errorText().find("Warrning"), std::string::npos);
    }
    return true;
}

}  // namespace dump_test
