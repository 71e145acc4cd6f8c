// Two loads and layouts on two threads at once, as two dumps on two job threads do.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "tests/tzo_parser/tzo_test_util.h"

using namespace tzotest;

namespace {

// Uses the evaluator (inst_if) in the parser and the expression mode in the layout.
const char kText[] =
    "<NodesDefinition><config define=\"N=3\"/>"
    "<node name=\"top\" size=\"0x8.0\">"
    "<field name=\"a\" offset=\"0x0.0\" size=\"0x4.0\" inst_if=\"(N * 2 + 1) == 7 AND LOG2 8 == 3\" "
    "k=\"$(ARR_IDX+5)\"/>"
    "<field name=\"b\" offset=\"0x4.0\" size=\"0x4.0\" low_bound=\"0\" high_bound=\"3\" inst_if=\"N SHIFT_L 1\"/>"
    "</node></NodesDefinition>";

std::string layoutText(Tzo& t)
{
    std::unique_ptr<TzoInstance> root(t.createLayout("top", true, nullptr, -1, false, false));
    if (!root) {
        return "error: " + t.getLastError();
    }
    std::string out;
    for (const TzoInstance* i : root->subItems) {
        out += i->name + "@" + std::to_string(i->offset) + "=" + i->getInstanceAttr("k") + " ";
    }
    return out;
}

TEST(TzoThreads, TwoLoadsAndLayoutsAtOnce)
{
    char tmpl[] = "/tmp/tzo_threads_XXXXXX.tzo";
    int fd = mkstemps(tmpl, 4);
    ASSERT_GE(fd, 0);
    close(fd);
    // A file with a problem, loaded with collection on one thread while the
    // other thread loads clean texts: problems stay with their own load.
    std::ofstream(tmpl) << "<NodesDefinition><foo/><node name=\"x\" size=\"4\"><field name=\"f\" size=\"4\"/></node>"
                           "</NodesDefinition>";
    const std::string expected = "a@0=5 b[0]@32= b[1]@40= b[2]@48= b[3]@56= ";
    std::atomic<int> failures{0};
    auto worker = [&](bool collecting) {
        for (int i = 0; i < 200; i++) {
            if (collecting && i % 2) {
                Tzo t;
                if (t.load(tmpl, false, nullptr, false, "", "", false, true, "") ||
                    t.tzoExceptionMap["FATAL"].size() != 1) {
                    failures++;
                }
                continue;
            }
            Loaded l = loadText(kText);
            if (!l.ok || layoutText(*l.tzo) != expected) {
                failures++;
            }
        }
    };
    std::thread t1(worker, true);
    std::thread t2(worker, false);
    t1.join();
    t2.join();
    remove(tmpl);
    EXPECT_EQ(failures.load(), 0);
    Loaded l = loadText(kText);
    EXPECT_EQ(layoutText(*l.tzo), expected);
}

}  // namespace
