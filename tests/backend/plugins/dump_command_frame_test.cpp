// The command frame in process: input, dump directory, file names, busy lock, output.
#include <gtest/gtest.h>

#include "tests/backend/common/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>

#include "backend/plugins/kivoDebug/base_dump_cmd.h"
#include "backend/plugins/kivoDebug/debug_get_device_cr_dump.h"
#include "backend/plugins/kivoDebug/dump_files.h"
#include "backend/plugins/kivoDebug/kivo_debug_exception.h"
#include "tests/support/nolink_fs/in_process.h"
#include "tests/support/scoped_threads.h"
#include "tests/support/time_bound.h"

namespace {

// A dump command whose dump waits until the test lets it go.
class GatedDumpCmd : public BaseDumpCmd {
public:
    GatedDumpCmd() : BaseDumpCmd("GatedDump", CMD_TYPE_DEBUG, CMD_SCOPE_DEVICE, 3, "d", "i", "o", "") {}
    static std::mutex gateMutex;
    static std::condition_variable gateChanged;
    static bool gateOpen;
    static int inside;

protected:
    void _handleDumpOperation() override
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        ++inside;
        gateChanged.notify_all();
        gateChanged.wait(lock, [] { return gateOpen; });
        --inside;
        if (failDump) {
            throw std::runtime_error("dump failed");
        }
    }
    MutexMap& _getMutexMap() override { return _map; }

public:
    bool failDump = false;

private:
    static MutexMap& _map;
};
std::mutex GatedDumpCmd::gateMutex;
std::condition_variable GatedDumpCmd::gateChanged;
bool GatedDumpCmd::gateOpen = true;
int GatedDumpCmd::inside = 0;
MutexMap& GatedDumpCmd::_map = *new MutexMap;

struct Outcome {
    int code = 0;  // 0: success
    std::string message;
    std::string out;
};

template <class Cmd>
Outcome run(const std::string& in)
{
    Cmd cmd;
    Outcome o;
    execOpt_t opts;
    try {
        cmd.executeCommand(in, o.out, opts);
    } catch (const KivoDebugException& e) {
        o.code = e.getErrorCode();
        o.message = e.what();
    } catch (const std::runtime_error& e) {
        o.code = -1;
        o.message = e.what();
    }
    return o;
}

size_t entries(const std::string& dir)
{
    return static_cast<size_t>(
        std::distance(boost::filesystem::directory_iterator(dir), boost::filesystem::directory_iterator()));
}

std::string input(const std::string& devUid, const std::string& dir, const std::string& extra = "")
{
    return "{\"devUid\":\"" + devUid + "\",\"dumpDir\":\"" + dir + "\"" + extra + "}";
}

}  // namespace

TEST(KivoDebugException, FormsAndJson)
{
    const std::string longText(1500, 'y');
    EXPECT_EQ(std::string(KivoDebugException(1, "%s", longText.c_str()).what()), longText.substr(0, 1022));
    EXPECT_EQ(std::string(KivoDebugException(1, longText).what()), longText);
    EXPECT_EQ(KivoDebugException(12, "busy").toJson(), "{\"code\":12,\"message\":\"busy\",\"source\":\"kivoDebug\"}");
}

TEST(DumpFileNames, IdentifierIsSafeInAFileName)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"0000:03:00.0", "0000-03-00.0"},
        {"03:00.0", "03-00.0"},
        {"../../etc/x", ".._.._etc_x"},
        {"a b;$(rm)`x`", "a_b___rm__x_"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dump_files::identifierForFileName(c.in), c.out) << c.in;
    }
    EXPECT_TRUE(
        std::regex_match(dump_files::timeStampAndExtension("xml"), std::regex("[0-9]{8}-[0-9]{6}\\.[0-9]{3}\\.xml")));
}

