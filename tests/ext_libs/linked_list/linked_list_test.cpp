// The singly linked list: order of its elements, and its refusals, whose
// messages leave through the diagnostics function (standard error and the
// host's log, which this program stands for), never on standard output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ext_libs/linked_list/linked_list.h"

namespace {

// Lines received through the host callback; a test clears it before the call it checks.
std::vector<std::string> g_logged;

}  // namespace

extern "C" void vantrel_host_library_line(const char* line)
{
    g_logged.push_back(line);
}

namespace {

// Follows the next links from the head until null, so an empty list gives an empty vector. Each
// element's data must point at an int.
std::vector<int> values(const linkedList& list)
{
    std::vector<int> out;
    for (listElement* e = list_head(&list); e; e = list_next(e))
        out.push_back(*static_cast<int*>(list_data(e)));
    return out;
}

std::vector<int> g_destroyed;

// Stores the value, not the pointer, so that the order of destruction can be compared afterwards.
void recordDestroy(void* data)
{
    g_destroyed.push_back(*static_cast<int*>(data));
}

// The elements are addresses of local ints, so comparing data pointers shows that the list hands
// back the very pointer it was given.
TEST(LinkedList, InsertsRemovesAndDestroysInOrder)
{
    int one = 1, two = 2, three = 3;
    linkedList list;
    list_initialize(&list, recordDestroy);
    ASSERT_EQ(list_insert_next(&list, nullptr, &two), 0);
    EXPECT_TRUE(list_is_head(&list, list_head(&list)) && list_is_tail(&list, list_head(&list)));
    ASSERT_EQ(list_insert_next(&list, nullptr, &one), 0);             // new head
    ASSERT_EQ(list_insert_next(&list, list_tail(&list), &three), 0);  // new tail
    EXPECT_EQ(values(list), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list_data(list_tail(&list)), &three);

    void* data = nullptr;
    // Removal takes the element after the given one, so passing the head removes the second: 1, 2,
    // 3 becomes 1, 3.
    ASSERT_EQ(list_remove_next(&list, list_head(&list), &data), 0);  // the middle one
    EXPECT_EQ(data, &two);
    EXPECT_EQ(values(list), (std::vector<int>{1, 3}));
    ASSERT_EQ(list_remove_next(&list, list_head(&list), &data), 0);  // the tail: the head is the tail again
    EXPECT_EQ(data, &three);
    EXPECT_EQ(list_tail(&list), list_head(&list));

    ASSERT_EQ(list_insert_next(&list, list_tail(&list), &two), 0);
    // Cleared so that only the calls made by list_destroy count.
    g_destroyed.clear();
    list_destroy(&list);
    EXPECT_EQ(g_destroyed, (std::vector<int>{1, 2}));
    EXPECT_EQ(list_get_size(&list), 0);
    EXPECT_EQ(list_head(&list), nullptr);
    EXPECT_EQ(list_tail(&list), nullptr);
}

TEST(LinkedList, RefusedRemovalsAreDiagnosticsNotOutput)
{
    int one = 1;
    const struct {
        const char* what;
        bool oneElement;
        bool afterTail;  // remove the element after the tail, else the head
        const char* message;
    } cases[] = {
        {"empty list", false, false, "list_remove_next : cannot remove element from empty list."},
        {"after the tail", true, true, "list_remove_next : no element after tail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        linkedList list;
        // No destroy function: the data is a local int with nothing to free.
        list_initialize(&list, nullptr);
        if (c.oneElement) {
            ASSERT_EQ(list_insert_next(&list, nullptr, &one), 0);
        }
        g_logged.clear();
        void* data = nullptr;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // A null position asks for the head, and in that case the list is empty; the other case
        // asks for what follows the tail. Both must fail.
        const int rc = list_remove_next(&list, c.afterTail ? list_tail(&list) : nullptr, &data);
        const std::string errors = testing::internal::GetCapturedStderr();
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(data, nullptr);
        // A refusal must leave the list as it was.
        EXPECT_EQ(list_get_size(&list), c.oneElement ? 1 : 0);
        // Standard error gets the message with a newline, the host's log without one.
        EXPECT_EQ(errors, std::string(c.message) + "\n");
        EXPECT_EQ(output, "");
        EXPECT_EQ(g_logged, std::vector<std::string>{c.message});
        list_destroy(&list);
    }
}

}  // namespace
