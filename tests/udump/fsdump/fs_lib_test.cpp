// The flow-steering access library against the emulated flow-steering model: the
// walks and what they hand out, the record images, and every fault knob.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "cmdif/gcif_flow_steering.h"
#include "tests/emulator/emulator_api.h"
#include "tests/udump/fsdump/gateway_handle.h"
#include "udump/fsdump/fs_lib.h"

namespace {

// A context on the gateway handle of one emulated adapter.
class Context {
public:
    // EXPECT is used because gtest's ASSERT macros return from the function and do not compile in
    // a constructor. A failed open is therefore recorded and the test carries on with whatever
    // fs_opend left in _fs, null by default.
    explicit Context(const char* bdf, int gvmi = 0) : _mf(openGateway(bdf))
    {
        EXPECT_EQ(FSL_SUCCESS, fs_opend(&_fs, gvmi, _mf.get()));
    }
    // The destructor body runs before the members are destroyed, so fs_close still sees the
    // gateway handle that the context was opened on. A null _fs is accepted too, since
    // fs_close(nullptr) returns success.
    ~Context() { EXPECT_EQ(FSL_SUCCESS, fs_close(_fs)); }
    // Lends the context to the library calls; it stays owned here, so callers must not close it.
    fs_t get() const { return _fs; }

private:
    // Must stay declared so that it outlives the use of _fs: the constructor body hands _mf.get()
    // to fs_opend, and the handle is released only after the destructor body has closed the
    // context.
    GatewayHandle _mf;
    fs_t _fs = nullptr;
};

// Takes ownership of an array the library allocated: the items are copied into a vector and the
// array goes back through free, so the pointer is dead afterwards. The count must not be negative.
// A null array with count 0 gives an empty vector, and free(nullptr) does nothing.
template <typename T>
std::vector<T> take(T* items, int count)
{
    std::vector<T> v(items, items + count);
    free(items);
    return v;
}

// Result of one steering-entry walk. The vectors are filled only when rc is FSL_SUCCESS, so empty
// vectors mean an empty device only together with that status.
struct Steering {
    int rc = -1;
    std::vector<arvexa4_icmd_access_ste> entries;
    std::vector<int> failed;
};

// Runs the steering-entry walk in a context of its own, which is closed again on return. The
// result holds copies and stays valid without the context.
Steering steering(const char* bdf, int gvmi = 0)
{
    Context c(bdf, gvmi);
    // Null and -1 are values a successful walk would not leave behind, which lets the failure
    // branch tell an untouched output from one that was set to an empty result.
    arvexa4_icmd_access_ste* list = nullptr;
    int* failed = nullptr;
    int count = -1, failedCount = -1;
    Steering s;
    s.rc = fs_get_ste_resources(c.get(), &list, &count, &failed, &failedCount);
    if (s.rc == FSL_SUCCESS) {
        // Reached on success only: on failure count is still -1 and would be no valid length for
        // take.
        s.entries = take(list, count);
        s.failed = take(failed, failedCount);
    } else {
        EXPECT_EQ(nullptr, list);  // outputs untouched on failure
        EXPECT_EQ(-1, count);
    }
    return s;
}

// Walks the table list in a context of its own and returns the status, so that callers interested
// only in the bound can drop the tables.
int tableWalk(const char* bdf, std::vector<arvexa4_icmd_get_ft_list>* out = nullptr)
{
    Context c(bdf);
    arvexa4_icmd_get_ft_list* list = nullptr;
    // Starts at 0 and not at -1 as in steering(), because take runs here whatever the status is:
    // after a failure that leaves the outputs alone it gets a null list of length 0.
    int count = 0;
    const int rc = fs_get_ft(c.get(), &list, &count);
    std::vector<arvexa4_icmd_get_ft_list> tables = take(list, count);
    // The assignment replaces earlier contents, also when nothing was found.
    // TablesGroupsAndEntries relies on this when it passes the same vector again and expects it to
    // come back empty.
    if (out) {
        *out = tables;
    }
    return rc;
}

// Commands of one opcode the emulated firmware answered since the log's reset.
size_t commandsOf(const char* bdf, uint32_t opcode)
{
    // The pointer is not checked here; the calling test has to establish first that the emulator
    // interface is available.
    const VantrelEmulatorApi* api = vantrel_emulator_api();
    // The first call, with no buffer, only asks how many entries there are and sizes the vector.
    // The second fills it, and the resize trims the vector to the number that call reports.
    std::vector<vantrel_emulator_icmd_entry> log(api->icmd_log(bdf, nullptr, 0));
    log.resize(api->icmd_log(bdf, log.data(), log.size()));
    size_t n = 0;
    for (const vantrel_emulator_icmd_entry& e : log) {
        // The comparison adds 1 for a match and 0 otherwise.
        n += e.opcode == opcode;
    }
    return n;
}

// The group or entry walk of table 1: its status and how many items it kept.
template <typename Meta, typename Item>
std::pair<int, int> itemWalk(const char* bdf, int (*walk)(fs_t, int, Meta**, Item**, int*))
{
    // Meta and Item are deduced from the function pointer, so fs_get_fg and fs_get_fte both fit
    // without naming their record types. The walk gets null for the list records, so only one
    // array has to be released.
    Context c(bdf);
    Item* items = nullptr;
    int count = -1;
    const int rc = walk(c.get(), 1, nullptr, &items, &count);
    // Only failures are checked here. The caller gets the count as well, and after a failure that
    // is the -1 set above.
    if (rc != FSL_SUCCESS) {
        EXPECT_EQ(nullptr, items);  // outputs untouched on failure
        EXPECT_EQ(-1, count);
    }
    // After a failed walk items is null and this does nothing.
    free(items);
    return {rc, count};
}

// Addresses of emulated adapters: kFull has roots, entries and tables to find, kFull6dx holds
// entries in the arvexa6dx record layout, and on kEmpty the entry and table walks succeed with no
// items.
const char* kFull = "0000:03:00.0";
const char* kFull6dx = "0000:08:00.0";
const char* kEmpty = "0000:30:00.0";

}  // namespace

