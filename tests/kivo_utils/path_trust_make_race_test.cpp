// The making of a trusted directory when another user is quicker: between the
// rule's walk and its mkdir, another user makes the name (a directory or a
// link of theirs) and the mkdir finds it there. That can only be shown by
// acting inside that window, so this program defines mkdir, which the rule
// (linked in statically) calls: at the name a case arms, it plants the other
// user's entry first and then hands the call on to the C library's, which
// finds the name taken. What is found must be judged again, never taken.
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "kivo_utils/kivo_path_trust.h"

namespace fs = std::filesystem;

namespace {

const uid_t kOtherUser = 65534;
const kivo_trust_names kNames = {"list", "list directory"};

std::string g_armedAt;                            // the name whose making is raced; empty when none
std::function<void(const std::string&)> g_plant;  // what the other user puts there first
int g_failWith = 0;                               // or an error the mkdir fails with instead

using MkdirFn = int (*)(const char*, mode_t);

}  // namespace

extern "C" int mkdir(const char* path, mode_t mode)
{
    if (!g_armedAt.empty() && g_armedAt == path) {
        g_armedAt.clear();
        if (g_failWith != 0) {
            errno = g_failWith;
            return -1;
        }
        g_plant(path);
    }
    static const MkdirFn next = reinterpret_cast<MkdirFn>(dlsym(RTLD_NEXT, "mkdir"));
    return next(path, mode);
}

namespace {

struct Race {
    const char* what;
    const char* made;   // the path to make, below the tree
    const char* raced;  // the name planted first or failing, below the tree
    std::function<void(const std::string& tree, const std::string& at)> plant;
    int failWith;
    const char* reason;  // with "@" for the tree
};

std::string expand(const std::string& text, const std::string& tree)
{
    std::string out;
    for (char c : text)
        out += c == '@' ? tree : std::string(1, c);
    return out;
}

void theirDirectory(const std::string&, const std::string& at)
{
    ASSERT_EQ(::mkdir(at.c_str(), 0755), 0) << at;
    ASSERT_EQ(::chown(at.c_str(), kOtherUser, kOtherUser), 0) << at;
}

// A link of theirs to a directory of root's: what it leads to would pass.
void theirLinkToRoots(const std::string& tree, const std::string& at)
{
    ASSERT_EQ(::symlink((tree + "/roots").c_str(), at.c_str()), 0) << at;
    ASSERT_EQ(::lchown(at.c_str(), kOtherUser, kOtherUser), 0) << at;
}

TEST(PathTrustMakeRace, WhatAnotherUserMadeFirstIsJudgedAgainNotTaken)
{
    if (geteuid() != 0) {
        std::cout << "skipped without root: another user's directories need root to make\n";
        return;
    }
    const Race races[] = {
        {"their directory at the name", "a/b", "a/b", theirDirectory, 0, "list is owned by another user: @/a/b"},
        {"their directory on the way", "a/b", "a", theirDirectory, 0, "list directory is owned by another user: @/a"},
        {"their link at the name", "a/b", "a/b", theirLinkToRoots, 0,
         "list is reached through a link of another user: @/a/b"},
        {"their link on the way", "a/b", "a", theirLinkToRoots, 0,
         "list directory is reached through a link of another user: @/a"},
        {"a directory on the way that cannot be made", "a/b", "a", nullptr, EACCES,
         "list directory cannot be made: @/a: Permission denied"},
        {"the name that cannot be made", "a/b", "a/b", nullptr, EACCES,
         "list cannot be made: @/a/b: Permission denied"},
    };
    for (const Race& r : races) {
        SCOPED_TRACE(r.what);
        std::string pattern = fs::canonical(fs::temp_directory_path()).string() + "/vantrel-make-race-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        const std::string tree = pattern;
        ASSERT_EQ(::mkdir((tree + "/roots").c_str(), 0755), 0);
        g_armedAt = tree + "/" + r.raced;
        g_plant = [&](const std::string& at) { r.plant(tree, at); };
        g_failWith = r.failWith;
        char reason[KIVO_TRUST_TEXT_MAX] = "";
        const kivo_trust_status got =
            kivo_make_trusted_directory((tree + "/" + r.made).c_str(), &kNames, reason, sizeof reason);
        EXPECT_TRUE(g_armedAt.empty()) << "the raced name was never made";
        g_armedAt.clear();
        EXPECT_EQ(got, KIVO_TRUST_REFUSED);
        EXPECT_EQ(std::string(reason), expand(r.reason, tree));
        // Nothing was made in what the other user made or leads to.
        EXPECT_TRUE(fs::is_empty(tree + "/roots"));
        if (std::string(r.raced) == "a" && fs::is_directory(fs::symlink_status(tree + "/a"))) {
            EXPECT_TRUE(fs::is_empty(tree + "/a")) << "made in their directory";
        }
        std::error_code ec;
        fs::remove_all(tree, ec);
    }
}

}  // namespace
