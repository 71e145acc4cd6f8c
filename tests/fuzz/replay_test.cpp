// Runs a fuzz target over its checked-in seed corpus (normal builds).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/backend/common/temp_dir.h"
#include "tests/support/child_wait.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(FuzzReplay, SeedCorpus)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(FUZZ_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
        count++;
    }
    EXPECT_GT(count, 0);
}

// A target's scratch under $TMPDIR lasts as long as its process: the corpus
// run again in a process of its own, with TMPDIR at an empty directory,
// leaves that directory empty once it has ended.
TEST(FuzzReplay, LeavesNoScratchBehind)
{
    const TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    vantrel_test::Program replay;
    replay.argv = {"/proc/self/exe", "--gtest_filter=FuzzReplay.SeedCorpus"};
    replay.env = {"TMPDIR=" + tmp.path()};
    replay.what = "the corpus replay";
    const vantrel_test::ProgramRun run = vantrel_test::runProgram(replay);
    ASSERT_TRUE(run.end.exitedWith(0)) << run.end.text() << "; its output:\n" << run.output;
    std::string left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp.path()))
        left += " " + entry.path().string();
    EXPECT_EQ("", left) << "left behind in TMPDIR by the replay";
}