TEST(DumpFileNames, CreationNeverClobbersNorFollowsLinks)
{
    TempDir dir;
    std::string first = dir / "dump_1.2.xml";
    const int a = dump_files::createExclusive(first);
    ASSERT_GE(a, 0);
    close(a);
    std::string second = dir / "dump_1.2.xml";
    const int b = dump_files::createExclusive(second);
    ASSERT_GE(b, 0);
    close(b);
    EXPECT_EQ(second, dir / "dump_1.2_1.xml");
    // A link planted under the name is neither followed nor replaced.
    ASSERT_EQ(symlink("/etc/passwd", (dir / "link.tgz").c_str()), 0);
    std::string viaLink = dir / "link.tgz";
    const int c = dump_files::createExclusive(viaLink);
    ASSERT_GE(c, 0);
    close(c);
    EXPECT_EQ(viaLink, dir / "link_1.tgz");
}

// An image is written under "<name>.partial" and gets its name when whole; the
// name chosen is one whose bare and partial forms are both free, and giving the
// name never replaces a file that took it meanwhile. The same on a file system
// that has no no-replace rename but links (a second link, then the partial name
// goes), and on one that has neither, where an empty file claims the name
// first: the stand-in file system, preloaded into this program.
TEST(DumpFileNames, PartialFileGetsAFreeFinalName)
{
    struct Case {
        const char* taken;  // a file already there
        bool link;          // ... a dangling link rather than a file
        const char* chosen;
    } cases[] = {
        {nullptr, false, "f.dump"},
        {"f.dump", false, "f_1.dump"},
        {"f.dump.partial", false, "f_1.dump"},
        {"f.dump", true, "f_1.dump"},
    };
    // What is under the final name when the image is to get it. Or what takes
    // it in the instant after the placeholder claimed it, where one does.
    enum Meanwhile { File, DanglingLink, NoPartialFile, FileAfterThePlaceholder };
    const struct Late {
        Meanwhile there;
        int err;
    } late[] = {{File, EEXIST}, {DanglingLink, EEXIST}, {NoPartialFile, ENOENT}, {FileAfterThePlaceholder, EEXIST}};
    const struct FileSystem {
        const char* name;
        bool standIn;
        nolink_fs::Mode mode;
        int renameErrno;  // of the refused no-replace rename; 0: EINVAL
    } fileSystems[] = {
        {"a local file system", false, nolink_fs::Mode::Neither, 0},
        {"links but no no-replace rename", true, nolink_fs::Mode::LinkOnly, 0},
        {"links on a kernel without renameat2", true, nolink_fs::Mode::LinkOnly, ENOSYS},
        {"neither no-replace rename nor links", true, nolink_fs::Mode::Neither, 0},
    };
    for (const FileSystem& f : fileSystems) {
        SCOPED_TRACE(f.name);
        // The stand-in's settings on `dir`; none on a local file system.
        const auto on = [&f](const TempDir& dir) {
            nolink_fs::Settings s;
            s.dir = f.standIn ? dir.path() : "";
            s.mode = f.mode;
            s.renameErrno = f.renameErrno;
            return s;
        };
        if (f.standIn) {
            TempDir d;
            nolink_fs::InProcess fs(on(d));
            std::ofstream(d / "a") << "a";
            ASSERT_EQ(renameat2(AT_FDCWD, (d / "a").c_str(), AT_FDCWD, (d / "b").c_str(), RENAME_NOREPLACE), -1)
                << "run with the stand-in file system preloaded";
            ASSERT_EQ(errno, f.renameErrno ? f.renameErrno : EINVAL);
        }
        for (const Case& c : cases) {
            TempDir d;
            nolink_fs::InProcess fs(on(d));
            if (c.link) {
                ASSERT_EQ(symlink("/nowhere", (d / c.taken).c_str()), 0);
            } else if (c.taken) {
                std::ofstream(d / c.taken) << "old";
            }
            std::string path = d / "f.dump";
            const int fd = dump_files::createPartial(path);
            ASSERT_GE(fd, 0) << c.chosen;
            EXPECT_EQ(write(fd, "image", 5), 5);
            close(fd);
            EXPECT_EQ(path, d / c.chosen);
            EXPECT_EQ(readFile(dump_files::partialName(path)), "image");
            EXPECT_NE(access(path.c_str(), F_OK), 0) << "nothing under the final name while it is partial";
            EXPECT_EQ(dump_files::publishPartial(path), 0);
            EXPECT_EQ(readFile(path), "image");
            EXPECT_NE(access(dump_files::partialName(path).c_str(), F_OK), 0) << "the partial name is gone";
            EXPECT_EQ(entries(d.path()), c.taken ? 2u : 1u) << "the final name and what was there before, only";
        }
        // A file or link that took the final name meanwhile stays; so does the
        // partial file. Without a partial file nothing is left under the name.
        for (const Late& l : late) {
            // Only without links is the name claimed with a placeholder first.
            const bool placeholder = f.standIn && f.mode == nolink_fs::Mode::Neither;
            if (l.there == FileAfterThePlaceholder && !placeholder) {
                continue;
            }
            TempDir d;
            nolink_fs::Settings s = on(d);
            if (l.there == FileAfterThePlaceholder) {
                s.swapIn = "g.dump";
            }
            nolink_fs::InProcess fs(s);
            std::string path = d / "g.dump";
            const int fd = dump_files::createPartial(path);
            ASSERT_GE(fd, 0);
            close(fd);
            switch (l.there) {
                case File: std::ofstream(path) << "other"; break;
                case DanglingLink: ASSERT_EQ(symlink("/nowhere", path.c_str()), 0); break;
                case NoPartialFile: ASSERT_EQ(unlink(dump_files::partialName(path).c_str()), 0); break;
                case FileAfterThePlaceholder: break;  // the stand-in swaps it in
            }
            EXPECT_EQ(dump_files::publishPartial(path), l.err) << l.there;
            char target[16] = {0};
            switch (l.there) {
                case File: EXPECT_EQ(readFile(path), "other"); break;
                case DanglingLink:
                    EXPECT_EQ(readlink(path.c_str(), target, sizeof target - 1), 8);
                    EXPECT_STREQ(target, "/nowhere");
                    break;
                case NoPartialFile: EXPECT_NE(access(path.c_str(), F_OK), 0) << "the name is left free"; break;
                case FileAfterThePlaceholder: EXPECT_EQ(readFile(path), nolink_fs::kSwappedInText); break;
            }
            if (l.there != NoPartialFile) {
                EXPECT_EQ(access(dump_files::partialName(path).c_str(), F_OK), 0) << l.there;
            }
            EXPECT_EQ(entries(d.path()), l.there == NoPartialFile ? 0u : 2u) << "no name claimed for the image";
        }
    }
}