TEST(FsLib, ContextArgumentsAndNullContext)
{
    fs_t fs = nullptr;
    // The cast address of fs merely supplies a non-null handle, so that the null output pointer is
    // the one bad argument. It is not a real mfile, so the call has to be refused before the
    // handle is used.
    EXPECT_EQ(FSL_BAD_ARGUMENT, fs_opend(nullptr, 0, reinterpret_cast<mfile*>(&fs)));
    EXPECT_EQ(FSL_BAD_ARGUMENT, fs_opend(&fs, 0, nullptr));
    EXPECT_EQ(FSL_BAD_ARGUMENT, fs_open(nullptr, 0, "pciconf-0000:03:00.0"));
    // Well-formed arguments with a device that cannot be opened give a status of their own,
    // distinct from the bad-argument one above.
    EXPECT_EQ(FSL_OPEN_DEVICE_FAILURE, fs_open(&fs, 0, "pciconf-0000:7f:00.0"));
    // Closing nothing counts as success, which lets clean-up code run without checking whether the
    // open worked.
    EXPECT_EQ(FSL_SUCCESS, fs_close(nullptr));

    // Every query refuses a null context instead of dereferencing it.
    int n = 0;
    arvexa4_icmd_get_ft_list* tables = nullptr;
    // These records stay uninitialised on purpose: only their addresses are passed, and each call
    // using them is expected to return before it reads or writes them.
    arvexa4_icmd_get_ft_info info;
    arvexa4_icmd_get_fg fg;
    arvexa4_icmd_get_fte fte;
    arvexa4_icmd_get_fg* groups = nullptr;
    EXPECT_EQ(FSL_BAD_ARGUMENT, fs_get_ft(nullptr, &tables, &n));
    EXPECT_EQ(FSL_BAD_ARGUMENT, fs_get_ft_info(nullptr, 1, &info));
    EXPECT_EQ(FSL_BAD_ARGUMENT, fs_get_fg_entry(nullptr, 1, 1, &fg));
    EXPECT_EQ(FSL_BAD_ARGUMENT, fs_get_fte_entry(nullptr, 1, 1, &fte));
    EXPECT_EQ(FSL_BAD_ARGUMENT, fs_get_fg(nullptr, 1, nullptr, &groups, &n));
    EXPECT_EQ(FSL_BAD_ARGUMENT, fs_get_gvmi(nullptr, &n));
    EXPECT_EQ(FSL_BAD_ARGUMENT, fs_set_gvmi(nullptr, 1));

    // A context the library opened closes its handle; gvmi round trip.
    ASSERT_EQ(FSL_SUCCESS, fs_open(&fs, 4, "pciconf-0000:03:00.0"));
    // The flag is 0 although fs_open did the opening, so it must not be read as "the library
    // opened this handle".
    EXPECT_EQ(0, fs->mf_was_opened);
    // The context was opened with gvmi 4 and n is still 0, so reading back 9 can only come from
    // this call.
    EXPECT_EQ(FSL_SUCCESS, fs_set_gvmi(fs, 9));
    EXPECT_EQ(FSL_SUCCESS, fs_get_gvmi(fs, &n));
    EXPECT_EQ(9, n);
    EXPECT_EQ(FSL_SUCCESS, fs_close(fs));
}

