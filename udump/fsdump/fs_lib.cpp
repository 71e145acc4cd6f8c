/*
 * Reads a device's flow steering state: steering roots, steering entries, flow tables, flow groups
 * and flow table entries. A handle from fs_open or fs_opend carries the device and the gvmi that
 * is put into the table, group and entry requests, and fs_close ends it. The list calls walk the
 * device with one command after another, gather records in HeapArray objects and set the caller's
 * pointers only once the whole walk has succeeded. Walks steered by device answers are bounded by
 * fixed limits and by checks that the position moves forward, so a misbehaving device cannot keep
 * them running. Failures come back as FSL_ status codes.
 */
#include "udump/fsdump/fs_lib.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "cmdif/gcif_flow_steering.h"
#include "kivo_utils/kivo_signal.h"

namespace {

// A result array on the heap (malloc, so the caller frees it with free()), grown
// geometrically. Elements are copied whole, padding included.
template <typename T>
class HeapArray {
public:
    HeapArray() = default;
    // Copying is disabled because two objects holding the same buffer would both free it.
    HeapArray(const HeapArray&) = delete;
    HeapArray& operator=(const HeapArray&) = delete;
    // Covers the early returns of a walk. After release() the pointer is null, and free() does
    // nothing with it.
    ~HeapArray() { free(_items); }

