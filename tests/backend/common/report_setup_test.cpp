// Set-up of the process-wide report manager: each scenario in a child process
// that has not yet initialised it.
#include <stdexcept>
#include <string>
#include <utility>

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

// Made only where the host's trust rule lets it; otherwise the error names the
// path and what is wrong with it, and no manager is made.
TEST(ReportManagerSetUp, DirectoryThatCannotBeMadeIsRefusedNamingIt)
{
    TempDir dir;
    writeFile(dir / "file", "");
    fs::create_directory(dir / "work");
    writeFile(dir / "work/jobs", "");
    const std::pair<std::string, std::string> cases[] = {
        {dir / "file", "directory above the report directory is not a directory: " + dir / "file"},
        {dir / "work", "report directory is not a directory: " + dir / "work/jobs"},
    };
    for (const auto& c : cases) {
        ChildResult r = runInChild([&] {
            try {
                MReportManager::initialize(c.first);
            } catch (const std::runtime_error& e) {
                std::printf("%s\n", e.what());
            }
            std::printf("%s\n", errorJson([] { MReportManager::getInstance(); }).c_str());
        });
        EXPECT_CHILD_OK(r);
        EXPECT_EQ(r.output, c.second + "\n" + mngrError("Report manager not initialized.") + "\n") << c.first;
    }
}

}  // namespace
