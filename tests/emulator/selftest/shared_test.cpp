// One adapter seen by many: threads of one process, forked processes, and
// unrelated processes attached to one state file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

#include "tests/emulator/emulator_api.h"
#include "tests/emulator/selftest/gateway_client.h"
#include "tests/support/child_wait.h"
#include "tests/support/time_bound.h"

namespace {

// Exercises one emulated adapter from several threads and processes at once. Contending writers
// increment a shared word under the gateway semaphore, and the final sum shows whether an update
// was lost. For unrelated processes the program executes itself again with a gtest filter that
// picks one SharedHelper test, passing the description, state file and role in the environment.
// The helper's exit status, signal or standard error carries its result back to the parent test,
// which also removes the temporary files.
const char* kBdf = "0000:03:00.0";

// Read-modify-write of one CR word inside the semaphore, `n` times.
void increments(uint32_t address, int n)
{
    // Each caller opens its own descriptor and keeps its own ticket, so threads share only the
    // device.
    selftest::Gateway g = selftest::open_gateway(kBdf);
    ASSERT_GE(g.fd, 0);
    for (int i = 0; i < n; ++i) {
        // take() gives up after 100 attempts, too few to rely on under contention, so this loops
        // until it wins and yields the processor between attempts.
        while (!g.try_take())
            sched_yield();
        uint32_t v = 0;
        // One semaphore hold spans both the read and the write. With read_word and write_word the
        // semaphore would be free in between: two writers could both read 5 and both store 6,
        // losing an increment.
        ASSERT_TRUE(g.select(2));
        ASSERT_TRUE(g.read(address, v));
        ASSERT_TRUE(g.write(address, v + 1));
        ASSERT_TRUE(g.release());
    }
    close(g.fd);
}

// Looks at the word through the emulator's API instead of the gateway, so the check needs no
// semaphore.
uint32_t word(uint32_t address)
{
    uint32_t v = 0;
    vantrel_emulator_api()->peek(kBdf, 2, address, &v);
    return v;
}

TEST(SharedModel, ThreadsSerialiseOnTheSemaphore)
{
    ASSERT_NE(vantrel_emulator_api(), nullptr);
    // An unset word reads as a value derived from its address, so the counter has to be set to 0
    // before the sum can be compared.
    vantrel_emulator_api()->poke(kBdf, 2, 0x8000, 0);
    // Clears earlier tests' events; the exact count of takes below depends on it.
    vantrel_emulator_api()->trace_reset(kBdf);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(increments, 0x8000, 200);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(word(0x8000), 800u);
    vantrel_emulator_stats s{};
    vantrel_emulator_api()->trace_stats(kBdf, &s);
    EXPECT_EQ(s.unlocked_accesses, 0u);
    EXPECT_EQ(s.foreign_releases, 0u);
    // Four threads with 200 increments each take the semaphore 800 times; attempts that found it
    // held must not be counted.
    EXPECT_EQ(s.semaphore_takes, 800u);
    EXPECT_EQ(s.semaphore, 0u);
}

TEST(SharedModel, ForkedProcessesShareTheAdapter)
{
    ASSERT_NE(vantrel_emulator_api(), nullptr);
    // Done before the fork, so that neither process can reset the counter after the other has
    // begun.
    vantrel_emulator_api()->poke(kBdf, 2, 0x8004, 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        increments(0x8004, 300);
        // The parent cannot see assertion failures recorded in the child, so they travel in the
        // exit status. _exit ends the child here, without running the remaining tests or the exit
        // handlers inherited from the parent.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    // The parent increments while the child does, 300 times each, so 600 is reached only if the
    // two exclude each other across processes.
    increments(0x8004, 300);
    ASSERT_TRUE(vantrel_test::reapChild(child, "the forked writer", std::chrono::seconds(60)).exitedWith(0));
    EXPECT_EQ(word(0x8004), 600u);
}

// Starts this program again with the emulator's environment and extra settings,
// its standard error into efd.
pid_t spawn_self(const std::string& filter, const std::vector<std::string>& env, int efd, bool no_description = false)
{
    // Returns without waiting, so a caller can have several helpers running at once and must reap
    // each one.
    pid_t child = fork();
    if (child == 0) {
        if (no_description)
            unsetenv("VANTREL_EMULATOR");
        // putenv keeps the pointer rather than a copy; the strings stay alive in env until execl
        // replaces the process.
        for (const auto& e : env)
            putenv(const_cast<char*>(e.c_str()));
        dup2(efd, 2);
        std::string arg = "--gtest_filter=" + filter;
        execl("/proc/self/exe", "self", arg.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails; 127 sets that apart from the 1 of a failed gtest run.
        _exit(127);
    }
    return child;
}

// Runs this program again with the emulator's environment and extra settings.
int run_self(const std::string& filter, const std::vector<std::string>& env, std::string* err = nullptr,
             bool no_description = false)
{
    // A file takes the child's errors, so the child cannot block on a full pipe while the parent
    // is waiting for it to end.
    char err_path[] = "/tmp/vemu_selftest_errXXXXXX";
    int efd = mkstemp(err_path);
    pid_t child = spawn_self(filter, env, efd, no_description);
    const int status = vantrel_test::reapChild(child, "the helper " + filter, std::chrono::seconds(60)).status;
    if (err) {
        char buf[4096];
        // The child's writes moved the file offset that both processes share, so the read names
        // offset 0 explicitly. At most the first 4096 bytes are kept.
        ssize_t n = pread(efd, buf, sizeof buf, 0);
        err->assign(buf, n > 0 ? size_t(n) : 0);
    }
    close(efd);
    unlink(err_path);
    // This is the raw wait status, which callers take apart with WIFEXITED or WIFSIGNALED.
    return status;
}

TEST(SharedModel, UnrelatedProcessesAttachToOneStateFile)
{
    char dir[] = "/tmp/vemu_selftest_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string state = std::string("VANTREL_EMULATOR_STATE=") + dir + "/state";
    // The writer has exited before the reader starts, so the marker can reach the second helper
    // only if the state outlives the process that made it.
    int st = run_self("SharedHelper.WriteMarker", {state, "VEMU_SELFTEST_ROLE=helper"});
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    st = run_self("SharedHelper.ReadMarker", {state, "VEMU_SELFTEST_ROLE=helper"});
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    unlink((std::string(dir) + "/state").c_str());
    rmdir(dir);
}

// The pattern must end in XXXXXX, which mkstemp replaces in the copy held by path. Returns the new
// file's name, or an empty string on failure; the caller unlinks the file.
std::string write_temp(const char* pattern, const std::string& text)
{
    std::string path = pattern;
    int fd = mkstemp(path.data());
    if (fd < 0)
        return "";
    if (write(fd, text.data(), text.size()) != ssize_t(text.size()))
        path.clear();
    close(fd);
    return path;
}

// A process that attaches while the state's maker is still setting up its
// agents waits for the whole device: it never sees a word the setup sets unset.
TEST(SharedModel, AProcessAttachingDuringSetupWaitsForTheWholeDevice)
{
    char dir[] = "/tmp/vemu_selftest_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/state";
    const std::string desc = write_temp("/tmp/vemu_selftest_slowXXXXXX",
                                        "{\"adapters\": [{\"bdf\": \"0000:03:00.0\", \"device_id\": \"0x7a10\", "
                                        "\"hw_id\": \"0x209\", \"selftest_agent\": {\"setup\": {\"word\": \"0x5200\", "
                                        "\"value\": \"0x5e70\", \"pause_ms\": 500}}}]}");
    ASSERT_FALSE(desc.empty());
    const std::vector<std::string> env = {"VANTREL_EMULATOR=" + desc, "VANTREL_EMULATOR_STATE=" + file,
                                          "VEMU_SELFTEST_ROLE=helper"};
    // spawn_self rather than run_self, which would wait for the maker to end before the late
    // helper could start. Both write their errors to this program's standard error.
    const pid_t maker = spawn_self("SharedHelper.ReadSetupWord", env, 2);
    ASSERT_GT(maker, 0);
    // The maker has sized the state: its setup has begun.
    EXPECT_TRUE(vantrel_test::waitFor([&] {
        struct stat st {};
        return stat(file.c_str(), &st) == 0 && st.st_size > 0;
    }));
    const pid_t late = spawn_self("SharedHelper.ReadSetupWord", env, 2);
    ASSERT_GT(late, 0);
    for (pid_t p : {maker, late}) {
        const char* const who = p == maker ? "the maker" : "the late helper";
        EXPECT_TRUE(vantrel_test::reapChild(p, who, std::chrono::seconds(60)).exitedWith(0)) << who;
    }
    unlink(desc.c_str());
    unlink(file.c_str());
    rmdir(dir);
}

// Every object of the description is checked, the agents' sections included.
TEST(SharedModel, ABrokenDescriptionStopsTheProgramWithAReason)
{
    // Each extra is spliced into an otherwise plain adapter object, and reason is a piece of text
    // the error output must contain.
    const struct {
        const char* extra;  // members of the adapter
        const char* reason;
    } cases[] = {
        {"\"colour\": 1", "adapter: unknown key \"colour\""},
        {"\"firmware\": {\"colour\": 1}", "\"firmware\": unknown key \"colour\""},
        {"\"firmware\": {\"mgir\": {\"colour\": 1}}", "\"firmware.mgir\": unknown key \"colour\""},
        {"\"firmware\": {\"cmdif\": {\"colour\": 1}}", "\"firmware.cmdif\": unknown key \"colour\""},
        {"\"firmware\": {\"cmdif\": {\"phy_uc\": {\"colour\": 1}}}",
         "\"firmware.cmdif.phy_uc\": unknown key \"colour\""},
        {"\"firmware\": {\"cmdif\": []}", "\"firmware.cmdif\": must be an object"},
        // a 64-bit destination slot has no room for a reformat id
        {"\"firmware\": {\"flow_steering\": {\"tables\": [{\"id\": 1, \"entries\": [{\"index\": 0, "
         "\"destinations\": [{\"type\": 0, \"id\": 1, \"packet_reformat_id\": 2}]}]}]}}",
         "a basic destination has no \"packet_reformat_id\""},
        // the firmware's register store
        {"\"firmware\": {\"registers\": {\"0x907f\": {\"size\": 72, \"colour\": 1}}}",
         "\"firmware\" \"registers.0x907f\": unknown key \"colour\""},
        {"\"firmware\": {\"registers\": {\"mcam\": {\"size\": 72}}}", "\"registers.mcam\": not a register id"},
        {"\"firmware\": {\"registers\": {\"0x10000\": {\"size\": 8}}}", "\"registers.0x10000\": not a register id"},
        {"\"firmware\": {\"registers\": {\"0x9020\": {\"size\": 160}}}", "the firmware models this register"},
        {"\"firmware\": {\"registers\": {\"0x907f\": {\"size\": 6}}}", "size is 4 to 1004 bytes"},
        {"\"firmware\": {\"registers\": {\"0x907f\": {\"size\": 4, \"image\": \"01 02 03 04 05\"}}}",
         "image longer than size"},
        {"\"firmware\": {\"registers\": {\"0x907f\": {\"size\": 4, \"methods\": [\"put\"]}}}", "methods is a list of"},
    };
    for (const auto& c : cases) {
        const std::string path = write_temp(
            "/tmp/vemu_selftest_badXXXXXX",
            std::string("{\"adapters\": [{\"bdf\": \"0000:03:00.0\", \"device_id\": \"0x7a10\", ") + c.extra + "}]}");
        std::string err;
        int st = run_self("SharedHelper.TouchDevice", {"VANTREL_EMULATOR=" + path, "VEMU_SELFTEST_ROLE=helper"}, &err);
        unlink(path.c_str());
        // Death by SIGABRT is required; an ordinary exit, even with a failure code, does not pass.
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGABRT) << c.extra;
        EXPECT_NE(err.find(c.reason), std::string::npos) << c.extra << ": " << err;
    }
}

TEST(SharedModel, TraceFileGetsOneLinePerEvent)
{
    // Created empty beforehand because the description written next has to name its path.
    const std::string trace = write_temp("/tmp/vemu_selftest_traceXXXXXX", "");
    const std::string desc =
        write_temp("/tmp/vemu_selftest_descXXXXXX", "{\"trace\": \"" + trace +
                                                        "\", \"adapters\": [{\"bdf\": \"0000:03:00.0\", "
                                                        "\"device_id\": \"0x7a10\", \"hw_id\": \"0x209\"}]}");
    ASSERT_FALSE(trace.empty());
    ASSERT_FALSE(desc.empty());
    int st = run_self("SharedHelper.ReadHardwareId", {"VANTREL_EMULATOR=" + desc, "VEMU_SELFTEST_ROLE=helper"});
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    std::string text(8192, '\0');
    int fd = open(trace.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // A failed read returns -1, which would become a huge size; clamping it to 0 leaves an empty
    // text, and the searches below then fail.
    text.resize(size_t(std::max<ssize_t>(0, read(fd, text.data(), text.size()))));
    close(fd);
    unlink(trace.c_str());
    unlink(desc.c_str());
    EXPECT_NE(text.find("0000:03:00.0 pid="), std::string::npos) << text;
    EXPECT_NE(text.find(" sem_take "), std::string::npos) << text;
    // The address is the one ReadHardwareId reads, and the value comes from the description's
    // hw_id.
    EXPECT_NE(text.find(" gw_read space=2 addr=0x000f0014 value=0x00000209"), std::string::npos) << text;
    EXPECT_NE(text.find(" sem_release "), std::string::npos) << text;
}

TEST(SharedModel, WithoutADescriptionNoDeviceExists)
{
    // The final true removes VANTREL_EMULATOR, which the helper would otherwise inherit from this
    // program.
    int st = run_self("SharedHelper.SeesNoDevice", {"VEMU_SELFTEST_ROLE=helper"}, nullptr, true);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

// These tests are halves of the ones above and make sense only in a process they start. In an
// ordinary run the role is unset and SetUp skips the body. A skip is not a failure, so a parent
// that forgot the role would see exit status 0 with nothing checked.
class SharedHelper : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* role = std::getenv("VEMU_SELFTEST_ROLE");
        if (!role || std::strcmp(role, "helper") != 0)
            GTEST_SKIP() << "helper of another test";
    }
};

TEST_F(SharedHelper, WriteMarker)
{
    selftest::Gateway g = selftest::open_gateway(kBdf);
    ASSERT_TRUE(g.write_word(2, 0x9000, 0x5eed));
}

TEST_F(SharedHelper, ReadMarker)
{
    selftest::Gateway g = selftest::open_gateway(kBdf);
    uint32_t v = 0;
    ASSERT_TRUE(g.read_word(2, 0x9000, v));
    EXPECT_EQ(v, 0x5eedu);
}

// Run by both the maker and the late helper. An unset 0x5200 would read 0xa5a5f7a5, so reading too
// early shows up as a mismatch.
TEST_F(SharedHelper, ReadSetupWord)
{
    selftest::Gateway g = selftest::open_gateway(kBdf);
    uint32_t v = 0;
    ASSERT_TRUE(g.read_word(2, 0x5200, v));
    EXPECT_EQ(v, 0x5e70u);
}

// Asserts nothing and ignores the result; the parent judges the run by its signal and error text.
TEST_F(SharedHelper, TouchDevice)
{
    access("/sys/bus/pci/devices", F_OK);
}

TEST_F(SharedHelper, ReadHardwareId)
{
    selftest::Gateway g = selftest::open_gateway(kBdf);
    uint32_t v = 0;
    ASSERT_TRUE(g.read_word(2, 0xf0014, v));
    EXPECT_EQ(v, 0x209u);
}

TEST_F(SharedHelper, SeesNoDevice)
{
    DIR* d = opendir("/sys/bus/pci/devices");
    ASSERT_NE(d, nullptr);
    int entries = 0;
    while (dirent* e = readdir(d))
        entries += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(entries, 0);
    EXPECT_NE(access("/sys/bus/pci/devices/0000:03:00.0/config", F_OK), 0);
    FILE* f = fopen("/proc/bus/pci/devices", "r");
    ASSERT_NE(f, nullptr);
    // The file must exist and open, yet hold no bytes.
    EXPECT_EQ(fgetc(f), EOF);
    fclose(f);
}

}  // namespace