TEST(FsLib, RootsInQueryOrder)
{
    Context c(kFull);
    arvexa4_icmd_access_steering_root* roots = nullptr;
    int count = 0;
    ASSERT_EQ(FSL_SUCCESS, fs_get_steering_root(c.get(), &roots, &count));
    const auto v = take(roots, count);
    // Fatal, because the loop and the checks after it index up to v[7].
    ASSERT_EQ(8u, v.size());
    // The position encodes the query order: portid is the slowest index, then sx_rx_, then mc_uc_.
    // Root 5 is binary 101, so portid 1, sx_rx_ 0 and mc_uc_ 1.
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_EQ(i >> 2, v[i].portid);
        EXPECT_EQ((i >> 1) & 1, v[i].sx_rx_);
        EXPECT_EQ(i & 1, v[i].mc_uc_);
        EXPECT_EQ(1, v[i].rw_);
    }
    // Spot checks on the payload: roots 0 and 5 carry different entry types and root 1 is empty,
    // so a reply stored in the wrong slot would show.
    EXPECT_EQ(3, v[0].data.entry_type);
    EXPECT_EQ(0x00112233u, v[0].data.data.rx_steering_inline.tag_data.ethl2_des.dmac_47_16);
    EXPECT_EQ(4, v[5].data.entry_type);
    EXPECT_EQ(0, v[1].data.entry_type);
}

TEST(FsLib, SteeringEntriesAcrossPagesAndResources)
{
    const Steering s = steering(kFull);
    ASSERT_EQ(FSL_SUCCESS, s.rc);
    // Type 1: two one-range pages (0x100-0x101, 0x200); type 2 (locked): 0x300-0x302,
    // of which 0x302 has no entry and fails.
    ASSERT_EQ(5u, s.entries.size());
    const unsigned want[] = {0x100, 0x101, 0x200, 0x300, 0x301};
    for (unsigned i = 0; i < 5; ++i) {
        EXPECT_EQ(want[i], s.entries[i].index);
        // The first three entries come from the unlocked resource and the last two from the locked
        // one, so the flag must change exactly at position 3.
        EXPECT_EQ(i >= 3 ? 1 : 0, s.entries[i].locked_in_icmc);
    }
    // An entry that cannot be read does not fail the walk: the status above is success and the
    // index is reported in the separate failed array.
    EXPECT_EQ(std::vector<int>{0x302}, s.failed);
    // This gvmi is a field inside the entry's data, unrelated to the context's gvmi, which is 0
    // here.
    EXPECT_EQ(7u, s.entries[0].data.data.rx_steering_inline.gvmi);

    // A device without entries is a success with two empty arrays, not an error.
    const Steering none = steering(kEmpty);
    EXPECT_EQ(FSL_SUCCESS, none.rc);
    EXPECT_TRUE(none.entries.empty());
    EXPECT_TRUE(none.failed.empty());
}

