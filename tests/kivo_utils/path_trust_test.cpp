// The trust rule judged on small trees: one table of cases, each a tree made
// under a private temporary directory, the path judged and the verdict with
// its text. The cases that hand a name to another user need root.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "kivo_utils/kivo_path_trust.h"

namespace fs = std::filesystem;

namespace {

// Builds a throwaway tree for a table row, calls one of the trust functions on a path in it and
// compares status and text with what the row expects. A Tree makes the entries and removes them
// when it goes out of scope, a Case holds setup, path, call and expected result, and expectVerdict
// brings the two together. Expected texts write "@" for the tree's random path, which expand fills
// in. Checks that do not fit a row, such as a relative name or a short buffer, call the functions
// directly.
const uid_t kOtherUser = 65534;
const gid_t kOtherGroup = 65534;
// The first label stands for the judged path itself, the second for a directory on the way to it.
// Judging d/f therefore gives "list directory ... @/d" when d is at fault and "list ... @/d/f"
// when f is, and the expected texts rely on that difference.
const kivo_trust_names kNames = {"list", "list directory"};

// A private directory (0700, root's when the test runs as root), removed at the end.
struct Tree {
    std::string base;
    // The parent is made canonical first, because the judge reports paths with links resolved:
    // with a temporary directory reached through a link, the "@" texts would otherwise not match.
    explicit Tree(const fs::path& under = fs::temp_directory_path())
    {
        std::string pattern = fs::canonical(under).string() + "/vantrel-trust-XXXXXX";
        // mkdtemp writes the random letters over the X's in place, so it needs the string's own
        // writable buffer; the directory it makes has mode 0700.
        if (!mkdtemp(&pattern[0]))
            throw std::runtime_error("mkdtemp failed");
        base = pattern;
    }
    ~Tree()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        // remove_all deletes links themselves and does not follow them, so a link's target outside
        // the tree would stay.
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    std::string at(const std::string& name) const { return base + "/" + name; }
    // Parents must be made first, "d" before "d/e". An ASSERT in these helpers returns from the
    // helper only: the setup goes on after a failure, with the test already marked as failed.
    void dir(const std::string& name, mode_t m = 0755) const
    {
        ASSERT_EQ(::mkdir(at(name).c_str(), 0700), 0) << name;
        // mkdir's mode is narrowed by the umask, so the wanted one is set by chmod afterwards; a
        // umask of 022 would otherwise turn 0777 into 0755 and remove the fault a row is about.
        mode(name, m);
    }
    void file(const std::string& name, mode_t m = 0644) const
    {
        FILE* f = std::fopen(at(name).c_str(), "w");
        ASSERT_NE(f, nullptr) << name;
        std::fclose(f);
        // fopen creates the file with what the umask leaves of 0666, so the exact mode is set here
        // as well.
        mode(name, m);
    }
    // chmod follows links: given a link's name it would change the target's mode, not the link's.
    void mode(const std::string& name, mode_t m) const { ASSERT_EQ(::chmod(at(name).c_str(), m), 0) << name; }
    // The target is stored as given and need not exist, which the dangling and looping rows use. A
    // relative target counts from the link's own directory: "../e/f" stored in d/l leads to e/f.
    void link(const std::string& name, const std::string& target) const
    {
        ASSERT_EQ(::symlink(target.c_str(), at(name).c_str()), 0) << name;
    }
    // Another user's, the link itself when it is one.
    void other(const std::string& name) const
    {
        // lchown changes a link and not what it leads to, so the target stays root's and the
        // link's owner is the only fault. Giving a file away needs root, hence the needsRoot flag
        // on rows that call this.
        ASSERT_EQ(::lchown(at(name).c_str(), kOtherUser, kOtherUser), 0) << name;
    }
    // Root's, in the group `gid` and writable by it.
    void groupWritable(const std::string& name, gid_t gid) const
    {
        // This sets the owner to root, so a setup that wants another user's group-writable
        // directory must call other() after it, not before. other() then sets the group to 65534
        // too, the same number as kOtherGroup.
        ASSERT_EQ(::chown(at(name).c_str(), 0, gid), 0) << name;
        mode(name, 0775);
    }
};

// Place: a file to make (KIVO_WAY_STICKY); LogPlace: the log to make (KIVO_WAY_STICKY_OR_GROUP_AT_THE_FILE).
enum Call { Judge, JudgeDirectory, Closed, Place, LogPlace, Make };

// Rows are brace lists, so the order of the members is part of every table below; only the last
// two may be left out. `what` is a bare pointer, and a text built at run time must outlive the
// call that uses the row.
struct Case {
    const char* what;
    std::function<void(const Tree&)> setup;
    std::string path;  // below the tree
    Call call;
    kivo_trust_status status;
    // The reason with "@" for the tree's path; on success the resolved path.
    std::string text;
    // Set where the setup changes an owner or a group. Rows without it also run for an ordinary
    // user, whose own files then take the place of root's and are expected to pass just the same.
    bool needsRoot = false;
    // LogPlace: the directory above the log's own refused for its group's writes only, with "@".
    std::string groupDirectory = "";
};

// Goes through the text once, character by character, so a tree path that is put in is not
// searched for "@" again. With base /tmp/x, "list is not a directory: @/d" becomes "list is not a
// directory: /tmp/x/d".
std::string expand(const std::string& text, const Tree& t)
{
    std::string out;
    for (char c : text)
        out += c == '@' ? t.base : std::string(1, c);
    return out;
}

// Runs one row in a fresh tree below `under`, so rows cannot affect each other. `under` matters
// because the directories above the tree are judged as well: a closed way cannot be shown below a
// sticky temporary directory.
void expectVerdict(const Case& c, const fs::path& under = fs::temp_directory_path())
{
    SCOPED_TRACE(c.what);
    if (c.needsRoot && geteuid() != 0) {
        std::cout << "skipped without root: " << c.what << '\n';
        // Leaves out this row only; the caller's loop goes on with the next one.
        return;
    }
    Tree t(under);
    c.setup(t);
    const std::string path = t.at(c.path);
    // Recorded before the call, since Make may create the path. symlink_status does not follow a
    // link, so a dangling link at the name counts as existing too.
    const bool existed = fs::exists(fs::symlink_status(path));
    char reason[KIVO_TRUST_TEXT_MAX] = "";
    // Only Judge and JudgeDirectory are given this buffer. For the other calls it stays empty, so
    // their passing rows must have an empty text, which turns the comparison below off.
    char resolved[KIVO_TRUST_TEXT_MAX] = "";
    kivo_trust_status got = KIVO_TRUST_REFUSED;
    switch (c.call) {
        case Judge:
            // The one size stands for both buffers, so reason and resolved must have the same
            // length.
            got = kivo_judge_path(path.c_str(), KIVO_PATH_FILE, &kNames, reason, resolved, sizeof reason);
            break;
        case JudgeDirectory:
            got = kivo_judge_path(path.c_str(), KIVO_PATH_DIRECTORY, &kNames, reason, resolved, sizeof reason);
            break;
        case Closed: got = kivo_judge_closed_directory(path.c_str(), &kNames, reason, sizeof reason); break;
        case Place: got = kivo_judge_file_place(path.c_str(), KIVO_WAY_STICKY, &kNames, reason, sizeof reason); break;
        case LogPlace: {
            // Starts as "unset" to show that the function writes it in either case: where there is
            // no directory to name, an empty string is expected, and an untouched buffer would
            // fail.
            char group[KIVO_TRUST_TEXT_MAX] = "unset";
            got = kivo_judge_file_place_naming_group_directory(path.c_str(), KIVO_WAY_STICKY_OR_GROUP_AT_THE_FILE,
                                                               &kNames, reason, group, sizeof reason);
            EXPECT_EQ(group, c.groupDirectory.empty() ? std::string() : expand(c.groupDirectory, t));
            break;
        }
        case Make: {
            // Whatever the umask, nothing made is open to others.
            const mode_t old = ::umask(0);
            // With the umask at 0, the mode of a new directory is decided by the function alone,
            // so one made too wide shows in the check below. The umask belongs to the whole
            // process and is put back straight after the call.
            got = kivo_make_trusted_directory(path.c_str(), &kNames, reason, sizeof reason);
            ::umask(old);
            break;
        }
    }
    EXPECT_EQ(got, c.status) << reason;
    if (c.status != KIVO_TRUST_OK) {
        EXPECT_EQ(reason, expand(c.text, t));
    } else if (!c.text.empty()) {
        EXPECT_EQ(resolved, expand(c.text, t));
    }
    // Only a directory this call made must be 0755; one that stood there keeps its mode. A
    // root-owned d of mode 0775 in root's group passes Make, for example, and would fail the
    // check. Of a/b/c, c alone is looked at, not the parents made with it.
    if (c.call == Make && got == KIVO_TRUST_OK && !existed) {
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The mask 07777 takes in the set-id and sticky bits besides the permissions, so an extra
        // one of those fails as well.
        EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
}

// For rows whose tree stays empty or needs nothing more. The setup is called without a check, and
// an empty std::function would throw there.
auto nothing = [](const Tree&) {};

// Most rows carry a single fault, so the text shows which check refused. The sticky rows belong
// together: mode 01777 passes on the way to root's file, but not when the file is another user's,
// nor when the sticky directory is itself the name judged.
TEST(PathTrust, KindsOwnersModesAndLinks)
{
    const Case cases[] = {
        {"a file of root's 0644", [](const Tree& t) { t.file("f"); }, "f", Judge, KIVO_TRUST_OK, "@/f"},
        {"group-writable file", [](const Tree& t) { t.file("f", 0664); }, "f", Judge, KIVO_TRUST_REFUSED,
         "list is writable by group or others: @/f"},
        {"others-writable file", [](const Tree& t) { t.file("f", 0646); }, "f", Judge, KIVO_TRUST_REFUSED,
         "list is writable by group or others: @/f"},
        {"another user's file", [](const Tree& t) { t.file("f"), t.other("f"); }, "f", Judge, KIVO_TRUST_REFUSED,
         "list is owned by another user: @/f", true},
        {"a directory where a file is expected", [](const Tree& t) { t.dir("f"); }, "f", Judge, KIVO_TRUST_REFUSED,
         "list is not a regular file: @/f"},
        {"a file where a directory is expected", [](const Tree& t) { t.file("f"); }, "f", JudgeDirectory,
         KIVO_TRUST_REFUSED, "list is not a directory: @/f"},
        {"a file on the way", [](const Tree& t) { t.file("d"); }, "d/f", Judge, KIVO_TRUST_REFUSED,
         "list directory is not a directory: @/d"},
        {"directory on the way open to all", [](const Tree& t) { t.dir("d", 0777), t.file("d/f"); }, "d/f", Judge,
         KIVO_TRUST_REFUSED, "list directory is writable by group or others: @/d"},
        {"sticky directory on the way, root's file in it", [](const Tree& t) { t.dir("d", 01777), t.file("d/f"); },
         "d/f", Judge, KIVO_TRUST_OK, "@/d/f"},
        {"sticky directory on the way, another user's file in it",
         [](const Tree& t) { t.dir("d", 01777), t.file("d/f"), t.other("d/f"); }, "d/f", Judge, KIVO_TRUST_REFUSED,
         "list is owned by another user: @/d/f", true},
        {"sticky directory as the name itself", [](const Tree& t) { t.dir("d", 01777); }, "d", JudgeDirectory,
         KIVO_TRUST_REFUSED, "list is writable by group or others: @/d"},
        {"another user's directory on the way", [](const Tree& t) { t.dir("d"), t.file("d/f"), t.other("d"); }, "d/f",
         Judge, KIVO_TRUST_REFUSED, "list directory is owned by another user: @/d", true},
        {"root's link to root's file", [](const Tree& t) { t.file("f"), t.link("l", t.at("f")); }, "l", Judge,
         KIVO_TRUST_OK, "@/f"},
        {"root's relative link through \"..\"",
         [](const Tree& t) { t.dir("d"), t.dir("e"), t.file("e/f"), t.link("d/l", "../e/f"); }, "d/l", Judge,
         KIVO_TRUST_OK, "@/e/f"},
        {"root's link in a sticky directory to root's directory",
         [](const Tree& t) { t.dir("s", 01777), t.dir("d"), t.file("d/f"), t.link("s/l", t.at("d")); }, "s/l/f", Judge,
         KIVO_TRUST_OK, "@/d/f"},
        {"another user's link to root's file", [](const Tree& t) { t.file("f"), t.link("l", t.at("f")), t.other("l"); },
         "l", Judge, KIVO_TRUST_REFUSED, "list is reached through a link of another user: @/l", true},
        {"another user's link on the way",
         [](const Tree& t) { t.dir("d"), t.file("d/f"), t.link("l", "d"), t.other("l"); }, "l/f", Judge,
         KIVO_TRUST_REFUSED, "list directory is reached through a link of another user: @/l", true},
        {"another user's link on the way from root's link",
         [](const Tree& t) {
             // l is root's and d and d/f are fine, so the only fault is the link in the middle of
             // l's target. The expected text names @/theirs and not @/l: the parts of a link's
             // target are judged like those of the path given.
             t.dir("d"), t.file("d/f"), t.link("theirs", "d"), t.other("theirs"), t.link("l", t.at("theirs/f"));
         },
         "l", Judge, KIVO_TRUST_REFUSED, "list directory is reached through a link of another user: @/theirs", true},
        {"root's link into a directory open to all",
         [](const Tree& t) { t.dir("d", 0777), t.file("d/f"), t.link("l", t.at("d/f")); }, "l", Judge,
         KIVO_TRUST_REFUSED, "list directory is writable by group or others: @/d"},
        {"links in a loop", [](const Tree& t) { t.link("a", "b"), t.link("b", "a"); }, "a", Judge, KIVO_TRUST_REFUSED,
         "list is reached through too many links: @/a"},
        {"a name that does not exist", nothing, "f", Judge, KIVO_TRUST_MISSING, "list does not exist: @/f"},
        {"a directory on the way that does not exist", nothing, "d/f", Judge, KIVO_TRUST_MISSING,
         "list directory does not exist: @/d"},
        {"a dangling link of root's", [](const Tree& t) { t.link("l", t.at("gone")); }, "l", Judge, KIVO_TRUST_MISSING,
         "list does not exist: @/gone"},
    };
    for (const Case& c : cases)
        expectVerdict(c);
}

TEST(PathTrust, ARelativeNameIsJudgedFromTheWorkingDirectoryUp)
{
    Tree t;
    // The fault lies in the working directory itself, which the name "f" does not mention. A judge
    // that looked only at the name as given would find a 0644 file and pass it.
    t.dir("d", 0777);
    t.file("d/f");
    // The working directory belongs to the whole process, and later tests read it to place their
    // trees. It is put back before the verdict is checked, so that a failed check cannot leave it
    // inside a tree about to be removed.
    const std::string before = fs::current_path().string();
    ASSERT_EQ(::chdir(t.at("d").c_str()), 0);
    char reason[KIVO_TRUST_TEXT_MAX] = "";
    // A null buffer for the resolved path asks for the verdict alone.
    const kivo_trust_status got = kivo_judge_path("f", KIVO_PATH_FILE, &kNames, reason, nullptr, sizeof reason);
    ASSERT_EQ(::chdir(before.c_str()), 0);
    EXPECT_EQ(got, KIVO_TRUST_REFUSED);
    EXPECT_EQ(std::string(reason), "list directory is writable by group or others: " + t.at("d"));
}

TEST(PathTrust, APlaceToMakeAFileAndDirectoriesToMake)
{
    // For Place and LogPlace the file itself does not exist and only the way to it is judged. The
    // refused LogPlace rows leave groupDirectory empty on purpose: 0777 is open to others besides
    // the group, and another user's directory has a wrong owner, so the group's writes are not the
    // only fault and no directory may be named.
    const Case cases[] = {
        {"a new file in a sticky directory", [](const Tree& t) { t.dir("d", 01777); }, "d/f", Place, KIVO_TRUST_OK, ""},
        {"a new file in another user's directory", [](const Tree& t) { t.dir("d"), t.other("d"); }, "d/f", Place,
         KIVO_TRUST_REFUSED, "list directory is owned by another user: @/d", true},
        {"a new file in a directory that does not exist", nothing, "d/f", Place, KIVO_TRUST_MISSING,
         "list directory does not exist: @/d"},
        {"a new file reached through another user's link",
         [](const Tree& t) { t.dir("d"), t.link("l", "d"), t.other("l"); }, "l/f", Place, KIVO_TRUST_REFUSED,
         "list directory is reached through a link of another user: @/l", true},
        {"a new log in a directory open to others, not sticky", [](const Tree& t) { t.dir("d", 0777); }, "d/f",
         LogPlace, KIVO_TRUST_REFUSED, "list directory is writable by group or others: @/d"},
        {"a new log in a directory open to others, sticky", [](const Tree& t) { t.dir("d", 01777); }, "d/f", LogPlace,
         KIVO_TRUST_OK, ""},
        {"a new log in another user's directory its group can write",
         [](const Tree& t) { t.dir("d"), t.groupWritable("d", kOtherGroup), t.other("d"); }, "d/f", LogPlace,
         KIVO_TRUST_REFUSED, "list directory is owned by another user: @/d", true},
        {"a new log under a directory open to others, not sticky",
         [](const Tree& t) { t.dir("d", 0777), t.dir("d/e"); }, "d/e/f", LogPlace, KIVO_TRUST_REFUSED,
         "list directory is writable by group or others: @/d"},
        {"a new log under another user's directory its group can write",
         [](const Tree& t) { t.dir("d"), t.dir("d/e"), t.groupWritable("d", kOtherGroup), t.other("d"); }, "d/e/f",
         LogPlace, KIVO_TRUST_REFUSED, "list directory is owned by another user: @/d", true},
        {"a new log reached through another user's link",
         [](const Tree& t) { t.dir("d"), t.link("l", "d"), t.other("l"); }, "l/f", LogPlace, KIVO_TRUST_REFUSED,
         "list directory is reached through a link of another user: @/l", true},
        {"directories made with their parents", nothing, "a/b/c", Make, KIVO_TRUST_OK, ""},
        {"an existing directory of root's", [](const Tree& t) { t.dir("a"); }, "a", Make, KIVO_TRUST_OK, ""},
        {"another user's directory in the way", [](const Tree& t) { t.dir("a"), t.other("a"); }, "a/b", Make,
         KIVO_TRUST_REFUSED, "list directory is owned by another user: @/a", true},
        {"another user's directory as the name", [](const Tree& t) { t.dir("a"), t.other("a"); }, "a", Make,
         KIVO_TRUST_REFUSED, "list is owned by another user: @/a", true},
        {"another user's link to root's directory",
         [](const Tree& t) { t.dir("d"), t.link("a", t.at("d")), t.other("a"); }, "a/b", Make, KIVO_TRUST_REFUSED,
         "list directory is reached through a link of another user: @/a", true},
        {"a file in the way", [](const Tree& t) { t.file("a"); }, "a/b", Make, KIVO_TRUST_REFUSED,
         "list directory is not a directory: @/a"},
    };
    for (const Case& c : cases)
        expectVerdict(c);
}

// Root decides who is in root's group, so a directory that group may write is
// open to nobody else, wherever it is; a directory another group may write is
// open to that group's users, and passes only as the log's own directory,
// where the log is made and opened so that no name they make there is taken.
// Above the log's directory it is refused: they could swap the directory below.
TEST(PathTrust, AGroupOtherThanRootsOpensADirectoryButTheLogsOwn)
{
    // The trees go under the working directory (the build tree) when its way
    // is closed, so that the closed way is judged too.
    const fs::path here = fs::current_path();
    char reason[KIVO_TRUST_TEXT_MAX] = "";
    // Only the status is of use here; the reason is dropped, because an open way is no failure but
    // moves the trees to the temporary directory and leaves out the Closed rows.
    const bool closedHere = kivo_judge_closed_directory(here.c_str(), &kNames, reason, sizeof reason) == KIVO_TRUST_OK;
    const fs::path under = closedHere ? here : fs::temp_directory_path();
    struct Way {
        Call call;
        const char* what;
        std::function<void(const Tree&)> inside;  // what lies in d
        const char* path;
        // Decided after links are followed. d/l/f with l leading to e puts the log in d/e, so d is
        // above it and is refused for another group; e/l/f with l leading to d puts the log
        // directly in d, which passes.
        bool logsOwn = false;  // d is the directory the log is directly in
    };
    // In these rows d is a directory on the way, so a refusal starts with "list directory".
    const Way onTheWay[] = {
        {Judge, "a file", [](const Tree& t) { t.file("d/f"); }, "d/f"},
        {JudgeDirectory, "a directory", [](const Tree& t) { t.dir("d/e"); }, "d/e"},
        {Closed, "a closed directory", [](const Tree& t) { t.dir("d/e"); }, "d/e"},
        {Place, "a file to make", nothing, "d/f"},
        {LogPlace, "the log to make, as its own directory", nothing, "d/f", true},
        {LogPlace, "the log to make, above its own directory", [](const Tree& t) { t.dir("d/e"); }, "d/e/f"},
        {LogPlace, "the log to make, above the directory a link in it leads to",
         [](const Tree& t) { t.dir("d/e"), t.link("d/l", "e"); }, "d/l/f"},
        {LogPlace, "the log to make, through root's link to its own directory",
         [](const Tree& t) { t.dir("e"), t.link("e/l", t.at("d")); }, "e/l/f", true},
        {Make, "a directory to make", nothing, "d/e"},
    };
    // Here d is the judged name itself, so a refusal starts with "list". `inside` is not called
    // for these rows; `nothing` only fills its place.
    const Way asTheName[] = {
        {JudgeDirectory, "a directory", nothing, "d"},
        {Closed, "a closed directory", nothing, "d"},
        {Make, "a directory to make", nothing, "d"},
    };
    for (const gid_t gid : {gid_t(0), kOtherGroup}) {
        const std::string group = gid == 0 ? "root's group" : "another group";
        for (const Way& w : onTheWay) {
            // Below an open way a Closed row would be refused for a directory above the tree, and
            // neither a pass nor the text naming @/d could match.
            if (w.call == Closed && !closedHere)
                continue;
            // Must be a named string: the row keeps only its c_str(), which has to stay valid
            // until expectVerdict returns.
            const std::string what = group + " may write the directory on the way to " + w.what;
            // Group 0 passes in every row. Group 65534 passes only where d is the log's own
            // directory: d/f as a log is accepted, d/e/f as a log is refused at d.
            const bool passes = gid == 0 || w.logsOwn;
            expectVerdict({what.c_str(),
                           [&](const Tree& t) {
                               t.dir("d");
                               w.inside(t);
                               t.groupWritable("d", gid);
                           },
                           w.path, w.call, passes ? KIVO_TRUST_OK : KIVO_TRUST_REFUSED,
                           passes ? "" : "list directory is writable by group or others: @/d", true,
                           // Where the log itself would pass.
                           w.call == LogPlace && !passes ? "@/d" : ""},
                          under);
        }
        for (const Way& w : asTheName) {
            if (w.call == Closed && !closedHere)
                continue;
            const std::string what = group + " may write " + w.what + " itself";
            // There is no exception for the log here, since these rows judge d itself and none of
            // them is a LogPlace: root's group passes and the other is refused.
            const bool passes = gid == 0;
            expectVerdict({what.c_str(),
                           [&](const Tree& t) {
                               t.dir("d");
                               t.groupWritable("d", gid);
                           },
                           w.path, w.call, passes ? KIVO_TRUST_OK : KIVO_TRUST_REFUSED,
                           passes ? "" : "list is writable by group or others: @/d", true},
                          under);
        }
    }
}

// The path handed back is opened in place of the one judged: cut to fit the
// caller's buffer it would name another file, so it is refused instead.
TEST(PathTrust, AResolvedPathThatDoesNotFitIsRefusedNotCut)
{
    Tree t;
    // Makes the real path 121 characters longer than the link's, so a buffer one byte short of the
    // real path still holds the link's name with ease. The refusal must then come from the length
    // after links are followed.
    const std::string longName(120, 'n');
    t.dir(longName);
    t.file(longName + "/f");
    t.link("l", t.at(longName + "/f"));
    const std::string real = t.at(longName + "/f");
    // `size` is the whole buffer, of which one byte goes to the closing NUL. A real path of 148
    // bytes with a buffer of 148 reads "148 bytes" and "at most 147".
    const auto tooLong = [&](size_t size) {
        return "list path is too long (" + std::to_string(real.size()) +
               " bytes once its links are followed, at most " + std::to_string(size - 1) +
               ": move it to a shorter path): " + real;
    };
    // Given by its real name or by a link whose own name fits.
    for (const std::string& given : {real, t.at("l")}) {
        SCOPED_TRACE(given);
        // Exactly the path and its NUL, the smallest size that must pass. The fill letters are no
        // NULs, so the function has to end both strings itself.
        std::vector<char> reason(real.size() + 1, 'r');
        std::vector<char> resolved(real.size() + 1, 'x');
        EXPECT_EQ(
            kivo_judge_path(given.c_str(), KIVO_PATH_FILE, &kNames, reason.data(), resolved.data(), real.size() + 1),
            KIVO_TRUST_OK)
            << reason.data();
        EXPECT_EQ(std::string(resolved.data()), real);

        // Filled again so that any byte the refused call writes would show below.
        std::fill(resolved.begin(), resolved.end(), 'x');
        const size_t shortBy1 = real.size();
        EXPECT_EQ(kivo_judge_path(given.c_str(), KIVO_PATH_FILE, &kNames, reason.data(), resolved.data(), shortBy1),
                  KIVO_TRUST_REFUSED);
        // The reason does not fit either: cut, and it says so.
        EXPECT_EQ(std::string(reason.data()), tooLong(shortBy1).substr(0, shortBy1 - 4) + "...");
        // Compares the whole buffer and not just up to a NUL, so even a single changed byte is
        // noticed, the one past the size passed in included.
        EXPECT_EQ(std::string(resolved.begin(), resolved.end()), std::string(real.size() + 1, 'x'))
            << "a cut path was handed back";

        // Nothing to hand back, nothing to cut.
        EXPECT_EQ(kivo_judge_path(given.c_str(), KIVO_PATH_FILE, &kNames, reason.data(), nullptr, 8), KIVO_TRUST_OK);
    }
}

// Where a user's own processes meet, no directory on the way may be open to
// others, not even a sticky one, and no link may lead there: another user
// could have made the name first.
TEST(PathTrust, AClosedWayHasNoDirectoryOpenToOthersAndNoLink)
{
    // The tree goes under the working directory (the build tree), whose way is closed.
    const fs::path here = fs::current_path();
    char reason[KIVO_TRUST_TEXT_MAX] = "";
    // If the way down to here is open, every row would be refused for a directory above its tree,
    // so the whole test is skipped and the reason shown.
    if (kivo_judge_closed_directory(here.c_str(), &kNames, reason, sizeof reason) != KIVO_TRUST_OK)
        GTEST_SKIP() << "the working directory's way is open: " << reason;
    // The sticky and link rows have counterparts that pass under kivo_judge_path in the first
    // table. The link's text is "through a link", without "of another user", because here root's
    // own link is refused too.
    const Case cases[] = {
        {"a directory of root's 0755", [](const Tree& t) { t.dir("d"); }, "d", Closed, KIVO_TRUST_OK, ""},
        {"a sticky directory on the way", [](const Tree& t) { t.dir("s", 01777), t.dir("s/d"); }, "s/d", Closed,
         KIVO_TRUST_REFUSED, "list directory is writable by group or others: @/s"},
        {"root's link to root's directory", [](const Tree& t) { t.dir("d"), t.link("l", t.at("d")); }, "l", Closed,
         KIVO_TRUST_REFUSED, "list is reached through a link: @/l"},
        {"a name that does not exist", nothing, "d", Closed, KIVO_TRUST_MISSING, "list does not exist: @/d"},
    };
    for (const Case& c : cases)
        expectVerdict(c, here);
    // Under a sticky temporary directory (/tmp), the same directory passes the
    // rule, but not on a closed way.
    if (kivo_judge_closed_directory(fs::temp_directory_path().c_str(), &kNames, reason, sizeof reason) == KIVO_TRUST_OK)
        return;
    // One directory, two verdicts: d is in order, and the fault lies above the tree. No text is
    // compared for the refusal, because the directory it names depends on the machine.
    Tree open;
    open.dir("d");
    EXPECT_EQ(kivo_judge_path(open.at("d").c_str(), KIVO_PATH_DIRECTORY, &kNames, reason, nullptr, sizeof reason),
              KIVO_TRUST_OK)
        << reason;
    EXPECT_EQ(kivo_judge_closed_directory(open.at("d").c_str(), &kNames, reason, sizeof reason), KIVO_TRUST_REFUSED);
}

}  // namespace
