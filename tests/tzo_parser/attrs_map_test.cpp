#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tzo_parser/tzo_types.h"

namespace {

std::string listed(const AttrsMap& m)
{
    std::string out;
    for (const auto& kv : m) {
        out += kv.first + "=" + kv.second + " ";
    }
    return out;
}

// Byte-wise order as std::map keeps it: capitals first, a prefix before its longer names.
TEST(AttrsMap, KeepsByteOrderAndMapRules)
{
    AttrsMap m{{"size", "1"}, {"inst_ifdef", "X"}, {"Name", "N"}, {"inst_if", "Y"}, {"size", "dropped"}};
    EXPECT_EQ(listed(m), "Name=N inst_if=Y inst_ifdef=X size=1 ");
    EXPECT_EQ(m.count("inst_if"), 1u);
    EXPECT_EQ(m.find("inst"), m.end());
    EXPECT_FALSE(m.insert({"size", "2"}).second);  // an existing name stays
    EXPECT_TRUE(m.emplace("name", "n").second);
    m["enum"] = "A=1";
    m["size"] = "3";
    EXPECT_EQ(listed(m), "Name=N enum=A=1 inst_if=Y inst_ifdef=X name=n size=3 ");
    EXPECT_EQ(m.erase("inst_if"), 1u);
    EXPECT_EQ(m.erase("inst_if"), 0u);
    EXPECT_THROW(m.at("inst_if"), std::out_of_range);
    EXPECT_EQ(m.at("inst_ifdef"), "X");
    EXPECT_EQ(m, (AttrsMap{{"size", "3"}, {"name", "n"}, {"inst_ifdef", "X"}, {"enum", "A=1"}, {"Name", "N"}}));
}

// An element's attribute list, short (sorted on the stack) and long, with a filter;
// of equal names the last counts, as when each was stored in turn.
TEST(AttrsMap, FromAnAttributeList)
{
    for (int n : {5, 40}) {
        std::vector<std::string> texts;
        for (int i = n - 1; i >= 0; i--) {
            texts.push_back("a" + std::to_string(i % (n - 2)));  // two names twice
            texts.push_back(i % 7 == 3 ? "" : "v" + std::to_string(i));
        }
        std::vector<const char*> list;
        for (const std::string& t : texts) {
            list.push_back(t.c_str());
        }
        list.push_back(nullptr);
        AttrsMap stored;
        for (size_t k = 0; list[k]; k += 2) {
            if (list[k + 1][0] != '\0') {
                stored[list[k]] = list[k + 1];
            }
        }
        AttrsMap built{{"old", "gone"}};
        built.assignFromList(list.data(), [](const char*, const char* value) { return value[0] != '\0'; });
        EXPECT_EQ(listed(built), listed(stored)) << n;
    }
}

}  // namespace