TEST(DumpCommandFrame, InputErrors)
{
    TempDir dir;
    std::ofstream(dir / "plain") << "x";
    struct Case {
        std::string in;
        int code;
        std::string message;
    } cases[] = {
        {"not json", 2, "Failed to parse JSON input"},
        {"[1,2]", 2, "Failed to parse JSON input"},
        {"null", 2, "Failed to parse JSON input"},
        {"{}", 9, "Failed to Open directory: , directory does not exist"},
        {"{\"createDir\":true}", 10, "Failed to create directory: ."},
        {input("d", dir / "missing", ",\"createDir\":false"), 9,
         "Failed to Open directory: " + (dir / "missing") + ", directory does not exist"},
        {input("d", dir / "plain"), 9, "Failed to Open directory: " + (dir / "plain") + ", err: Not a directory"},
        {input("d", dir / "a/b", ",\"createDir\":true"), 10, "Failed to create directory: " + (dir / "a/b") + "."},
        {"{\"devUid\":5,\"dumpDir\":\"/tmp\"}", -1, "devUid: Type is not convertible to string"},
        {input("d", dir.path(), ",\"runMode\":\"fast\""), -1, "runMode: Type is not convertible to int"},
        {input("d", dir.path(), ",\"dumpCount\":5000000000"), -1, "dumpCount: integer out of signed integer range"},
    };
    for (const auto& c : cases) {
        Outcome o = run<DebugGetDeviceCrDump>(c.in);
        EXPECT_EQ(o.code, c.code) << c.in;
        EXPECT_EQ(o.message, c.message) << c.in;
        EXPECT_EQ(o.out, "") << c.in;
    }
}