TEST(FsLib, Arvexa6dxEntriesAreDecodedByFormat)
{
    Context c(kFull6dx);
    arvexa6dx_icmd_access_ste* list = nullptr;
    int* failed = nullptr;
    int count = 0, failedCount = 0;
    // The arvexa6dx walk has its own function because its record is laid out differently: the
    // index sits at byte 120, against 108 in the arvexa4 record.
    ASSERT_EQ(FSL_SUCCESS, fs_get_ste_resources_arv6dx(c.get(), &list, &count, &failed, &failedCount));
    const auto v = take(list, count);
    free(failed);
    ASSERT_EQ(2u, v.size());
    // The format number decides which view of the entry applies; for format 2 the fields are read
    // through entry_format_match_mask_bytes.
    EXPECT_EQ(2, v[0].data.se.entry_format_match_mask_bytes.entry_format);
    EXPECT_EQ(5u, v[0].data.se.entry_format_match_mask_bytes.counter_id);
    EXPECT_EQ(3, v[0].data.se.entry_format_match_mask_bytes.miss.match_definer_context_index);
    EXPECT_EQ(0x11u, v[1].index);
}

TEST(FsLib, TablesGroupsAndEntries)
{
    std::vector<arvexa4_icmd_get_ft_list> tables;
    ASSERT_EQ(FSL_SUCCESS, tableWalk(kFull, &tables));
    ASSERT_EQ(2u, tables.size());
    EXPECT_EQ(1u, tables[0].out.table_id);
    // The first and last flags come from the device's replies. With two tables the first flag is
    // on table 0 and the last flag, which ends the walk, on table 1.
    EXPECT_EQ(1, tables[0].out.first);
    EXPECT_EQ(1, tables[1].out.last);

    // Lists that end with a reply of valid 0 instead of the last flag.
    std::vector<arvexa4_icmd_get_ft_list> unmarked;
    // The closing reply with valid 0 only ends the walk and is not stored, so two tables come back
    // and the second has id 9.
    ASSERT_EQ(FSL_SUCCESS, tableWalk("0000:39:00.0", &unmarked));
    ASSERT_EQ(2u, unmarked.size());
    EXPECT_EQ(9u, unmarked[1].out.table_id);
    // Reuses the vector that still holds two tables; it is empty afterwards because tableWalk
    // assigns its result to it.
    EXPECT_EQ(FSL_SUCCESS, tableWalk(kEmpty, &unmarked));
    EXPECT_TRUE(unmarked.empty());

    Context c(kFull, 0x1ff);
    arvexa4_icmd_get_ft_info info;
    ASSERT_EQ(FSL_SUCCESS, fs_get_ft_info(c.get(), 1, &info));
    EXPECT_EQ(4, info.out.log_size);
    EXPECT_EQ(0x22u, info.out.table_miss_id);

    // Group 1 is not valid: left out of both arrays, the walk goes on to group 2.
    arvexa4_icmd_get_fg_list* metas = nullptr;
    arvexa4_icmd_get_fg* groups = nullptr;
    int count = 0;
    // The two arrays run in parallel: metas[i] and groups[i] describe the same group, and one
    // count covers both. They are separate allocations, so each is released on its own.
    ASSERT_EQ(FSL_SUCCESS, fs_get_fg(c.get(), 1, &metas, &groups, &count));
    const auto m = take(metas, count);
    const auto g = take(groups, count);
    // Checked after both take calls, so that neither array leaks if the count is wrong, and fatal
    // because m[1] and g[1] are read next.
    ASSERT_EQ(2, count);
    EXPECT_EQ(0u, m[0].out.group_id);
    EXPECT_EQ(2u, m[1].out.group_id);
    // Group 2 was requested with cursor 1, the id of the invalid group: a group that is left out
    // still moves the cursor forward, otherwise the walk would ask for it again.
    EXPECT_EQ(1u, m[1].in.group_id);  // the request's cursor stays in bytes 8-11
    EXPECT_EQ(15u, g[1].out.end_flow_index);
    EXPECT_EQ(0x00112233u, g[0].out.outer_headers.dmac_47_16);
    EXPECT_EQ(0xabcdu, g[0].out.misc_2_parameters.metadata_reg_c_0);

    // Without the list array the entries still come back.
    groups = nullptr;
    // With null for the list records the count stays 2, as the invalid group is still skipped. The
    // earlier array was already released by take, which is why groups is reset before this call.
    ASSERT_EQ(FSL_SUCCESS, fs_get_fg(c.get(), 1, nullptr, &groups, &count));
    free(groups);
    EXPECT_EQ(2, count);

    arvexa4_icmd_get_fte* entries = nullptr;
    ASSERT_EQ(FSL_SUCCESS, fs_get_fte(c.get(), 1, nullptr, &entries, &count));
    const auto e = take(entries, count);
    ASSERT_EQ(1, count);
    EXPECT_EQ(2u, e[0].out.destination_list_size);
    EXPECT_EQ(1u, e[0].out.flow_counter_list_size);
    EXPECT_EQ(1, e[0].out.destination[0].extended.dest.destination_entry.destination_type);
    EXPECT_EQ(3, e[0].out.destination[1].extended.dest.destination_entry.dst_esw_owner_vhca_id);
    // Counters follow the destinations in the same slot array: with two destinations in slots 0
    // and 1, the first counter is in slot 2.
    EXPECT_EQ(9u, e[0].out.destination[2].extended.cntr.flow_counter_id);
    // Basic entries are 64 bits with no reformat id: none may take the next entry's word.
    EXPECT_EQ(0u, e[0].out.extended_destination);
    EXPECT_EQ(5u, e[0].out.destination[1].basic.dest.destination_id);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(0u, e[0].out.destination[i].extended.dest.packet_reformat_id) << "destination " << i;
    }
    EXPECT_EQ(100, e[0].out.push_vlan_tag.vid);
}