    // Returns false when memory runs out. The items stored so far stay valid, because realloc
    // leaves the old block alone on failure and _items is replaced only after the check.
    bool push(const T& item)
    {
        if (_count == _capacity) {
            // Capacity goes 16, 32, 64 and so on, so the 17th push is the first to move the array.
            // realloc and memcpy run no constructors, which limits T to plain records.
            const size_t capacity = _capacity ? 2 * _capacity : 16;
            T* grown = static_cast<T*>(realloc(_items, capacity * sizeof(T)));
            if (!grown) {
                return false;
            }
            _items = grown;
            _capacity = capacity;
        }
        memcpy(&_items[_count++], &item, sizeof(T));
        return true;
    }
    // Has to be read before release(), which resets it to 0.
    int count() const { return int(_count); }
    // Hands the array out (null when empty) and forgets it.
    T* release()
    {
        T* items = _items;
        _items = nullptr;
        _count = _capacity = 0;
        return items;
    }

private:
    T* _items = nullptr;
    size_t _count = 0;
    size_t _capacity = 0;
};

// Shifts a command's return code into the FSL_ range: code 3 becomes FSL_ICMD_FAILURE + 3. Call it
// only with a nonzero code, since 0 would come out as a failure too.
int icmd_status(int gcif_rc)
{
    return FSL_ICMD_FAILURE + gcif_rc;
}

// Every device command of a walk is preceded by this: between two commands the
// thread holds no semaphore, so a stop takes effect here rather than after a walk
// the device can make arbitrarily long. A cancellation ends the thread by
// unwinding, so what a walk owns lives in scoped objects (HeapArray).
void before_command()
{
    kivo_signal_checkpoint();
}

bool has_device(fs_t fs)
{
    return fs && fs->mf;
}

// The steering-entry commands of one layout family.
template <typename Root, typename Ste, typename List, typename Page>
struct SteFamily {
    // The four commands return 0 on success. Their record types come from the template arguments,
    // so a command of another layout family does not compile here.
    int (*root)(mfile*, Root*);
    int (*list)(mfile*, List*);
    int (*page)(mfile*, Page*);
    int (*read)(mfile*, Ste*);
};

// Initialized by position: root, list, page, read.
const SteFamily<arvexa4_icmd_access_steering_root, arvexa4_icmd_access_ste, arvexa4_icmd_get_ste_resources_list,
                arvexa4_icmd_get_ste_open_resources>
    kArvexa4 = {gcif_access_steering_root, gcif_get_ste_resources_list, gcif_get_ste_open_resources, gcif_read_ste};
const SteFamily<arvexa6dx_icmd_access_steering_root, arvexa6dx_icmd_access_ste, arvexa6dx_icmd_get_ste_resources_list,
                arvexa6dx_icmd_get_ste_open_resources>
    kArvexa6dx = {gcif_access_steering_root_arv6dx, gcif_get_ste_resources_list_arv6dx,
                  gcif_get_ste_open_resources_arv6dx, gcif_read_ste_arv6dx};

// Queries the eight combinations of port, sx_rx and mc_uc, with mc_uc changing fastest, so a
// record sits at 4 * port + 2 * sx_rx + mc_uc: port 1, sx_rx 0, mc_uc 1 is element 5. One failed
// command drops the whole result.
template <typename Root, typename Family>
int get_roots(fs_t fs, const Family& ops, Root** list, int* count)
{
    if (!has_device(fs) || !list || !count) {
        return FSL_BAD_ARGUMENT;
    }
    HeapArray<Root> roots;
    for (u_int8_t port = 0; port < 2; ++port) {
        for (u_int8_t sx_rx = 0; sx_rx < 2; ++sx_rx) {
            for (u_int8_t mc_uc = 0; mc_uc < 2; ++mc_uc) {
                Root rec;
                memset(&rec, 0, sizeof rec);
                rec.sx_rx_ = sx_rx;
                rec.portid = port;
                rec.mc_uc_ = mc_uc;
                rec.rw_ = 1;
                before_command();
                const int rc = ops.root(fs->mf, &rec);
                if (rc) {
                    return icmd_status(rc);
                }
                if (!roots.push(rec)) {
                    return FSL_MEMORY_FAILURE;
                }
            }
        }
    }
    *count = roots.count();
    *list = roots.release();
    return FSL_SUCCESS;
}

// Reads the steering entries of one range of an open resource.
template <typename Ste, typename Family>
int read_range(fs_t fs, const Family& ops, u_int64_t first, u_int32_t length, bool locked, u_int64_t& reads,
               HeapArray<Ste>& entries, HeapArray<int>& failures)
{
    // A range past the 32-bit entry index or past the walk's read budget is refused
    // before any of it is read: the device cannot make the walk send commands that
    // are only to be thrown away.
    if (length && (first > UINT32_MAX || length - 1 > UINT32_MAX - first || length > FS_MAX_STE_READS - reads)) {
        // The order of the tests keeps the unsigned subtractions from wrapping. From first
        // 0xFFFFFFF0 a length of 16 ends exactly at 0xFFFFFFFF and passes, while 17 is refused. A
        // length of 0 passes and reads nothing.
        return FSL_STE_RANGE_WALK_FAILURE;
    }
    // The counter belongs to walk_resources and is shared by the ranges of all types and pages, so
    // the budget covers the whole walk. Entries that later fail to read count as well.
    reads += length;
    for (u_int32_t j = 0; j < length; ++j) {
        const u_int64_t index = first + j;
        Ste rec;
        memset(&rec, 0, sizeof rec);
        rec.index = u_int32_t(index);
        rec.gvmi = u_int16_t(fs->gvmi);
        rec.write = 0;
        rec.locked_in_icmc = locked ? 1 : 0;
        before_command();
        // A failed read does not stop the walk; its index goes to the failure list instead.
        // Indexes from 0x80000000 up appear there as negative ints, and a cast to u_int32_t gives
        // the index back. Only running out of memory ends the loop early.
        const bool stored = ops.read(fs->mf, &rec) == 0 ? entries.push(rec) : failures.push(int(u_int32_t(index)));
        if (!stored) {
            return FSL_MEMORY_FAILURE;
        }
    }
    return FSL_SUCCESS;
}

// Works in nested steps: the list of resource types, then the pages of each type, then the ranges
// of each page, whose entries read_range fetches. List and Page appear in no parameter, so callers
// must name them explicitly.
template <typename Ste, typename List, typename Page, typename Family>
int walk_resources(fs_t fs, const Family& ops, HeapArray<Ste>& entries, HeapArray<int>& failures)
{
    List list;
    memset(&list, 0, sizeof list);
    list.in.gvmi = u_int16_t(fs->gvmi);
    before_command();
    int rc = ops.list(fs->mf, &list);
    if (rc) {
        return icmd_status(rc);
    }
    // The count comes from the device and indexes a fixed array of slots, so it is checked before
    // the loop uses it.
    if (list.out.resources_count > FS_RESOURCE_SLOTS) {
        return FSL_RESOURCES_WALK_FAILURE;
    }
    u_int64_t reads = 0;
    for (unsigned r = 0; r < list.out.resources_count; ++r) {
        const u_int32_t type = list.out.resource_type[r].type;
        const bool locked = list.out.resource_type[r].locked != 0;
        u_int64_t start = 0;
        // Each type starts again at index 0 with its own page count. The limit is tested only when
        // another page is wanted, so a type that ends exactly on page FS_MAX_RESOURCE_PAGES still
        // succeeds.
        for (unsigned pages = 1;; ++pages) {
            Page page;
            memset(&page, 0, sizeof page);
            page.in.gvmi = u_int16_t(fs->gvmi);
            page.in.icm_resource_type = type;
            page.in.start_index = start;
            before_command();
            rc = ops.page(fs->mf, &page);
            if (rc) {
                return icmd_status(rc);
            }
            const u_int32_t ranges = page.out.output_size;
            // Also a device-supplied count, checked before it is used to index opened_resource.
            if (ranges > FS_OPEN_RESOURCE_SLOTS) {
                return FSL_PAGES_WALK_FAILURE;
            }
            for (u_int32_t k = 0; k < ranges; ++k) {
                rc = read_range(fs, ops, page.out.opened_resource[k].index, page.out.opened_resource[k].length, locked,
                                reads, entries, failures);
                if (rc) {
                    return rc;
                }
            }
            if (!page.out.more) {
                break;
            }
            // A short page with `more` set goes on behind its last range.
            if (ranges == 0 || pages >= FS_MAX_RESOURCE_PAGES) {
                return FSL_PAGES_WALK_FAILURE;
            }
            const u_int64_t last_index = page.out.opened_resource[ranges - 1].index;
            // The next page starts just behind the last range: index 100 with length 28 gives 128.
            const u_int64_t next = last_index + page.out.opened_resource[ranges - 1].length;
            // The first test catches a start that stays put or goes back, which could repeat
            // pages; the second catches a sum that wrapped past 64 bits.
            if (next <= start || next < last_index) {
                return FSL_PAGES_WALK_FAILURE;
            }
            start = next;
        }
    }
    return FSL_SUCCESS;
}

// Succeeds even if some entries could not be read, so callers should look at failed_count too.
// Both arrays are the caller's to free, and either is null when its count is 0. On an error none
// of the four outputs is touched.
template <typename Ste, typename List, typename Page, typename Family>
int get_ste_resources(fs_t fs, const Family& ops, Ste** list, int* count, int** failed, int* failed_count)
{
    if (!has_device(fs) || !list || !count || !failed || !failed_count) {
        return FSL_BAD_ARGUMENT;
    }
    HeapArray<Ste> entries;
    HeapArray<int> failures;
    const int rc = walk_resources<Ste, List, Page>(fs, ops, entries, failures);
    if (rc) {
        return rc;
    }
    *count = entries.count();
    *list = entries.release();
    *failed_count = failures.count();
    *failed = failures.release();
    return FSL_SUCCESS;
}

// The group and entry walks: list records by cursor, each item then read in full.
int read_fg(fs_t fs, int table_id, u_int32_t id, arvexa4_icmd_get_fg* rec)
{
    return fs_get_fg_entry(fs, table_id, int(id), rec);
}
// The two adapters give walk_items one signature. fs_get_fte_entry takes the flow index before the
// table, unlike fs_get_fg_entry, and since both are ints a swap would compile unnoticed.
int read_fte(fs_t fs, int table_id, u_int32_t id, arvexa4_icmd_get_fte* rec)
{
    return fs_get_fte_entry(fs, int(id), table_id, rec);
}

// The overloads hide that groups and entries use different field names. This one returns a
// reference because walk_items writes the cursor through it.
u_int32_t& cursor_of(arvexa4_icmd_get_fg_list& r)
{
    return r.in.group_id;
}
u_int32_t& cursor_of(arvexa4_icmd_get_fte_list& r)
{
    return r.in.flow_index;
}
// The id the device answered with, which selects the full read and then becomes the next cursor.
u_int32_t returned_id(const arvexa4_icmd_get_fg_list& r)
{
    return r.out.group_id;
}
u_int32_t returned_id(const arvexa4_icmd_get_fte_list& r)
{
    return r.out.flow_index;
}
u_int8_t full_valid(const arvexa4_icmd_get_fg& r)
{
    return r.out.valid;
}
u_int8_t full_valid(const arvexa4_icmd_get_fte& r)
{
    return r.out.valid;
}

// Each list command returns the item after the cursor, and read_op then fetches that item in full.
// For groups 3 and 7 the first request has info 0 and cursor 0 and returns 3; the second has info
// 1 and cursor 3 and returns 7 with last set, which ends the walk with two items.
template <typename ListRec, typename FullRec>
int walk_items(fs_t fs, int table_id, int (*list_op)(mfile*, ListRec*), int (*read_op)(fs_t, int, u_int32_t, FullRec*),
               unsigned limit, int walk_failure, ListRec** meta_list, FullRec** entry_list, int* count)
{
    if (!has_device(fs) || !entry_list || !count) {
        return FSL_BAD_ARGUMENT;
    }
    HeapArray<ListRec> metas;
    HeapArray<FullRec> items;
    u_int32_t cursor = 0;
    for (unsigned n = 0;; ++n) {
        // Counts list requests, not stored items. A list of exactly limit items still succeeds if
        // its final record has last set.
        if (n >= limit) {
            return walk_failure;
        }
        ListRec rec;
        memset(&rec, 0, sizeof rec);
        rec.in.table_id = u_int32_t(table_id);
        rec.in.info = n ? 1 : 0;
        rec.in.gvmi = u_int16_t(fs->gvmi);
        cursor_of(rec) = cursor;
        before_command();
        int rc = list_op(fs->mf, &rec);
        if (rc) {
            return icmd_status(rc);
        }
        // An invalid record ends the walk normally. If it is the first one, the call succeeds with
        // count 0 and a null list.
        if (!rec.out.valid) {
            break;
        }
        const u_int32_t id = returned_id(rec);
        // The same id again means the device is not advancing. The first answer is exempt, because
        // id 0 is legitimate there and equals the initial cursor.
        if (n && id == cursor) {
            return walk_failure;
        }
        FullRec full;
        // The entry readers have no checkpoint of their own, so the walk makes one before this
        // second command. They also clear the record, which is why full is left uninitialized
        // above.
        before_command();
        rc = read_op(fs, table_id, id, &full);
        if (rc) {
            return rc;
        }
        // An item whose full record is not valid is left out of both arrays, yet the cursor still
        // moves past it. Pushing the two together keeps them parallel: element i of one describes
        // element i of the other.
        if (full_valid(full) && (!items.push(full) || !metas.push(rec))) {
            return FSL_MEMORY_FAILURE;
        }
        if (rec.out.last) {
            break;
        }
        cursor = id;
    }
    *count = items.count();
    *entry_list = items.release();
    // The list records are optional; when the caller passes null, the destructor of metas frees
    // them.
    if (meta_list) {
        *meta_list = metas.release();
    }
    return FSL_SUCCESS;
}

}  // namespace

