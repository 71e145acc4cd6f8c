// Dumps into a directory of a file system that lacks a rename that refuses to
// replace: one with links (an NFS mount), one without (a USB stick under FUSE
// FAT or exFAT), and such a directory losing writes. The real host and plugin,
// preloaded with the stand-in of tests/support/nolink_fs after the emulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A host whose dump directory `dir` is on the stand-in file system with
// `settings`; the calls it refused or failed are logged.
struct StandInHost {
    explicit StandInHost(nolink_fs::Settings settings = {})
    {
        settings.dir = dir.path();
        settings.log = logs / "refused";
        host.reset(new DumpHost(settings.env(), {VANTREL_NOLINK_FS_LIBRARY}));
    }
    std::string params(const std::string& devUid, const std::string& more = "") const
    {
        return dumpParams(dir.path(), devUid, more);
    }
    // The refused and failed calls, one "<call> <name>" line each.
    std::string refused() const { return readFile(logs / "refused"); }

    TempDir dir;
    TempDir logs;
    std::unique_ptr<DumpHost> host;
};

nolink_fs::Settings inMode(nolink_fs::Mode mode)
{
    nolink_fs::Settings s;
    s.mode = mode;
    return s;
}

const struct Mode {
    const char* name;
    nolink_fs::Mode mode;
    bool refusesLinks;
} kModes[] = {
    {"neither no-replace rename nor links", nolink_fs::Mode::Neither, true},
    {"links but no no-replace rename", nolink_fs::Mode::LinkOnly, false},
};

// The calls a file system in `mode` refuses while a dump file gets the name `path`.
std::string refusedPublishing(const Mode& mode, const std::string& path)
{
    return "renameat2 " + path + "\n" + (mode.refusesLinks ? "linkat " + path + "\n" : "");
}

std::string baseName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// Without the rename that replaces nothing (and in one mode without links too)
// each dump gets its name all the same, whole, and nothing else stays: no
// partial name beside it, no XML file, no placeholder.
TEST(NoLinkFsDump, WholeDumpsGetTheirFinalNameOnly)
{
    const Adapter& a = kAccepted[2];  // 2 MiB
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        {
            StandInHost fs(inMode(m.mode));
            const Json::Value answer = fs.host->sync(fs.params(a.bdf), kFlashDump, flashDumpBound(2 * MiB));
            ASSERT_TRUE(answer.isMember("result")) << answer.toStyledString();
            const std::string path = answer["result"]["dumpFilePath"].asString();
            EXPECT_EQ(path, fs.dir / baseName(path));
            EXPECT_TRUE(endsWith(path, ".dump")) << path;
            EXPECT_TRUE(sameBytes(readFile(path), flashImage(a.bus, 2 * MiB))) << "the image";
            EXPECT_EQ(listDir(fs.dir.path()), std::vector<std::string>{baseName(path)});
            EXPECT_EQ(fs.refused(), refusedPublishing(m, path));
        }
        {
            StandInHost fs(inMode(m.mode));
            const Json::Value answer = fs.host->sync(fs.params(a.bdf, ",\"dumpCount\":2"), kCrDump, dumpRunsBound(2));
            ASSERT_TRUE(answer.isMember("result")) << answer.toStyledString();
            const std::string archive = answer["result"]["dumpFilePath"].asString();
            EXPECT_EQ(archive, fs.dir / baseName(archive));
            EXPECT_TRUE(endsWith(archive, ".tgz")) << archive;
            EXPECT_EQ(listDir(fs.dir.path()), std::vector<std::string>{baseName(archive)});
            EXPECT_TRUE(archiveIsWhole(archive));
            const std::vector<std::string> members = archiveMembers(archive);
            ASSERT_EQ(members.size(), 2u);
            for (const std::string& member : members) {
                EXPECT_NE(archiveMember(archive, member).find("<VrqaDump"), std::string::npos) << member;
            }
            EXPECT_EQ(fs.refused(), refusedPublishing(m, archive));
        }
    }
}