// The entry read unpacks the destination list by the entry's kind: 64-bit basic
// entries, or 128-bit extended ones with a reformat id each. The record's
// extended_destination byte is the request's partition byte, so the caller sets it.
TEST(FsLib, EntryDestinationsInBothFormats)
{
    struct Destination {
        u_int8_t type;
        u_int32_t id;
        u_int8_t vhca_id_valid, packet_reformat;
        u_int16_t vhca_id;
        u_int32_t packet_reformat_id;
    };
    // One expected entry. The extended value serves twice, as the byte sent in the request and as
    // the value that must still be there after the reply is unpacked.
    struct Case {
        const char* name;
        u_int32_t flow_index;
        u_int16_t extended;
        Destination destinations[2];
        u_int32_t counter;
    };
    // As the emulated adapter "basic and extended destinations" was given them.
    const Case cases[] = {
        {"basic", 1, 0, {{2, 0x123456, 1, 1, 0x7fff, 0}, {1, 7, 0, 0, 0, 0}}, 0xdeadbeef},
        {"extended", 2, 1, {{2, 0xabcdef, 1, 1, 0x1234, 0x11223344}, {0, 5, 0, 0, 0, 0x55667788}}, 0xcafef00d},
    };
    // Opened without a context because gcif_get_fte works on the bare handle; both cases share it.
    GatewayHandle mf = openGateway("0000:48:00.0");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        arvexa4_icmd_get_fte fte;
        // Clears the whole record, so that request fields not set below go out as zero and nothing
        // from the previous case can pass for a result.
        memset(&fte, 0, sizeof fte);
        fte.in.table_id = 1;
        fte.in.flow_index = c.flow_index;
        fte.in.requested_fte_partition = c.extended;
        ASSERT_EQ(0, gcif_get_fte(mf.get(), &fte));
        const arvexa4_icmd_get_fte_out& out = fte.out;
        EXPECT_EQ(c.extended, out.extended_destination);
        // Fatal, since the slot numbers below depend on it: destinations in 0 and 1, the counter
        // in 2, nothing from 3 on.
        ASSERT_EQ(2u, out.destination_list_size);
        ASSERT_EQ(1u, out.flow_counter_list_size);
        for (int i = 0; i < 2; ++i) {
            const Destination& want = c.destinations[i];
            // Both kinds are read through the extended view. A basic entry has to be unpacked into
            // the same place, with packet_reformat_id left at 0 because its 64 bits have no room
            // for one.
            const arvexa4_extended_dest_format& got = out.destination[i].extended.dest;
            EXPECT_EQ(want.type, got.destination_entry.destination_type) << "destination " << i;
            EXPECT_EQ(want.id, got.destination_entry.destination_id) << "destination " << i;
            EXPECT_EQ(want.vhca_id_valid, got.destination_entry.dst_esw_owner_vhca_id_valid) << "destination " << i;
            EXPECT_EQ(want.packet_reformat, got.destination_entry.packet_reformat) << "destination " << i;
            EXPECT_EQ(want.vhca_id, got.destination_entry.dst_esw_owner_vhca_id) << "destination " << i;
            EXPECT_EQ(want.packet_reformat_id, got.packet_reformat_id) << "destination " << i;
        }
        EXPECT_EQ(c.counter, out.destination[2].extended.cntr.flow_counter_id);
        // Slots past the two destinations and the counter must be zero over their full size, so
        // unpacking may not write beyond the lists' lengths.
        const arvexa4_flow_list unused = {};
        for (int i = 3; i < 32; ++i) {
            EXPECT_EQ(0, memcmp(&unused, &out.destination[i], sizeof unused)) << "slot " << i;
        }
    }
}