// Describes only the walk failures; other statuses, failed commands among them, take the default.
// The results are string literals and must not be freed.
const char* fs_walk_err_str(int status)
{
    switch (status) {
        case FSL_FT_WALK_FAILURE: return "the flow table list did not end or its cursor did not advance";
        case FSL_FG_WALK_FAILURE: return "the flow group list did not end or its cursor did not advance";
        case FSL_FTE_WALK_FAILURE: return "the flow table entry list did not end or its cursor did not advance";
        case FSL_RESOURCES_WALK_FAILURE: return "the steering resource list holds more entries than it can";
        case FSL_PAGES_WALK_FAILURE:
            return "the open resource pages did not end, their start index did not advance or a page holds more "
                   "ranges than it can";
        case FSL_STE_RANGE_WALK_FAILURE:
            return "the steering entry ranges exceed the entry limit or the 32-bit entry index";
        default: return "";
    }
}

// Opens the device by name and wraps it with fs_opend. It then sets mf_was_opened to 0, the value
// that makes fs_close close the device.
int fs_open(fs_t* fs, int gvmi, const char* device_name)
{
    if (!fs || !device_name) {
        return FSL_BAD_ARGUMENT;
    }
    mfile* mf = mopen(device_name);
    if (!mf) {
        return FSL_OPEN_DEVICE_FAILURE;
    }
    const int rc = fs_opend(fs, gvmi, mf);
    if (rc) {
        // No handle exists to own the device at this point, so it has to be closed here.
        mclose(mf);
        return rc;
    }
    (*fs)->mf_was_opened = 0;
    return FSL_SUCCESS;
}

