// VANTREL_TEST_TIME_FACTOR reaches the bounds: this program runs itself with
// the variable set and reads what a bound, its text and a deadline say there.
// A value that is no positive number ends the program instead of waiting less.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/child_wait.h"
#include "tests/support/time_bound.h"

using namespace vantrel_test;

namespace {

// What the child prints: one line each.
TEST(TimeBoundChild, DISABLED_SaysItsBounds)
{
    const Bound second(std::chrono::seconds(1));
    const Deadline hour(Bound(std::chrono::hours(1)));
    std::printf("scaled=%lld\ntext=%s\nhour_left_s=%lld\n", static_cast<long long>(second.scaled().count()),
                second.text().c_str(), static_cast<long long>(hour.left().count() / 1000));
    std::fflush(stdout);
}

struct Child {
    std::string output;  // standard output and error
    int status = -1;     // from waitpid
};

// Runs the child test with the variable set to `factor` (unset for null).
Child runChild(const char* factor)
{
    Program self;
    self.argv = {"/proc/self/exe", "--gtest_filter=TimeBoundChild.DISABLED_SaysItsBounds",
                 "--gtest_also_run_disabled_tests"};
    self.env = {factor ? std::string("VANTREL_TEST_TIME_FACTOR=") + factor : "VANTREL_TEST_TIME_FACTOR"};
    self.what = "the child test";
    self.bound = std::chrono::seconds(20);
    const ProgramRun run = runProgram(self);
    return Child{run.output, run.end.status};
}

// The value after "<name>=" on a line of its own in the output.
std::string value(const std::string& output, const std::string& name)
{
    const std::string lines = "\n" + output;
    const size_t at = lines.find("\n" + name + "=");
    if (at == std::string::npos)
        return std::string();
    const size_t start = at + name.size() + 2;
    return lines.substr(start, lines.find('\n', start) - start);
}

TEST(TimeFactor, ScalesEveryBoundAndItsText)
{
    const Child base = runChild("1");
    ASSERT_TRUE(WIFEXITED(base.status) && WEXITSTATUS(base.status) == 0) << base.output;
    const long long plainScaled = std::stoll(value(base.output, "scaled"));

    struct Case {
        const char* factor;  // null: unset
        double times;        // of the bounds with factor 1
        const char* shown;   // in the bound's text
    };
    const Case cases[] = {
        {nullptr, 1, "1"}, {"", 1, "1"}, {"1", 1, "1"}, {"4", 4, "4"}, {"2.5", 2.5, "2.5"}, {"0.5", 0.5, "0.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor ? std::string("\"") + c.factor + "\"" : std::string("unset"));
        const Child child = runChild(c.factor);
        ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
        const long long scaled = std::stoll(value(child.output, "scaled"));
        EXPECT_EQ(scaled, static_cast<long long>(plainScaled * c.times)) << child.output;
        const std::string text = value(child.output, "text");
        EXPECT_EQ(text.rfind(std::to_string(scaled) + " ms (plain 1000 ms x factor ", 0), 0u) << text;
        EXPECT_NE(text.find(std::string(", VANTREL_TEST_TIME_FACTOR ") + c.shown + ")"), std::string::npos) << text;
        // A deadline an hour from now lies the scaled hour ahead (a tenth of it
        // left for the time the child took to get there).
        const long long hourScaled = 3600 * scaled / 1000;
        const long long left = std::stoll(value(child.output, "hour_left_s"));
        EXPECT_LE(left, hourScaled) << child.output;
        EXPECT_GT(left, hourScaled * 9 / 10) << child.output;
    }
}

TEST(TimeFactor, AValueThatIsNoPositiveNumberEndsTheProgram)
{
    for (const char* factor : {"0", "-2", "abc", "3x", "inf", "nan", "1e400"}) {
        SCOPED_TRACE(factor);
        const Child child = runChild(factor);
        EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 2) << child.output;
        EXPECT_NE(child.output.find(std::string("VANTREL_TEST_TIME_FACTOR=") + factor + " is not a positive number"),
                  std::string::npos)
            << child.output;
    }
}

}  // namespace
