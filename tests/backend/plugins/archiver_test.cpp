// The archiver is started without a shell, one word per argument, with nothing
// inherited, and its failures are reported.
#include <gtest/gtest.h>

#include "tests/backend/common/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "backend/plugins/kivoDebug/archiver.h"

namespace {

void writeScript(const std::string& path, const std::string& body)
{
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
}

// Puts a stand-in tar first on PATH for the life of the object.
class StandInTar {
public:
    StandInTar(const TempDir& dir, const std::string& body) : _oldPath(getenv("PATH"))
    {
        mkdir((dir / "bin").c_str(), 0755);
        writeScript(dir / "bin/tar", body);
        setenv("PATH", ((dir / "bin") + ":" + _oldPath).c_str(), 1);
    }
    ~StandInTar() { setenv("PATH", _oldPath.c_str(), 1); }

private:
    std::string _oldPath;
};

}  // namespace

TEST(Archiver, ArgumentsAreWordsAndNothingIsInherited)
{
    TempDir dir;
    StandInTar tar(dir, "for a in \"$@\"; do echo \"$a\"; done > \"" + (dir / "args") +
                            "\"\n"
                            // No pipeline here: its pipe would show among the shell's descriptors.
                            "ls /proc/$$/fd > \"" +
                            (dir / "fds.all") +
                            "\"\n"
                            "grep -v '^1[0-9]$' \"" +
                            (dir / "fds.all") + "\" > \"" + (dir / "fds") +
                            "\"\n"
                            "cat > \"" +
                            (dir / "stdin") +
                            "\"\n"
                            "echo archive-bytes\n");
    const int leaked = open("/dev/null", O_RDONLY);  // no close-on-exec: must still not reach tar
    const int out = open((dir / "a.tgz").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    std::string reason;
    const std::string weird = "x y;$(touch pwned)`z`.xml";
    const std::string dashed = "--to-command=touch pwned";
    ASSERT_TRUE(archiver::packTgz(out, "dir with:colon", {"b.xml", weird, dashed}, reason)) << reason;
    close(out);
    close(leaked);
    EXPECT_EQ(readFile(dir / "args"),
              "--create\n--gzip\n--force-local\n--file=-\n--directory=dir with:colon\n--null\n"
              "--verbatim-files-from\n--no-unquote\n--files-from=-\n");
    EXPECT_EQ(readFile(dir / "a.tgz"), "archive-bytes\n");  // its output is the archive, not ours
    // The members come as a NUL-separated list on standard input, in the given order.
    EXPECT_EQ(readFile(dir / "stdin"), std::string("b.xml\0", 6) + weird + '\0' + dashed + '\0');
    // The shell keeps its script at 10 and up; below that only the three standard streams.
    EXPECT_EQ(readFile(dir / "fds"), "0\n1\n2\n");
    EXPECT_NE(access("pwned", F_OK), 0);
}

TEST(Archiver, FailuresCarryAReason)
{
    TempDir dir;
    // The reason is the first line that holds more than blanks: gzip's complaint
    // about a full disk follows an empty line.
    struct Case {
        const char* script;
        const char* reason;
    } cases[] = {
        {"echo 'tar: disk on fire' >&2\nexit 2\n", "tar exited with status 2: tar: disk on fire"},
        {"printf '\\n  \\r\\ngzip: stdout: No space left on device\\ntar: Child returned status 1\\n' >&2\nexit 2\n",
         "tar exited with status 2: gzip: stdout: No space left on device"},
        {"printf '\\n \\n' >&2\nexit 2\n", "tar exited with status 2"},
        {"kill -9 $$\n", "tar ended by signal 9"},
    };
    for (const Case& c : cases) {
        StandInTar tar(dir, c.script);
        std::string reason;
        EXPECT_FALSE(archiver::packTgz(1, dir.path(), {"a.xml"}, reason));
        EXPECT_EQ(reason, c.reason) << c.script;
    }
    const std::string oldPath = getenv("PATH");
    setenv("PATH", (dir / "nowhere").c_str(), 1);
    std::string reason;
    EXPECT_FALSE(archiver::packTgz(1, dir.path(), {"a.xml"}, reason));
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(reason, "cannot start tar: No such file or directory");
}

TEST(Archiver, RealTarPacksBareNames)
{
    TempDir dir;
    std::ofstream(dir / "one.xml") << "<a/>\n";
    std::ofstream(dir / "two:2.xml") << "<b/>\n";
    const int out = open((dir / "out.tgz").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    std::string reason;
    ASSERT_TRUE(archiver::packTgz(out, dir.path(), {"one.xml", "two:2.xml"}, reason)) << reason;
    close(out);
    const std::string list = dir / "list";
    ASSERT_EQ(
        std::system(("tar --list --gzip --force-local --file='" + (dir / "out.tgz") + "' > '" + list + "'").c_str()),
        0);
    EXPECT_EQ(readFile(list), "one.xml\ntwo:2.xml\n");
}

// A dump of many runs names more files than a command line can hold: the list has no
// such bound, and its order is the run order.
TEST(Archiver, MemberListOutgrowsTheArgumentLimit)
{
    TempDir dir;
    StandInTar tar(dir, "tr '\\0' '\\n' | sed -n '1p;$p;$=' > \"" + (dir / "seen") + "\"\n");
    std::vector<std::string> names;
    const size_t count = 60000;  // 6 MB of names, above any usual argument limit
    for (size_t i = 0; i < count; ++i) {
        names.push_back("DebugGetDeviceCrDump_0000-03-00.0_20261215-101010.123-" + std::to_string(i) +
                        std::string(40, 'x') + ".xml");
    }
    std::string reason;
    ASSERT_TRUE(archiver::packTgz(1, dir.path(), names, reason)) << reason;
    EXPECT_EQ(readFile(dir / "seen"), names.front() + "\n" + names.back() + "\n" + std::to_string(count) + "\n");
}

TEST(Archiver, NameWithNulIsRefusedBeforeTarStarts)
{
    TempDir dir;
    StandInTar tar(dir, "touch \"" + (dir / "ran") + "\"\n");
    std::string reason;
    EXPECT_FALSE(archiver::packTgz(1, dir.path(), {"a.xml", std::string("b\0c.xml", 7)}, reason));
    EXPECT_EQ(reason, "cannot archive a file name holding a NUL character");
    EXPECT_NE(access((dir / "ran").c_str(), F_OK), 0);
}

// The real tar takes every name as it is (a newline, a leading dash, a backslash, a
// leading blank), and an empty list makes an empty archive. The name with a newline
// comes first: a tar told of no NUL separation that finds a NUL in its first line
// takes the list as NUL-separated all the same, so only a newline before the
// first NUL shows that it was told.
TEST(Archiver, RealTarTakesNamesVerbatim)
{
    TempDir dir;
    const std::vector<std::string> awkward = {"line\nbreak.xml", "-v.xml", "back\\slash.xml", " lead.xml"};
    for (const std::string& n : awkward) {
        std::ofstream(dir / n) << n;
    }
    struct Case {
        std::vector<std::string> members;
        std::string listing;  // tar --list, names in escape style
    };
    const Case cases[] = {
        {awkward, "line\\nbreak.xml\n-v.xml\nback\\\\slash.xml\n lead.xml\n"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        const std::string archive = dir / "out.tgz";
        unlink(archive.c_str());
        const int out = open(archive.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        std::string reason;
        ASSERT_TRUE(archiver::packTgz(out, dir.path(), c.members, reason)) << reason;
        close(out);
        const std::string list = dir / "list";
        ASSERT_EQ(std::system(("tar --list --quoting-style=escape --gzip --force-local --file='" + archive + "' > '" +
                               list + "'")
                                  .c_str()),
                  0);
        EXPECT_EQ(readFile(list), c.listing) << c.members.size() << " members";
    }
}