// Wraps a device the caller has already opened. mf_was_opened is 1, so fs_close frees the handle
// but leaves mf open, and mf must outlive the handle.
int fs_opend(fs_t* fs, int gvmi, mfile* mf)
{
    if (!fs || !mf) {
        return FSL_BAD_ARGUMENT;
    }
    fs_t ctx = static_cast<fs_t>(calloc(1, sizeof(struct fs)));
    if (!ctx) {
        return FSL_MEMORY_FAILURE;
    }
    ctx->gvmi = gvmi;
    ctx->mf = mf;
    ctx->mf_was_opened = 1;
    *fs = ctx;
    return FSL_SUCCESS;
}

// Accepts null as nothing to do. The device is closed only when the flag is 0, as fs_open sets it.
int fs_close(fs_t fs)
{
    if (!fs) {
        return FSL_SUCCESS;
    }
    if (fs->mf_was_opened == 0 && mclose(fs->mf) != 0) {
        return FSL_CLOSE_DEVICE_FAILURE;
    }
    free(fs);
    return FSL_SUCCESS;
}

int fs_get_gvmi(fs_t fs, int* gvmi)
{
    if (!fs || !gvmi) {
        return FSL_BAD_ARGUMENT;
    }
    *gvmi = fs->gvmi;
    return FSL_SUCCESS;
}

