// Dumps into a directory of a file system that has neither a rename that
// refuses to replace nor links (a USB stick under FUSE FAT or exFAT): the real
// host and plugin, preloaded with the stand-in of tests/support/nolink_fs after
// the emulator.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/backend/common/temp_dir.h"
#include "tests/backend/plugins/dump_host.h"
#include "tests/emulator/emulator_api.h"
#include "tests/support/nolink_fs/nolink_fs.h"

using namespace dump_test;

namespace {

const uint32_t MiB = 1u << 20;

// The emulated state this program shares with its hosts goes at the end.
class StateFile : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_NE(vantrel_emulator_api(), nullptr) << "run with the emulated adapter preloaded"; }
    void TearDown() override { std::remove(getenv("VANTREL_EMULATOR_STATE")); }
};
const ::testing::Environment* const kStateFile = ::testing::AddGlobalTestEnvironment(new StateFile);

// A host whose dump directory `dir` is on the stand-in file system; the calls
// it refused are logged.
class NoLinkFsDump : public ::testing::Test {
protected:
    void startHost(int closeErrno = 0)
    {
        nolink_fs::Settings fs;
        fs.dir = dir.path();
        fs.closeErrno = closeErrno;
        fs.log = logs / "refused";
        host.reset(new DumpHost(fs.env(), {VANTREL_NOLINK_FS_LIBRARY}));
    }
    std::string params(const std::string& devUid) const { return dumpParams(dir.path(), devUid); }
    // The refused calls, one "<call> <new name>" line each.
    std::string refused() const { return readFile(logs / "refused"); }

    TempDir dir;
    TempDir logs;
    std::unique_ptr<DumpHost> host;
};

std::string baseName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// Both ways to a name that replaces nothing are refused there, and the image
// gets its name all the same, whole; nothing else stays.
TEST_F(NoLinkFsDump, WholeFlashImageGetsItsFinalName)
{
    startHost();
    const Adapter& a = kAccepted[2];  // 2 MiB
    const Json::Value answer = host->sync(params(a.bdf), kFlashDump, flashDumpBound(2 * MiB));
    ASSERT_TRUE(answer.isMember("result")) << answer.toStyledString();
    const std::string path = answer["result"]["dumpFilePath"].asString();
    EXPECT_EQ(path, dir / baseName(path));
    EXPECT_TRUE(endsWith(path, ".dump")) << path;
    EXPECT_TRUE(readFile(path) == flashImage(a.bus, 2 * MiB)) << "the image, byte for byte";
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{baseName(path)});
    EXPECT_EQ(refused(), "renameat2 " + path + "\nlink " + path + "\n");
}

// A file that takes the final name while the job is held past its first piece
// stays as it is; the job fails with "File exists" and the whole image stays
// under the partial name. No placeholder is left.
TEST_F(NoLinkFsDump, FinalNameTakenMeanwhileStaysTheOtherFile)
{
    startHost();
    const Adapter& a = kAccepted[3];  // 4 MiB
    const VantrelEmulatorApi* emu = vantrel_emulator_api();
    ASSERT_EQ(emu->hold_arm(a.bdf, 1), 0);
    const std::string token = host->startJob(params(a.bdf), kFlashDump);
    ASSERT_TRUE(holdPastFirstPiece(*host, token, a.bdf)) << "the job was not held past its first piece";
    const std::vector<std::string> during = listDir(dir.path());
    ASSERT_EQ(during.size(), 1u);
    ASSERT_TRUE(endsWith(during[0], ".dump.partial")) << during[0];
    const std::string partial = dir / during[0];
    const std::string path = partial.substr(0, partial.size() - std::string(".partial").size());
    writeFile(path, "another file");
    ASSERT_EQ(emu->hold_release(a.bdf), 0);

    const JobReport report = host->waitJob(token);
    ASSERT_FALSE(report.lines.empty());
    EXPECT_EQ(report.last()["extendedStr"].asString(), "Operation complete with errors.");
    EXPECT_EQ(report.last()["error"]["code"].asInt(), 4) << report.last().toStyledString();
    EXPECT_EQ(report.last()["error"]["message"].asString(),
              "Failed to rename file " + partial + " to " + path + ": File exists");
    EXPECT_EQ(readFile(path), "another file");
    EXPECT_TRUE(readFile(partial) == flashImage(a.bus, 4 * MiB)) << "the whole image, under the partial name";
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{baseName(path), baseName(partial)}));
    EXPECT_EQ(refused(), "renameat2 " + path + "\nlink " + path + "\n");
}

// A write lost when the file is closed is the write failure: the image is
// never given its final name, and no attempt is made to give it one.
TEST_F(NoLinkFsDump, LostWriteAtTheCloseLeavesNoFinalName)
{
    startHost(EIO);
    const Adapter& a = kAccepted[1];  // 1 MiB
    const Json::Value answer = host->sync(params(a.bdf), kFlashDump, flashDumpBound(MiB));
    const std::vector<std::string> files = listDir(dir.path());
    ASSERT_EQ(files.size(), 1u) << "only the partial file";
    EXPECT_TRUE(endsWith(files[0], ".dump.partial")) << files[0];
    EXPECT_EQ(answer["error"]["code"].asInt(), 4) << answer.toStyledString();
    EXPECT_EQ(answer["error"]["message"].asString(),
              "Failed to write to file " + (dir / files[0]) + ": Input/output error");
    EXPECT_EQ(refused(), "") << "a rename was tried";
}

// The device dump's archive in such a directory: whole, under its name.
TEST_F(NoLinkFsDump, DeviceDumpArchive)
{
    startHost();
    const Json::Value answer = host->sync(params(kAccepted[0].bdf));
    ASSERT_TRUE(answer.isMember("result")) << answer.toStyledString();
    const std::string archive = answer["result"]["dumpFilePath"].asString();
    EXPECT_TRUE(endsWith(archive, ".tgz")) << archive;
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{baseName(archive)});
    const std::vector<std::string> members = archiveMembers(archive);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_NE(archiveMember(archive, members[0]).find("<VrqaDump"), std::string::npos);
}