TEST(FsLib, RecordImagesHoldOnlyTheirFieldsAndZeroPadding)
{
    // gvmi 0x1ff: its high byte shows in byte 7 of a table-list record; every other
    // byte that no reply field covers is zero.
    Context c(kFull, 0x1ff);
    arvexa4_icmd_get_ft_list* list = nullptr;
    int count = 0;
    ASSERT_EQ(FSL_SUCCESS, fs_get_ft(c.get(), &list, &count));
    const auto tables = take(list, count);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&tables[0]);
    // Bytes 0 to 3 are table_id in little-endian order, so the comparison assumes such a host. Of
    // gvmi 0x1ff only the high byte 0x01 remains visible; the low byte 0xff appears nowhere in
    // these eight bytes.
    const uint8_t want[8] = {1, 0, 0, 0, 1, 0, 1, 0x01};  // table_id 1, valid, last 0, first, gvmi high byte
    EXPECT_EQ(0, memcmp(want, b, 8));

    arvexa4_icmd_access_steering_root* roots = nullptr;
    ASSERT_EQ(FSL_SUCCESS, fs_get_steering_root(c.get(), &roots, &count));
    const auto r = take(roots, count);
    // Looks at the last of the eight roots; everything from byte 113 to the end of the record must
    // be zero.
    const uint8_t* root = reinterpret_cast<const uint8_t*>(&r[7]);
    for (unsigned i = 113; i < sizeof r[7]; ++i) {
        EXPECT_EQ(0, root[i]) << "tail byte " << i;
    }
    // Checked at compile time, because the dumper's streams hold these structs as raw bytes: a
    // shifted member would change the dump format without any other sign.
    static_assert(offsetof(arvexa4_icmd_access_ste, index) == 108, "arvexa4 entry index offset");
    static_assert(offsetof(arvexa6dx_icmd_access_ste, index) == 120, "arvexa6dx entry index offset");
    static_assert(offsetof(arvexa4_shared_data, tag_data) == 16 && offsetof(arvexa4_shared_data, bit_mask) == 48,
                  "shared entry data tags");
}