// Takes effect from the next request, since requests copy the value from the handle when they are
// filled in. They carry 16 bits of it, so the gvmi should lie within 0 to 65535.
int fs_set_gvmi(fs_t fs, int gvmi)
{
    if (!fs) {
        return FSL_BAD_ARGUMENT;
    }
    fs->gvmi = gvmi;
    return FSL_SUCCESS;
}

// The caller frees the list with free(), as with the other list calls.
int fs_get_steering_root(fs_t fs, arvexa4_icmd_access_steering_root** steering_root_list, int* count)
{
    return get_roots(fs, kArvexa4, steering_root_list, count);
}

int fs_get_steering_root_arv6dx(fs_t fs, arvexa6dx_icmd_access_steering_root** steering_root_list, int* count)
{
    return get_roots(fs, kArvexa6dx, steering_root_list, count);
}

int fs_get_ste_resources(fs_t fs, arvexa4_icmd_access_ste** read_ste_list, int* count, int** read_ste_failures,
                         int* failures_count)
{
    return get_ste_resources<arvexa4_icmd_access_ste, arvexa4_icmd_get_ste_resources_list,
                             arvexa4_icmd_get_ste_open_resources>(fs, kArvexa4, read_ste_list, count, read_ste_failures,
                                                                  failures_count);
}

// Runs the same walk as fs_get_ste_resources; only the record layouts and commands differ.
int fs_get_ste_resources_arv6dx(fs_t fs, arvexa6dx_icmd_access_ste** read_ste_list, int* count, int** read_ste_failures,
                                int* failures_count)
{
    return get_ste_resources<arvexa6dx_icmd_access_ste, arvexa6dx_icmd_get_ste_resources_list,
                             arvexa6dx_icmd_get_ste_open_resources>(fs, kArvexa6dx, read_ste_list, count,
                                                                    read_ste_failures, failures_count);
}

