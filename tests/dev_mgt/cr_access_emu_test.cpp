// Address-map lookups and field access on the emulated adapters of cr_maps_adapters.json.
#include "dev_mgt/cr_access.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "dev_mgt/cr_map_dirs.h"

namespace {

// The trailing dot lets a test append a bare field name, so kFsm + "snapshot_rev" is a full path.
const char kFsm[] = "CR_KELVANE->SMA.ScratchPad.constant_address.";

// Closes the handle when the scope ends, also when a fatal ASSERT leaves the test early. The
// helpers take the raw mf, because a copied Handle would close the same mfile a second time.
struct Handle {
    explicit Handle(const char* name) : mf(mopen(name)) {}
    ~Handle() { mclose(mf); }
    mfile* mf;
};

// Uses EXPECT rather than ASSERT because gtest's fatal macros need a function that returns void.
// The starting 0xdeadbeef matches no value the callers expect, so a read that leaves v alone shows
// up in their comparison too.
u_int32_t read_path(mfile* mf, const std::string& path)
{
    cr_reg_t* reg = cr_get_path_data(mf, path.c_str());
    EXPECT_NE(nullptr, reg) << path;
    u_int32_t v = 0xdeadbeef;
    EXPECT_EQ(0, cr_read_reg(mf, reg, &v)) << path;
    return v;
}

// gtest allows one stderr capture at a time, so each capture is ended here before the caller can
// start the next one.
std::string lookup_error(mfile* mf, const std::string& path)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, cr_get_path_data(mf, path.c_str()));
    return testing::internal::GetCapturedStderr();
}

TEST(CrAccessEmu, KelvaneMapGivesTheFsmDebugMailbox)
{
    Handle h("0000:05:00.0");
    ASSERT_NE(nullptr, h.mf);
    EXPECT_EQ(0x00a00000u, read_path(h.mf, std::string(kFsm) + "phy_debug_ptr"));
    EXPECT_EQ(0x400u, read_path(h.mf, std::string(kFsm) + "phy_debug_byte_size"));
    EXPECT_EQ(0x01u, read_path(h.mf, std::string(kFsm) + "snapshot_rev"));
    EXPECT_EQ(0x245u, read_path(h.mf, "CR_KELVANE->device_id.hw_dev_id"));

    // A repeated lookup must give the same entry, not an equal copy: the second check compares
    // pointers.
    cr_reg_t* first = cr_get_path_data(h.mf, (std::string(kFsm) + "phy_debug_ptr").c_str());
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, cr_get_path_data(h.mf, (std::string(kFsm) + "phy_debug_ptr").c_str()));
    EXPECT_STREQ("CR_KELVANE->SMA.ScratchPad.constant_address.phy_debug_ptr", first->path);

    EXPECT_EQ("FATAL - Can't find the path CR_ARVEXA4->device_id.hw_dev_id\n",
              lookup_error(h.mf, "CR_ARVEXA4->device_id.hw_dev_id"));
    // The path must be printed as data. Used as a format, %s and %n would reach for arguments that
    // were not passed.
    EXPECT_EQ("FATAL - Can't find the path %s%n\n", lookup_error(h.mf, "%s%n"));
}

TEST(CrAccessEmu, SiliconRevisionUsesTheBuiltInMap)
{
    Handle h("0000:03:00.0");
    ASSERT_NE(nullptr, h.mf);
    EXPECT_EQ(0x209u, read_path(h.mf, "CR_ARVEXA4->device_id.hw_dev_id"));
    // The revision field reads 0 on this adapter. The same CR_ARVEXA4 prefix on 0000:04:00.0 leads
    // to a map file instead, as MapsThatCannotBeHadAreReported shows.
    EXPECT_EQ(0u, read_path(h.mf, "CR_ARVEXA4->device_id.rtl_revision"));
}

// Maps belong to the device model: a handle closed and another opened (often at
// the same address) on a different device never sees the first device's map.
TEST(CrAccessEmu, ClosedHandleLeavesNoMappingBehind)
{
    {
        Handle kelvane("0000:05:00.0");
        ASSERT_NE(nullptr, cr_get_path_data(kelvane.mf, "CR_KELVANE->device_id.hw_dev_id"));
    }
    Handle arvexa4("0000:03:00.0");
    ASSERT_NE(nullptr, arvexa4.mf);
    EXPECT_EQ(nullptr, cr_get_path_data(arvexa4.mf, "CR_KELVANE->device_id.hw_dev_id"));
    EXPECT_EQ(0x209u, read_path(arvexa4.mf, "CR_ARVEXA4->device_id.hw_dev_id"));
}