// A file that takes the final name while the job is held past its first piece
// stays as it is; the job fails with "File exists" and the whole image stays
// under the partial name. No placeholder is left, nor a second name.
TEST(NoLinkFsDump, FinalNameTakenMeanwhileStaysTheOtherFile)
{
    const Adapter& a = kAccepted[3];  // 4 MiB
    const VantrelEmulatorApi* emu = vantrel_emulator_api();
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        StandInHost fs(inMode(m.mode));
        ASSERT_EQ(emu->hold_arm(a.bdf, 1), 0);
        const std::string token = fs.host->startJob(fs.params(a.bdf), kFlashDump);
        ASSERT_TRUE(holdPastFirstPiece(*fs.host, token, a.bdf)) << "the job was not held past its first piece";
        const std::vector<std::string> during = listDir(fs.dir.path());
        ASSERT_EQ(during.size(), 1u);
        ASSERT_TRUE(endsWith(during[0], ".dump.partial")) << during[0];
        const std::string partial = fs.dir / during[0];
        const std::string path = partial.substr(0, partial.size() - std::string(".partial").size());
        writeFile(path, "another file");
        ASSERT_EQ(emu->hold_release(a.bdf), 0);

        const JobReport report = fs.host->waitJob(token);
        ASSERT_FALSE(report.lines.empty());
        EXPECT_EQ(report.last()["extendedStr"].asString(), "Operation complete with errors.");
        EXPECT_EQ(report.last()["error"]["code"].asInt(), 4) << report.last().toStyledString();
        EXPECT_EQ(report.last()["error"]["message"].asString(),
                  "Failed to rename file " + partial + " to " + path + ": File exists");
        EXPECT_TRUE(sameBytes(readFile(path), "another file"));
        EXPECT_TRUE(sameBytes(readFile(partial), flashImage(a.bus, 4 * MiB))) << "the whole image, as partial";
        EXPECT_EQ(listDir(fs.dir.path()), (std::vector<std::string>{baseName(path), baseName(partial)}));
        EXPECT_EQ(fs.refused(), refusedPublishing(m, path));
    }
}

// A write lost on the way to the disk, at the flush to it (fsync) or at the
// close, is the write failure of the file being written, named by its partial
// name: nothing gets the final name, and no attempt is made to give it one. The
// flash image stays under its partial name, whole as far as the system took it;
// the device dump's archive goes and its XML files stay, holding it all.
TEST(NoLinkFsDump, LostWriteLeavesNoFinalName)
{
    const Adapter& a = kAccepted[1];  // 1 MiB
    enum Knob { Close, Fsync };
    const struct Case {
        const char* name;
        const char* method;
        Knob knob;
        int err;
        const char* failedCall;
    } cases[] = {
        {"flash image, at the close", kFlashDump, Close, EIO, "fclose"},
        {"flash image, at fsync", kFlashDump, Fsync, EIO, "fsync"},
        {"device dump archive, at fsync", kCrDump, Fsync, ENOSPC, "fsync"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nolink_fs::Settings settings;
        (c.knob == Close ? settings.closeErrno : settings.fsyncErrno) = c.err;
        StandInHost fs(settings);
        const bool flash = std::string(c.method) == kFlashDump;
        const Json::Value answer = flash
                                       ? fs.host->sync(fs.params(a.bdf), kFlashDump, flashDumpBound(MiB))
                                       : fs.host->sync(fs.params(a.bdf, ",\"dumpCount\":2"), kCrDump, dumpRunsBound(2));
        ASSERT_TRUE(answer.isMember("error")) << answer.toStyledString();
        EXPECT_EQ(answer["error"]["code"].asInt(), 4) << answer.toStyledString();

        // The one failed call names the partial file, and so does the error.
        const std::string log = fs.refused();
        const std::string call = std::string(c.failedCall) + " ";
        ASSERT_TRUE(log.compare(0, call.size(), call) == 0 && std::count(log.begin(), log.end(), '\n') == 1 &&
                    log.back() == '\n')
            << "one failed " << c.failedCall << ", and no rename: " << log;
        const std::string partial = log.substr(call.size(), log.size() - call.size() - 1);
        EXPECT_EQ(partial, fs.dir / baseName(partial));
        EXPECT_TRUE(endsWith(partial, flash ? ".dump.partial" : ".tgz.partial")) << partial;
        EXPECT_EQ(answer["error"]["message"].asString(),
                  "Failed to write to file " + partial + ": " + std::strerror(c.err));

        const std::vector<std::string> left = listDir(fs.dir.path());
        if (flash) {
            EXPECT_EQ(left, std::vector<std::string>{baseName(partial)}) << "only the partial image";
            EXPECT_TRUE(sameBytes(readFile(partial), flashImage(a.bus, MiB))) << "the image the system took";
        } else {
            ASSERT_EQ(left.size(), 2u) << "the two XML files only";
            for (const std::string& xml : left) {
                EXPECT_TRUE(endsWith(xml, ".xml")) << xml;
                EXPECT_NE(readFile(fs.dir / xml).find("<VrqaDump"), std::string::npos) << xml;
            }
        }
    }
}