// Uses the cursor scheme of walk_items, but the list record is itself the result, so there is no
// second read per table. Valid records are stored as they arrive, and a device without tables
// gives count 0 and a null list.
int fs_get_ft(fs_t fs, arvexa4_icmd_get_ft_list** list, int* count)
{
    if (!has_device(fs) || !list || !count) {
        return FSL_BAD_ARGUMENT;
    }
    HeapArray<arvexa4_icmd_get_ft_list> tables;
    u_int32_t cursor = 0;
    for (unsigned n = 0;; ++n) {
        if (n >= FS_MAX_FLOW_TABLES) {
            return FSL_FT_WALK_FAILURE;
        }
        arvexa4_icmd_get_ft_list rec;
        memset(&rec, 0, sizeof rec);
        rec.in.table_id = cursor;
        rec.in.info = n ? 1 : 0;
        rec.in.gvmi = u_int16_t(fs->gvmi);
        before_command();
        const int rc = gcif_get_ft_list(fs->mf, &rec);
        if (rc) {
            return icmd_status(rc);
        }
        if (!rec.out.valid) {
            break;
        }
        // As in walk_items, the first answer may be table 0 without counting as a repeat.
        if (n && rec.out.table_id == cursor) {
            return FSL_FT_WALK_FAILURE;
        }
        if (!tables.push(rec)) {
            return FSL_MEMORY_FAILURE;
        }
        if (rec.out.last) {
            break;
        }
        cursor = rec.out.table_id;
    }
    *count = tables.count();
    *list = tables.release();
    return FSL_SUCCESS;
}

// Sends a single command and fills a record the caller owns. The record is cleared first, so
// nothing left over from earlier use is sent to the device.
int fs_get_ft_info(fs_t fs, int table_id, arvexa4_icmd_get_ft_info* ft_info)
{
    if (!has_device(fs) || !ft_info) {
        return FSL_BAD_ARGUMENT;
    }
    memset(ft_info, 0, sizeof *ft_info);
    ft_info->in.table_id = u_int32_t(table_id);
    ft_info->in.gvmi = u_int16_t(fs->gvmi);
    const int rc = gcif_get_ft_info(fs->mf, ft_info);
    return rc ? icmd_status(rc) : FSL_SUCCESS;
}

// The two arrays have the same length, given by count, and are freed separately. meta_fg_list may
// be null if only the full groups are wanted.
int fs_get_fg(fs_t fs, int table_id, arvexa4_icmd_get_fg_list** meta_fg_list, arvexa4_icmd_get_fg** fg_entry_list,
              int* count)
{
    return walk_items<arvexa4_icmd_get_fg_list, arvexa4_icmd_get_fg>(fs, table_id, gcif_get_fg_list, read_fg,
                                                                     FS_MAX_FLOW_GROUPS, FSL_FG_WALK_FAILURE,
                                                                     meta_fg_list, fg_entry_list, count);
}

// Usable on its own and also the full read inside fs_get_fg. It does not look at out.valid, so a
// direct caller has to test that after a success.
int fs_get_fg_entry(fs_t fs, int table_id, int group_id, arvexa4_icmd_get_fg* fg)
{
    if (!has_device(fs) || !fg) {
        return FSL_BAD_ARGUMENT;
    }
    memset(fg, 0, sizeof *fg);
    fg->in.table_id = u_int32_t(table_id);
    fg->in.gvmi = u_int16_t(fs->gvmi);
    fg->in.group_id = u_int32_t(group_id);
    const int rc = gcif_get_fg(fs->mf, fg);
    return rc ? icmd_status(rc) : FSL_SUCCESS;
}

int fs_get_fte(fs_t fs, int table_id, arvexa4_icmd_get_fte_list** meta_fte_list, arvexa4_icmd_get_fte** fte_entry_list,
               int* count)
{
    return walk_items<arvexa4_icmd_get_fte_list, arvexa4_icmd_get_fte>(fs, table_id, gcif_get_fte_list, read_fte,
                                                                       FS_MAX_FLOW_ENTRIES, FSL_FTE_WALK_FAILURE,
                                                                       meta_fte_list, fte_entry_list, count);
}

// Mind the argument order: flow_index precedes table_id. As with groups, success means only that
// the command worked, and out.valid tells whether the entry is valid.
int fs_get_fte_entry(fs_t fs, int flow_index, int table_id, arvexa4_icmd_get_fte* fte)
{
    if (!has_device(fs) || !fte) {
        return FSL_BAD_ARGUMENT;
    }
    memset(fte, 0, sizeof *fte);
    fte->in.table_id = u_int32_t(table_id);
    fte->in.gvmi = u_int16_t(fs->gvmi);
    fte->in.flow_index = u_int32_t(flow_index);
    const int rc = gcif_get_fte(fs->mf, fte);
    return rc ? icmd_status(rc) : FSL_SUCCESS;
}