TEST(CrAccessEmu, FieldReadsAndWritesTouchOnlyTheirBits)
{
    Handle h("0000:03:00.0");
    ASSERT_NE(nullptr, h.mf);
    u_int32_t v = 0;
    // The word starts as 0xa5a5a6a5, so bits 8-11 hold 6, bits 28-31 hold 0xa and bit 31 is 1. A
    // size of 0 gives 0, and start 40 finds the same 6 as start 8 (40 - 32 = 8).
    const struct {
        int start, size;
        u_int32_t value;
    } reads[] = {{8, 4, 0x6}, {0, 32, 0xa5a5a6a5}, {0, 0, 0}, {40, 4, 0x6}, {28, 4, 0xa}, {31, 1, 1}};
    for (const auto& r : reads) {
        ASSERT_EQ(0, cr_read_field(h.mf, 0x1f00c, r.start, r.size, &v));
        EXPECT_EQ(r.value, v) << r.start << "/" << r.size;
    }

    // Only the nibble at bits 8-11 may change: 0xa5a5a6a5 becomes 0xa5a5afa5. The steps below
    // build on each other's stored word, so their order matters.
    ASSERT_EQ(0, cr_write_field(h.mf, 0x1f00c, 8, 4, 15));
    ASSERT_EQ(0, cr_read_field(h.mf, 0x1f00c, 0, 32, &v));
    EXPECT_EQ(0xa5a5afa5u, v);
    ASSERT_EQ(0, cr_write_field(h.mf, 0x1f00c, 8, 4, 0x30));  // only the low 4 bits count
    ASSERT_EQ(0, cr_read_field(h.mf, 0x1f00c, 0, 32, &v));
    EXPECT_EQ(0xa5a5a0a5u, v);
    // A zero-width write must leave the word as it was, even with every value bit set.
    ASSERT_EQ(0, cr_write_field(h.mf, 0x1f00c, 0, 0, 0xffffffff));
    ASSERT_EQ(0, cr_read_field(h.mf, 0x1f00c, 0, 32, &v));
    EXPECT_EQ(0xa5a5a0a5u, v);
    // The full width is an edge of its own: shifting a 32-bit one left by 32 to build the mask
    // would be undefined.
    ASSERT_EQ(0, cr_write_field(h.mf, 0x1f00c, 0, 32, 0x12345678));
    ASSERT_EQ(0, cr_read_field(h.mf, 0x1f00c, 0, 32, &v));
    EXPECT_EQ(0x12345678u, v);

    // Another instance of a node: the field's address moved by the node's offset.
    cr_reg_t node = {nullptr, 0x2000, 0, 32};
    // reg lies at offset 0 from node, so with the node moved to 0x2010 the access goes to 0x2010 +
    // (0x2000 - 0x2000). Bits 8-15 there read 0x33, and writing 0x44 leaves the neighbouring bytes
    // at 0x22.
    cr_reg_t reg = {nullptr, 0x2000, 8, 8};
    ASSERT_EQ(0, cr_read_relative_node_reg(h.mf, &reg, &node, 0x2010, &v));
    EXPECT_EQ(0x33u, v);
    ASSERT_EQ(0, cr_write_relative_node_reg(h.mf, &reg, &node, 0x2010, 0x44));
    ASSERT_EQ(0, cr_read_field(h.mf, 0x2010, 0, 32, &v));
    EXPECT_EQ(0x22224422u, v);
}

TEST(CrAccessEmu, FailedWordAccessGivesOne)
{
    Handle h("0000:07:00.0");
    ASSERT_NE(nullptr, h.mf);
    u_int32_t v = 0;
    EXPECT_EQ(1, cr_read_field(h.mf, 0x1f00c, 0, 32, &v));
    EXPECT_EQ(1, cr_write_field(h.mf, 0x1f00c, 0, 32, 1));  // the read before the write fails
    // A part-word write at another address reports its failure with the same 1.
    EXPECT_EQ(1, cr_write_field(h.mf, 0x2000, 0, 8, 1));
    cr_reg_t reg = {nullptr, 0x1f00c, 0, 32};
    EXPECT_EQ(1, cr_read_reg(h.mf, &reg, &v));
    EXPECT_EQ(1, cr_write_reg(h.mf, nullptr, 1));
}

TEST(CrAccessEmu, MapsThatCannotBeHadAreReported)
{
    Handle emu("0000:04:00.0");
    ASSERT_NE(nullptr, emu.mf);
    // The expected text ends in the system's message for a missing file, so this check needs that
    // map file to be absent where the test runs.
    EXPECT_EQ(std::string("Failed to open address map file (") + cr_arvexa4_emu_map_dir +
                  "/v07/address_map.db): No such file or directory\n",
              lookup_error(emu.mf, "CR_ARVEXA4->device_id.hw_dev_id"));

    // The handle opens, but there is no map for this model, so the lookup names the device instead
    // of saying the path can't be found.
    Handle lumora("0000:06:00.0");
    ASSERT_NE(nullptr, lumora.mf);
    EXPECT_EQ("Unsupported device: Lumora\n", lookup_error(lumora.mf, "CR_LUMORA->device_id.hw_dev_id"));
}

// Both threads build their devices' maps at the same time, then keep looking up
// and reading. The handles are opened first: concurrent opens are the device
// layer's business, not the maps'.
TEST(CrAccessEmu, TwoDumpsOnTwoThreadsLookUpTheirOwnDevices)
{
    // Earlier tests in this process may already have had both maps built; closing the library
    // first makes the two threads build them again.
    cr_access_lib_close();
    Handle kelvane("0000:05:00.0"), arvexa4("0000:03:00.0");
    ASSERT_NE(nullptr, kelvane.mf);
    ASSERT_NE(nullptr, arvexa4.mf);
    // Each thread reports through its own bool, which the main thread reads only after join, so no
    // lock or atomic is needed. The loop stops at the first wrong result, since the next pass
    // would overwrite it.
    auto work = [](mfile* mf, const char* path, u_int32_t expected, bool* ok) {
        *ok = true;
        for (int i = 0; *ok && i < 200; ++i) {
            cr_reg_t* reg = cr_get_path_data(mf, cr_eval_path(path, 0));
            u_int32_t v = 0;
            *ok = reg && cr_read_reg(mf, reg, &v) == 0 && v == expected;
        }
    };
    bool ok1 = false, ok2 = false;
    std::thread a(work, kelvane.mf, "CR_KELVANE->SMA.ScratchPad.constant_address.phy_debug_byte_size", 0x400u, &ok1);
    std::thread b(work, arvexa4.mf, "CR_ARVEXA4->device_id.hw_dev_id", 0x209u, &ok2);
    a.join();
    b.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

}  // namespace
