// The sample adapter descriptions: one per accepted adapter type, a switch and
// another vendor's function, with ids the product's id tables know, and each
// one loads in the emulator.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "dev_mgt/device_models.h"
#include "dev_mgt/family_ids.h"
#include "tests/support/child_wait.h"

namespace {

// Checks the sample descriptions from two sides. The JSON is parsed here and its ids are compared
// with the expected hardware ids and the product's model table. A child process then reads a sysfs
// file with the emulator on the same description, which shows that the emulator serves what the
// JSON says.
const std::string kDir = VEMU_ADAPTERS_DIR;

Json::Value load(const std::string& file)
{
    std::ifstream in(kDir + "/" + file);
    Json::Value v;
    in >> v;
    return v;
}

// Ids are JSON strings; base 0 lets the prefix decide, so "0x209" gives 521. Text that is not a
// number throws.
uint64_t num(const Json::Value& v)
{
    return std::stoull(v.asString(), nullptr, 0);
}

bool supported(uint64_t id)
{
    for (const device_model* m = dm_models_begin(); m != dm_models_end(); ++m)
        if (dm_model_has_pci_id(*m, id))
            return true;
    return false;
}

// Output of a child that reads one file with the emulator on that description.
std::string read_with(const std::string& description, const std::string& path)
{
    // The description goes in through the child's environment, so each call can use a different
    // one whatever this program was started with.
    vantrel_test::Program cat;
    cat.argv = {"/bin/cat", path};
    cat.env = {"VANTREL_EMULATOR=" + description};
    cat.separateErrors = true;
    return vantrel_test::runProgram(cat).output;
}

TEST(SampleAdapters, EveryAcceptedTypeHasASampleWithKnownIds)
{
    const std::map<std::string, unsigned> accepted = {
        {"arvexa4.json", 0x209}, {"arvexa4lx.json", 0x20b}, {"arvexa5.json", 0x20d},   {"arvexa6.json", 0x20f},
        {"orrinth.json", 0x211}, {"arvexa6dx.json", 0x212}, {"arvexa6lx.json", 0x216}, {"zephal_switch.json", 0x24d}};
    for (const auto& [file, hw] : accepted) {
        Json::Value d = load(file);
        ASSERT_EQ(d["adapters"].size(), 1u) << file;
        const Json::Value& a = d["adapters"][0];
        EXPECT_EQ(num(a["hw_id"]), hw) << file;
        EXPECT_TRUE(supported(num(a["device_id"]))) << file;
        EXPECT_FALSE(a.isMember("vendor_id")) << file;  // the family's vendor by default
        const std::string bdf = a["bdf"].asString();
        char want[16];
        // Compares the exact sysfs text, newline included: 0x7a10 becomes "0x7a10\n".
        std::snprintf(want, sizeof want, "0x%04x\n", unsigned(num(a["device_id"])));
        EXPECT_EQ(read_with(kDir + "/" + file, "/sys/bus/pci/devices/" + bdf + "/device"), want) << file;
    }
    Json::Value nic = load("foreign_nic.json")["adapters"][0];
    EXPECT_NE(num(nic["vendor_id"]), FAMILY_PCI_VENDOR_ID);
    EXPECT_EQ(read_with(kDir + "/foreign_nic.json", "/sys/bus/pci/devices/0000:0b:00.0/vendor"), "0x8086\n");
}

TEST(SampleAdapters, EveryFileLoads)
{
    DIR* d = opendir(kDir.c_str());
    ASSERT_NE(d, nullptr);
    int files = 0;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // The length check comes first because size() - 5 would wrap for a shorter name such as
        // "..", and substr would throw.
        if (name.size() < 5 || name.substr(name.size() - 5) != ".json")
            continue;
        ++files;
        Json::Value v = load(name);
        for (const auto& a : v["adapters"]) {
            const std::string bdf = a["bdf"].asString();
            EXPECT_FALSE(read_with(kDir + "/" + name, "/sys/bus/pci/devices/" + bdf + "/vendor").empty()) << name;
        }
    }
    closedir(d);
    // Without a minimum, a directory with no descriptions would pass, as the loop would check
    // nothing.
    EXPECT_GE(files, 10);
}

}  // namespace