// Each walk the device drives ends at its bound: the most it takes is accepted, one
// more (or a cursor that does not move) fails the walk.
TEST(FsLib, DeviceDrivenWalksAreBounded)
{
    // Fatal, because the loops below and commandsOf use the pointer without checking it.
    ASSERT_TRUE(vantrel_emulator_api());
    struct SteeringCase {
        const char* bdf;
        const char* what;
        int want;
        int reads;  // steering-entry commands sent; -1: not looked at
    };
    // Most bounds come as a pair: output_size 32 passes and 33 fails, resources_count 63 passes
    // and 64 fails. Zero reads means the bad size or range was refused before a single entry was
    // requested. For the range ending at 0xffffffff, adding 1 to the last index gives 0 in 32
    // bits, so the walk cannot simply run until the index exceeds the end.
    const SteeringCase steeringCases[] = {
        {"0000:34:00.0", "stuck page start index", FSL_PAGES_WALK_FAILURE, -1},
        {"0000:35:00.0", "endless open-resource pages", FSL_PAGES_WALK_FAILURE, -1},
        {"0000:36:00.0", "output_size 33", FSL_PAGES_WALK_FAILURE, 0},
        {"0000:3e:00.0", "output_size 32", FSL_SUCCESS, 1},
        {"0000:37:00.0", "resources_count 64", FSL_RESOURCES_WALK_FAILURE, 0},
        {"0000:3f:00.0", "resources_count 63", FSL_SUCCESS, 1},
        {"0000:40:00.0", "a range wrapping past entry 0xffffffff", FSL_STE_RANGE_WALK_FAILURE, 0},
        {"0000:42:00.0", "a range ending at entry 0xffffffff", FSL_SUCCESS, 2},
        {"0000:41:00.0", "a range of 2^20 + 1 entries", FSL_STE_RANGE_WALK_FAILURE, 0},
    };
    for (const SteeringCase& k : steeringCases) {
        // Without the reset the count would include commands from earlier rows or tests on the
        // same adapter.
        vantrel_emulator_api()->icmd_log_reset(k.bdf);
        EXPECT_EQ(k.want, steering(k.bdf).rc) << k.what;
        // Tests for -1 before the cast, which would turn it into a huge size_t.
        if (k.reads >= 0) {
            EXPECT_EQ(size_t(k.reads), commandsOf(k.bdf, 0x8308)) << k.what;
        }
    }

    // A cursor that does not move ends the walk at the second list reply, not at
    // the walk's bound.
    struct TableCase {
        const char* bdf;
        const char* what;
        int want;
        size_t commands;  // table-list commands sent
    };
    // The bound is 4096 list commands. With 4097 tables the walk stops after the 4096th command
    // and does not send another, so success and failure at the limit show the same command count
    // and differ only in status.
    const TableCase tableCases[] = {
        {"0000:31:00.0", "endless table list", FSL_FT_WALK_FAILURE, 4096},
        {"0000:3d:00.0", "stuck table cursor", FSL_FT_WALK_FAILURE, 2},
        {"0000:46:00.0", "4096 tables", FSL_SUCCESS, 4096},
        {"0000:47:00.0", "4097 tables", FSL_FT_WALK_FAILURE, 4096},
    };
    for (const TableCase& k : tableCases) {
        vantrel_emulator_api()->icmd_log_reset(k.bdf);
        EXPECT_EQ(k.want, tableWalk(k.bdf)) << k.what;
        EXPECT_EQ(k.commands, commandsOf(k.bdf, 0x8300)) << k.what;
    }
    struct ItemCase {
        const char* bdf;
        const char* what;
        int want;
        int (*walk)(const char* bdf);
        uint32_t listOpcode;
        size_t commands;  // list commands sent; 0: not looked at (the log keeps 4096)
    };
    // Wraps the template call so that groups and entries share one plain signature. A lambda
    // without captures converts to the function pointer in ItemCase; only the status is kept.
    auto groupWalk = [](const char* bdf) { return itemWalk(bdf, fs_get_fg).first; };
    auto entryWalk = [](const char* bdf) { return itemWalk(bdf, fs_get_fte).first; };
    // The bounds differ by kind: 4096 groups but 65,536 entries are accepted, and one more fails
    // with the status of that walk. A stuck cursor is noticed on the second reply in both.
    const ItemCase itemCases[] = {
        {"0000:32:00.0", "stuck group cursor", FSL_FG_WALK_FAILURE, groupWalk, 0x8302, 2},
        {"0000:3b:00.0", "4096 groups", FSL_SUCCESS, groupWalk, 0x8302, 0},
        {"0000:44:00.0", "4097 groups", FSL_FG_WALK_FAILURE, groupWalk, 0x8302, 0},
        {"0000:33:00.0", "stuck entry cursor", FSL_FTE_WALK_FAILURE, entryWalk, 0x8304, 2},
        {"0000:3c:00.0", "65,536 entries", FSL_SUCCESS, entryWalk, 0x8304, 0},
        {"0000:45:00.0", "65,537 entries", FSL_FTE_WALK_FAILURE, entryWalk, 0x8304, 0},
    };
    for (const ItemCase& k : itemCases) {
        vantrel_emulator_api()->icmd_log_reset(k.bdf);
        EXPECT_EQ(k.want, k.walk(k.bdf)) << k.what;
        if (k.commands) {
            EXPECT_EQ(k.commands, commandsOf(k.bdf, k.listOpcode)) << k.what;
        }
    }
    // Walk failures have a text of their own, while a status just above FSL_ICMD_FAILURE stands
    // for a failed command and gives an empty string here.
    EXPECT_STRNE("", fs_walk_err_str(FSL_FTE_WALK_FAILURE));
    EXPECT_STREQ("", fs_walk_err_str(FSL_ICMD_FAILURE + 3));
}