// A device that opens but matches no row of the device table: the wrapper's own
// text, not whatever the error number last held.
TEST(DumpCommandFrame, UnidentifiableDeviceGivesTheWrappersText)
{
    TempDir dir;
    errno = EBADF;
    Outcome o = run<DebugGetDeviceCrDump>(input("0000:10:00.0", dir.path()));
    EXPECT_EQ(o.code, 6);
    EXPECT_EQ(o.message, "Failed to open device: 0000:10:00.0: Failed to get device data for: 0000:10:00.0");
}

TEST(DumpCommandFrame, CreatesTheDirectoryAndAnswersWithThePath)
{
    TempDir dir;
    Outcome o = run<GatedDumpCmd>(input("0000:03:00.0", dir / "new", ",\"createDir\":1"));
    ASSERT_EQ(o.code, 0) << o.message;
    struct stat st;
    EXPECT_EQ(stat((dir / "new").c_str(), &st), 0);
    EXPECT_TRUE(
        std::regex_match(o.out, std::regex("\\{\"dumpFilePath\":\"" + dir.path() +
                                           "/new/GatedDump_0000-03-00\\.0_[0-9]{8}-[0-9]{6}\\.[0-9]{3}\\.dump\"\\}")))
        << o.out;
    // A trailing '/' gets no second one.
    Outcome slash = run<GatedDumpCmd>(input("x", dir / "new/"));
    EXPECT_NE(slash.out.find(dir / "new/GatedDump_x_"), std::string::npos) << slash.out;
}

// Waits until `dumps` dumps wait at the gate, within a bound.
bool dumpsAtTheGate(int dumps)
{
    const vantrel_test::Bound bound(std::chrono::seconds(10));
    std::unique_lock<std::mutex> lock(GatedDumpCmd::gateMutex);
    if (GatedDumpCmd::gateChanged.wait_for(lock, bound.scaled(), [dumps] { return GatedDumpCmd::inside == dumps; }))
        return true;
    ADD_FAILURE() << GatedDumpCmd::inside << " dumps at the gate, not " << dumps << ", within " << bound.text();
    return false;
}

void openTheGate()
{
    std::lock_guard<std::mutex> lock(GatedDumpCmd::gateMutex);
    GatedDumpCmd::gateOpen = true;
    GatedDumpCmd::gateChanged.notify_all();
}

TEST(DumpCommandFrame, OneDumpPerIdentifierText)
{
    TempDir dir;
    {
        std::lock_guard<std::mutex> lock(GatedDumpCmd::gateMutex);
        GatedDumpCmd::gateOpen = false;
    }
    Outcome first, other;
    vantrel_test::ScopedThreads dumps(openTheGate);
    dumps.start([&] { first = run<GatedDumpCmd>(input("0000:03:00.0", dir.path())); });
    ASSERT_TRUE(dumpsAtTheGate(1));
    Outcome busy = run<GatedDumpCmd>(input("0000:03:00.0", dir.path()));
    EXPECT_EQ(busy.code, 12);
    EXPECT_EQ(busy.message, "Cannot run command, another dump command is already running!");
    // Another text for the same device, and the other command kind, are not blocked.
    dumps.start([&] { other = run<GatedDumpCmd>(input("03:00.0", dir.path())); });
    ASSERT_TRUE(dumpsAtTheGate(2));
    openTheGate();
    dumps.joinAll();
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(other.code, 0);
    EXPECT_EQ(run<GatedDumpCmd>(input("0000:03:00.0", dir.path())).code, 0);
}

TEST(DumpCommandFrame, AFailedDumpReleasesTheIdentifier)
{
    TempDir dir;
    GatedDumpCmd failing;
    failing.failDump = true;
    std::string out;
    EXPECT_THROW(failing.executeCommand(input("dev", dir.path()), out, execOpt_t()), std::runtime_error);
    EXPECT_EQ(run<GatedDumpCmd>(input("dev", dir.path())).code, 0);
}
