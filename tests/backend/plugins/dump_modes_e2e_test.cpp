// The modes of what the dump commands make, end to end: a host started under
// umask 000, then one under umask 077, each command held while its files are
// being written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/backend/plugins/dump_host.h"
#include "tests/backend/plugins/gated_tar.h"
#include "tests/emulator/emulator_api.h"
#include "tests/support/other_user.h"

using namespace dump_test;

namespace {

// `path` has exactly `mode`; and, when `reachable` (the umask let others walk
// to it), another user can neither write it nor, for a directory, make a name
// in it.
void expectMode(const std::string& path, mode_t mode, bool reachable)
{
    SCOPED_TRACE(path);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << (st.st_mode & 07777);
    if (!reachable) {
        return;
    }
    EXPECT_EQ(vantrel_test::openErrorAsNobody(path, O_RDONLY), 0) << "nobody cannot reach it: the test shows nothing";
    if (S_ISDIR(st.st_mode)) {
        EXPECT_EQ(vantrel_test::openErrorAsNobody(path + "/planted", O_WRONLY | O_CREAT | O_EXCL), EACCES);
    } else {
        EXPECT_EQ(vantrel_test::openErrorAsNobody(path, O_WRONLY), EACCES);
    }
}

// What follows a dump file's time stamp: ".xml", ".tgz.partial", ...; empty
// for a name that is no dump file of `method` and the adapter 0000:03:00.0.
std::string extensionOf(const std::string& name, const std::string& method)
{
    const std::regex form(method + "_0000-03-00\\.0_[0-9]{8}-[0-9]{6}\\.[0-9]{3}(\\..+)");
    std::smatch m;
    return std::regex_match(name, m, form) ? m[1].str() : std::string();
}

}  // namespace

// Held while its files are being written, each command has made its dump
// directory (createDir) 0755 and its work files and the partial name 0644,
// narrowed by the umask the host was started under; its dump file has the
// same mode when whole. Under umask 000 none is open to another user's
// writes; under umask 077 each is the host user's alone (0700, 0600).
TEST(DumpFileModes, TheUmaskNarrowsWhatIsMadeAndNothingIsWritableByOthers)
{
    const VantrelEmulatorApi* emu = vantrel_emulator_api();
    ASSERT_NE(emu, nullptr);
    const char* const bdf = kAccepted[0].bdf;
    struct Mask {
        const char* name;
        int umask;
        mode_t directory;
        mode_t file;
    };
    const Mask masks[] = {{"umask 000", 0, 0755, 0644}, {"umask 077", 077, 0700, 0600}};
    struct Case {
        const char* method;
        const char* more;
        bool holdAtTheAdapter;                    // else at the stand-in tar
        std::vector<std::string> heldExtensions;  // sorted
        const char* finalExtension;
    };
    const Case cases[] = {
        {kCrDump, ",\"dumpCount\":2", false, {".tgz.partial", ".xml", ".xml"}, ".tgz"},
        {kFlashDump, "", true, {".dump.partial"}, ".dump"},
    };
    for (const Mask& m : masks) {
        SCOPED_TRACE(m.name);
        const bool reachable = m.umask == 0;
        GatedTar tar;
        const std::unique_ptr<DumpHost> host = hostWithTarIn(tar.binDir(), m.umask);
        // Others may walk to the files: only their own modes keep them out.
        ASSERT_EQ(::chmod(host->root().path().c_str(), 0755), 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.method);
            const std::string dir = host->root().file(std::string("made-for-") + c.method);
            if (c.holdAtTheAdapter) {
                ASSERT_EQ(emu->hold_arm(bdf, 1), 0);
            }
            const std::string token =
                host->startJob(dumpParams(dir, bdf, std::string(",\"createDir\":true") + c.more), c.method);
            if (c.holdAtTheAdapter) {
                ASSERT_TRUE(holdPastFirstPiece(*host, token, bdf)) << "the job was not held past its first piece";
            } else {
                ASSERT_TRUE(tar.waitAtGate());
            }

            expectMode(dir, m.directory, reachable);
            std::vector<std::string> held;
            for (const std::string& name : listDir(dir)) {
                held.push_back(extensionOf(name, c.method));
                expectMode(dir + "/" + name, m.file, reachable);
            }
            std::sort(held.begin(), held.end());
            EXPECT_EQ(held, c.heldExtensions);

            if (c.holdAtTheAdapter) {
                ASSERT_EQ(emu->hold_release(bdf), 0);
            } else {
                ASSERT_TRUE(tar.open("go"));
            }
            const JobReport report = host->waitJob(token);
            ASSERT_EQ(report.last()["extendedStr"].asString(), "Operation complete.") << report.last().toStyledString();
            const std::string path = report.last()["result"]["dumpFilePath"].asString();
            const std::vector<std::string> left = listDir(dir);
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(dir + "/" + left[0], path);
            EXPECT_EQ(extensionOf(left[0], c.method), c.finalExtension);
            expectMode(path, m.file, reachable);
        }
    }
}
