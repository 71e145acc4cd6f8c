// Something made and removed at a lock file's name, or at the lock
// directory's, over and over, while this process opens its lock file again
// and again, its own lock file (or directory) removed before each open as a
// reboot or a /tmp clean-up does: an open may find a name that is gone at the
// look that follows, or changed. Every open ends in the lock or a refusal,
// none in an access without a lock.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "pelk/pelk_ul/pelk_lock.h"
#include "tests/support/name_flipper.h"
#include "tests/support/own_tmp.h"

namespace {

// A function of no emulated adapter: the lock code alone is under test.
const unsigned kDomain = 0x0004, kBus = 0x5e, kDev = 0x1c, kFunc = 3;
const char* const kLockFile = "/tmp/selvark_lockfiles/0004:5e:1c.3_config";
const uid_t kNobody = 65534;
const int kOpens = 3000;

// Root's own lock file, and with `directory` its lock directory, removed
// when they are there.
void removeOwn(bool directory)
{
    struct stat st;
    if (lstat(kLockFile, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0)
        unlink(kLockFile);
    if (directory && lstat(PELK_LOCK_DIR, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0)
        rmdir(PELK_LOCK_DIR);
}

TEST(LockRaces, NameMadeAndRemovedByAnotherLeavesNoOpenUnlocked)
{
    const struct {
        const char* what;
        mode_t lockDir;  // root's lock directory made first with this mode, or 0
        const char* name;
        uid_t flipper;
    } cases[] = {
        // There an O_CREAT open of another user's link fails with EACCES.
        {"another user at the lock file's name in root's sticky directory", 01777, kLockFile, kNobody},
        // Only root can write there: the open fails with ELOOP or EISDIR.
        {"a link and a directory at the lock file's name in a closed directory", 0755, kLockFile, 0},
        {"another user at the lock directory's name in /tmp", 0, PELK_LOCK_DIR, kNobody},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vantrel_test::OwnTmp tmp;
        if (!tmp.ok())
            GTEST_SKIP() << "no private /tmp here";
        if (c.lockDir != 0) {
            ASSERT_EQ(mkdir(PELK_LOCK_DIR, c.lockDir), 0);
            ASSERT_EQ(chmod(PELK_LOCK_DIR, c.lockDir), 0);
        }
        vantrel_test::NameFlipper flipper(c.name, c.flipper);
        ASSERT_TRUE(flipper.started());
        // The refusals go to standard error, thousands of them.
        testing::internal::CaptureStderr();
        int locked = 0, refused = 0, unlocked = 0, otherwise = 0;
        for (int i = 0; i < kOpens; ++i) {
            removeOwn(c.lockDir == 0);
            errno = 0;
            const int fd = pelk_create_lock_file(kDomain, kBus, kDev, kFunc, QORV_PCICONF);
            if (fd > 0) {
                ++locked;
                close(fd);
            } else if (fd == 0) {
                ++unlocked;
            } else if (errno == ENOLCK) {
                ++refused;
            } else {
                ++otherwise;
            }
        }
        const std::string text = testing::internal::GetCapturedStderr();
        SCOPED_TRACE(std::to_string(locked) + " locked, " + std::to_string(refused) + " refused, " +
                     std::to_string(flipper.rounds()) + " rounds of the flipper");
        EXPECT_EQ(unlocked, 0);
        EXPECT_EQ(otherwise, 0);
        EXPECT_EQ(text.find("Warrning"), std::string::npos);
        removeOwn(c.lockDir == 0);
    }
}

}  // namespace