// Every query carries the context's gvmi: the device answers with that gvmi's state
// only (a query sent without it would find none).
TEST(FsLib, QueriesCarryTheContextsGvmi)
{
    const char* const kGvmi3 = "0000:43:00.0";
    struct Case {
        int gvmi;
        size_t entries, tables, groups, flowEntries;
    };
    // The same adapter is asked twice. Gvmi 0 must find nothing although the state for gvmi 3 is
    // there, and finding nothing is still a success for each query.
    const Case cases[] = {{3, 2, 1, 1, 1}, {0, 0, 0, 0, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE("gvmi " + std::to_string(k.gvmi));
        const Steering s = steering(kGvmi3, k.gvmi);
        ASSERT_EQ(FSL_SUCCESS, s.rc);
        EXPECT_EQ(k.entries, s.entries.size());
        EXPECT_TRUE(s.failed.empty());
        for (const arvexa4_icmd_access_ste& e : s.entries) {
            EXPECT_EQ(k.gvmi, e.gvmi);
        }
        Context c(kGvmi3, k.gvmi);
        arvexa4_icmd_get_ft_list* tables = nullptr;
        int count = 0;
        ASSERT_EQ(FSL_SUCCESS, fs_get_ft(c.get(), &tables, &count));
        free(tables);
        EXPECT_EQ(k.tables, size_t(count));
        arvexa4_icmd_get_ft_info info;
        ASSERT_EQ(FSL_SUCCESS, fs_get_ft_info(c.get(), 1, &info));
        // Asking about a table that does not exist succeeds too, so callers must look at valid.
        // The expected table count, 1 or 0, doubles as the expected flag.
        EXPECT_EQ(k.tables, info.out.valid);
        arvexa4_icmd_get_fg* groups = nullptr;
        ASSERT_EQ(FSL_SUCCESS, fs_get_fg(c.get(), 1, nullptr, &groups, &count));
        free(groups);
        EXPECT_EQ(k.groups, size_t(count));
        arvexa4_icmd_get_fte* entries = nullptr;
        // The variable count is reused by each walk, so the calls must also write it when they
        // find nothing; otherwise a stale 1 would remain.
        ASSERT_EQ(FSL_SUCCESS, fs_get_fte(c.get(), 1, nullptr, &entries, &count));
        free(entries);
        EXPECT_EQ(k.flowEntries, size_t(count));
    }
}

TEST(FsLib, CommandFailingOnItsSecondCall)
{
    Context c("0000:38:00.0");
    arvexa4_icmd_get_fg* fg = nullptr;
    int count = 0;
    ASSERT_EQ(FSL_SUCCESS, fs_get_fg(c.get(), 1, nullptr, &fg, &count));
    free(fg);
    // The first call has to succeed so that the failure hits a context already in use. The
    // variable fg still holds the released pointer, and a failing walk leaves its outputs alone,
    // so it must not be freed again.
    const int rc = fs_get_fg(c.get(), 2, nullptr, &fg, &count);
    // A failed command is reported as a value strictly between these two constants. The test pins
    // the range and not the particular command status.
    EXPECT_GT(rc, FSL_ICMD_FAILURE);
    EXPECT_LT(rc, FSL_UNKNOWN);
}
