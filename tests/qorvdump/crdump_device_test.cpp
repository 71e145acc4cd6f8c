// The register-list library against the emulated adapter: finding the list,
// reading the words, the cause check and failing reads.
#include <gtest/gtest.h>

#include "tests/backend/common/temp_dir.h"

#include <string>
#include <vector>

#include "qorvdump/crd_lib/crdump.h"
#include "tests/emulator/emulator_api.h"

namespace {

struct Device {
    Device(const char* bdf) : mf(mopen(bdf)) {}
    ~Device()
    {
        if (mf)
            mclose(mf);
    }
    mfile* mf;
};

struct Dump {
    int rc = -1;
    std::vector<crd_dword_t> words;
    std::string error;
};

using Reader = int (*)(crd_ctxt_t*, crd_dword_t*, crd_callback_t);

// One dump by `read`; spaceKept tells whether the handle's address space came back unchanged.
Dump dump(mfile* mf, const std::string& dbPath, int causeAddr = -1, int causeOff = -1, Reader read = crd_dump_data,
          bool* spaceKept = nullptr)
{
    Dump d;
    crd_ctxt_t* ctx = nullptr;
    d.rc = crd_init(&ctx, mf, 0, causeAddr, causeOff, dbPath.c_str());
    if (d.rc != CRD_OK) {
        d.error = crd_err_str(d.rc);
        return d;
    }
    u_int32_t n = 0;
    crd_get_dword_num(ctx, &n);
    d.words.assign(n, crd_dword_t{0xdead, 0xdead});
    const int spaceBefore = mget_addr_space(mf);
    d.rc = read(ctx, d.words.data(), nullptr);
    if (d.rc != CRD_OK)
        d.error = crd_err_str(d.rc);
    if (spaceKept)
        *spaceKept = mget_addr_space(mf) == spaceBefore;
    crd_free(ctx);
    return d;
}

std::vector<std::pair<u_int32_t, u_int32_t>> pairs(const Dump& d)
{
    std::vector<std::pair<u_int32_t, u_int32_t>> out;
    for (const crd_dword_t& w : d.words)
        out.emplace_back(w.addr, w.data);
    return out;
}

}  // namespace

TEST(CrdDevice, ReadsTheListsWords)
{
    TempDir dir;
    writeFile(dir / "Arvexa4.csv", "0x100,4\n0x2000,1,EXTENDED\n");
    Device dev("0000:03:00.0");
    ASSERT_NE(dev.mf, nullptr);
    const std::vector<std::pair<u_int32_t, u_int32_t>> expected = {
        {0x100, 0x11110100}, {0x104, 0x11110104}, {0x108, 0x11110108}, {0x10c, 0x1111010c}};
    Dump direct = dump(dev.mf, dir.path() + "/");
    ASSERT_EQ(direct.rc, CRD_OK) << direct.error;
    EXPECT_EQ(pairs(direct), expected);
}

TEST(CrdDevice, FindsTheListByDirectoryTextAndDeviceName)
{
    TempDir dir;
    writeFile(dir.path() + "Arvexa4.csv", "0x100,1\n");  // "dir" without '/' names dirArvexa4.csv
    Device dev("0000:03:00.0");
    EXPECT_EQ(dump(dev.mf, dir.path()).rc, CRD_OK);
    Dump missing = dump(dev.mf, dir.path() + "/");
    EXPECT_EQ(missing.rc, CRD_OPEN_FILE_ERROR);
    EXPECT_EQ(missing.error, "Failed to open csv file : '" + dir.path() + "/Arvexa4.csv'");
    std::remove((dir.path() + "Arvexa4.csv").c_str());
    Device unknown("0000:04:00.0");
    ASSERT_NE(unknown.mf, nullptr);
    EXPECT_EQ(dump(unknown.mf, dir.path() + "/").rc, CRD_UNKOWN_DEVICE);
    EXPECT_EQ(dump(dev.mf, std::string(1100, 'd') + "/").rc, CRD_INVALID_PARM);  // never cut to another name
}

TEST(CrdDevice, CauseBitStopsAtTheWordThatSetIt)
{
    TempDir dir;
    writeFile(dir / "Arvexa4.csv", "0x100,3\n");
    Device dev("0000:03:00.0");
    Dump set = dump(dev.mf, dir.path() + "/", 0x2000, 13);  // bit 13 of 0x22222000 is set
    EXPECT_EQ(set.rc, CRD_CAUSE_BIT);
    EXPECT_EQ(set.error, "Cause bit set by read from address 0x100");
    Dump clear = dump(dev.mf, dir.path() + "/", 0x2000, 0);
    EXPECT_EQ(clear.rc, CRD_OK) << clear.error;
    EXPECT_EQ(clear.words.size(), 3u);
    crd_ctxt_t* ctx = nullptr;
    EXPECT_EQ(crd_init(&ctx, dev.mf, 0, 0x2000, -1, (dir.path() + "/").c_str()), CRD_INVALID_PARM);
}

TEST(CrdDevice, AFailingReadIsReportedWithItsReason)
{
    TempDir dir;
    writeFile(dir / "Arvexa4.csv", "0x4ff8,4\n");  // covers the failing word at 0x5000
    Device dev("0000:03:00.0");
    Dump d = dump(dev.mf, dir.path() + "/");
    EXPECT_EQ(d.rc, CRD_CR_ERROR);
    EXPECT_EQ(d.error.rfind("Cr read (0x00004ff8) failed: ", 0), 0u) << d.error;
    EXPECT_EQ(d.error.find("Success"), std::string::npos) << d.error;
}

// Blocks of 3, 185 and 186 words: 185 fill the gateway's largest register exactly, 186
// need a second read there; smaller handles read in smaller pieces. Words nothing set
// read as their address XOR 0xa5a5a5a5.
TEST(CrdDevice, RegisterAccessDumpReadsEveryWordOnEveryTransport)
{
    TempDir dir;
    const std::string list = "0x10000,3\n0x20000,185\n0x30000,186\n";
    writeFile(dir / "Arvexa4.csv", list);
    writeFile(dir / "Arvexa3.csv", list);
    std::vector<std::pair<u_int32_t, u_int32_t>> expected;
    for (auto block : {std::make_pair(0x10000u, 3u), {0x20000u, 185u}, {0x30000u, 186u}})
        for (u_int32_t i = 0; i < block.second; ++i) {
            const u_int32_t addr = block.first + 4 * i;
            expected.emplace_back(addr, addr ^ 0xa5a5a5a5u);
        }
    for (const char* name : {"pciconf-0000:03:00.0", "/sys/bus/pci/devices/0000:03:00.0/resource0",
                             "0000:06:00.0" /* driver CR node */, "0000:07:00.0" /* driver configuration node */,
                             "lid-0x1a,vrqa5_0", "pciconf-0000:05:00.0" /* tools command interface */}) {
        // The firmware sees a mapped handle's go bit from a watcher thread: real sleeps there.
        const bool mapped = std::string(name).find("resource0") != std::string::npos;
        vantrel_emulator_api()->set_virtual_sleep(mapped ? 0 : 1);
        Device dev(name);
        ASSERT_NE(dev.mf, nullptr) << name;
        bool spaceKept = false;
        Dump d = dump(dev.mf, dir.path() + "/", -1, -1, dump_data_access_register, &spaceKept);
        ASSERT_EQ(d.rc, CRD_OK) << name << ": " << d.error;
        EXPECT_EQ(pairs(d), expected) << name;
        EXPECT_TRUE(spaceKept) << name;
    }
    vantrel_emulator_api()->set_virtual_sleep(1);
}
