// Set-up of the process-wide report manager: each scenario in a child process
// that has not yet initialised it.
#include <string>

#include <gtest/gtest.h>

#include "backend/common/src/ifc_exceptions.h"
#include "backend/common/src/report_manager.h"
#include "tests/backend/common/child_process.h"
#include "tests/backend/common/error_text.h"
#include "tests/backend/common/temp_dir.h"

namespace fs = boost::filesystem;

namespace {

TEST(ReportManagerSetUp, BeforeInitialiseAndWhenTheFileCannotBeOpened)
{
    TempDir dir;
    ChildResult r = runInChild([&] {
        std::printf("%s\n", errorJson([] { MReportManager::getInstance(); }).c_str());
        MReportManager::initialize(dir / "a/b");
        MReportManager::initialize(dir / "other");  // the first directory is kept
        std::printf("%s\n", MReportManager::getInstance().getBasePath().c_str());
        fs::remove_all(dir / "a/b/jobs");
        std::printf("%s\n",
                    errorJson([] { MReportManager::getInstance().getNewAsyncReportObj("m", "c", 1, "2.3"); }).c_str());
    });
    EXPECT_CHILD_OK(r);
    EXPECT_EQ(r.output,
              mngrError("Report manager not initialized.") + "\n" + dir / "a/b/jobs" + "\n" +
                  mngrError("Failed to open file " + dir / "a/b/jobs/m.c.1.2.3" + ". No such file or directory") +
                  "\n");
    EXPECT_FALSE(fs::exists(dir / "other"));
}

TEST(ReportManagerSetUp, DirectoryThatCannotBeCreatedRaisesTheFileSystemError)
{
    TempDir dir;
    writeFile(dir / "file", "");
    fs::create_directory(dir / "work");
    writeFile(dir / "work/jobs", "");
    for (const std::string& base : {dir / "file", dir / "work"}) {
        ChildResult r = runInChild([&] {
            try {
                MReportManager::initialize(base);
            } catch (const fs::filesystem_error&) {
                std::printf("filesystem_error\n");
            }
            std::printf("%s\n", errorJson([] { MReportManager::getInstance(); }).c_str());
        });
        EXPECT_CHILD_OK(r);
        EXPECT_EQ(r.output, "filesystem_error\n" + mngrError("Report manager not initialized.") + "\n") << base;
    }
}

}  // namespace
