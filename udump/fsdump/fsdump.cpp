/*
 * Packs the steering roots, open-resource entries and flow tables of one gvmi into the byte stream
 * in _data. readFromDevice picks the layout family; readStream then opens a context on the
 * dumper's existing handle, runs the parts the Type input selects and closes the context. The
 * member fs holds that context while a read runs, so the helpers that query or fail must be called
 * between fs_opend and fs_close. A failed query goes through fail, which closes the context before
 * it throws. Elements are raw memory copies, so the printing side must use the same structures.
 */
#include "udump/fsdump/fsdump.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "kivo_utils/kivo_signal.h"

namespace udump {
namespace {

const char* const kName = "Fsdump";

// The default deleter of unique_ptr would call delete, which does not match arrays that must go
// back through free().
struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
template <typename T>
using HeapPtr = std::unique_ptr<T, FreeDeleter>;

// The steering calls of one layout family.
template <typename Root, typename Ste>
struct SteeringCalls {
    int (*roots)(fs_t, Root**, int*);
    int (*entries)(fs_t, Ste**, int*, int**, int*);
};

// Each pointer type names its record, so pairing a call with the other family's records does not
// compile.
const SteeringCalls<arvexa4_icmd_access_steering_root, arvexa4_icmd_access_ste> kArvexa4Calls = {fs_get_steering_root,
                                                                                                 fs_get_ste_resources};
const SteeringCalls<arvexa6dx_icmd_access_steering_root, arvexa6dx_icmd_access_ste> kArvexa6dxCalls = {
    fs_get_steering_root_arv6dx, fs_get_ste_resources_arv6dx};

}  // namespace

Fsdump::Fsdump() : UDump(kName, 1, 0, false, true, false, getParams())
{
    _isExposedInExternal = true;
}

// Static because the constructor passes the result to the base class before the Fsdump object
// itself is built.
ParamList Fsdump::getParams()
{
    ParamList params;
    // TYPE_ALL is 3, the bits 1 and 2 together, so it passes both the STE and the FT test in
    // readStream.
    params.push_back(
        new ParamEnum(kTypeParamName, "Type", {{"STE", TYPE_STE}, {"FT", TYPE_FT}, {"All", TYPE_ALL}}, TYPE_ALL));
    params.push_back(new ParamBool(kNoZeroParamName, "Hide fields with zero values", false));
    params.push_back(new ParamUInt(kGvmiParamName, "Gvmi", 0, 255, 0));
    return params;
}

// Reading and printing both branch on this test, so the stream is parsed with the record sizes it
// was written with. A further device with these layouts needs an entry here as well as in
// isDevSupported, or it is read through the arvexa4 calls.
bool Fsdump::usesArvexa6dxLayouts(dm_dev_id_t devId)
{
    return devId == DeviceArvexa6DX || devId == DeviceArvexa6LX;
}

bool Fsdump::isDevSupported(dm_dev_id_t devId) const
{
    switch (devId) {
        case DeviceArvexa4:
        case DeviceArvexa4LX:
        case DeviceArvexa5:
        case DeviceArvexa6:
        case DeviceOrrinth:
        case DeviceOrrinth2:
        case DeviceArvexa6DX:
        case DeviceArvexa6LX: return true;
        default: return false;
    }
}

bool Fsdump::isDataValid() const
{
    return true;
}
void Fsdump::initInternals() {}
void Fsdump::initTzoNode() {}
std::string Fsdump::getAccessMethod() const
{
    return kName;
}

void Fsdump::writeToDevice(const std::vector<uint8_t>&)
{
    throw UDumpException(std::string("Write operation is not supported"));
}

InputValuesList Fsdump::getDeviceValidInputs()
{
    InputValues set;
    set[kTypeParamName].enumVal = TYPE_ALL;
    set[kGvmiParamName].intVal = 0;
    set[kNoZeroParamName].boolVal = false;
    return InputValuesList{set};
}

std::vector<uint8_t>& Fsdump::readFromDevice()
{
    return usesArvexa6dxLayouts(_devID) ? readFromDeviceArvexa6dx() : readFromDeviceArvexa4();
}

std::vector<uint8_t>& Fsdump::readFromDeviceArvexa4()
{
    return readStream<arvexa4_icmd_access_steering_root, arvexa4_icmd_access_ste>(kArvexa4Calls);
}

std::vector<uint8_t>& Fsdump::readFromDeviceArvexa6dx()
{
    return readStream<arvexa6dx_icmd_access_steering_root, arvexa6dx_icmd_access_ste>(kArvexa6dxCalls);
}

// Writes the five-byte header and then the elements: 3 elements of 40 bytes add 5 + 120 = 125
// bytes. A count of 0 still adds the header, which the listing needs for a table without groups or
// entries.
void Fsdump::appendRecord(uint8_t type, uint32_t count, const void* elements, size_t elementSize)
{
    uint8_t header[5] = {type};
    // header + 1 is not aligned for a 32-bit store, hence the memcpy.
    std::memcpy(header + 1, &count, sizeof count);
    appendElements(header, sizeof header);
    appendElements(elements, size_t(count) * elementSize);
}

void Fsdump::appendElements(const void* elements, size_t bytes)
{
    // With zero bytes the pointer is not touched, so an empty array may be null.
    if (bytes) {
        const uint8_t* p = static_cast<const uint8_t*>(elements);
        _data.insert(_data.end(), p, p + bytes);
    }
}

// Callers rely on this not returning. Clearing fs keeps the ContextCloser in readStream from
// closing the context a second time while the exception unwinds.
void Fsdump::fail(const std::string& message, int status)
{
    std::string text = message;
    if (*fs_walk_err_str(status)) {
        text += std::string(": ") + fs_walk_err_str(status);
    }
    const int rc = fs_close(fs);
    fs = nullptr;
    if (rc == FSL_CLOSE_DEVICE_FAILURE) {
        text += "\nFailed to clean resources";
    }
    throw UDumpException(text);
}

// The returned reference is to _data itself, so its content lasts until the next read clears it.
// When a query throws, the records appended before it stay in _data.
template <typename Root, typename Ste, typename Family>
std::vector<uint8_t>& Fsdump::readStream(const Family& calls)
{
    // The stream of this read only: a second read must not repeat the first one's records.
    _data.clear();
    const int64_t type = inputOrDefault(kTypeParamName).enumVal;
    fs_t ctx = nullptr;
    if (fs_opend(&ctx, int32_t(inputOrDefault(kGvmiParamName).intVal), _mf) != FSL_SUCCESS) {
        throw UDumpException(std::string("Failed to call fs_open"));
    }
    fs = ctx;
    // A stop at a checkpoint of the walks unwinds through here: the context goes with it.
    struct ContextCloser {
        fs_t& fs;
        ~ContextCloser()
        {
            if (fs) {
                fs_close(fs);
                fs = nullptr;
            }
        }
    } closer{fs};
    if (type & TYPE_STE) {
        Root* roots = nullptr;
        int count = 0;
        int rc = calls.roots(fs, &roots, &count);
        if (rc) {
            fail("Failed to get Root STE", rc);
        }
        HeapPtr<Root> rootsOwner(roots);
        appendRecord(REC_STEERING_ROOTS, uint32_t(count), roots, sizeof(Root));

        Ste* entries = nullptr;
        int* failed = nullptr;
        int failedCount = 0;
        rc = calls.entries(fs, &entries, &count, &failed, &failedCount);
        if (rc) {
            fail("Failed to get Regular STE, make sure driver is loaded", rc);
        }
        // Both owners exist before the appends, since growing _data can throw and the arrays must
        // still be freed.
        HeapPtr<Ste> entriesOwner(entries);
        HeapPtr<int> failedOwner(failed);
        appendRecord(REC_STEERING_ENTRIES, uint32_t(count), entries, sizeof(Ste));
        // The listing prints a warning for each record of this type, so none is written when no
        // read failed.
        if (failedCount > 0) {
            appendRecord(REC_FAILED_ENTRIES, uint32_t(failedCount), failed, sizeof(int32_t));
        }
    }
    if (type & TYPE_FT) {
        readFlowTables();
    }
    const int rc = fs_close(fs);
    // Cleared before the possible throw, so that closer finds nothing left to close.
    fs = nullptr;
    if (rc == FSL_CLOSE_DEVICE_FAILURE) {
        throw UDumpException(std::string("Failed to clean resources"));
    }
    return _data;
}

// Writes one record per table, also for an empty one, because the listing matches records to
// tables by position. For m = 2 the body is two Meta then two Item records, and the header count
// stays 2.
template <typename Meta, typename Item>
void Fsdump::appendTableItems(int (*get)(fs_t, int, Meta**, Item**, int*), uint8_t type, const char* failure,
                              const arvexa4_icmd_get_ft_list* tables, int count)
{
    for (int k = 0; k < count; ++k) {
        Meta* metas = nullptr;
        Item* items = nullptr;
        int m = 0;
        const int rc = get(fs, int(tables[k].out.table_id), &metas, &items, &m);
        if (rc) {
            fail(failure, rc);
        }
        HeapPtr<Meta> metasOwner(metas);
        HeapPtr<Item> itemsOwner(items);
        appendRecord(type, uint32_t(m), metas, sizeof(Meta));
        appendElements(items, size_t(m) * sizeof(Item));
    }
}

// The info records follow the list records inside the same table record, without a header of their
// own, so its count covers both runs. All groups come next and then all entries, the order
// printStream expects.
void Fsdump::readFlowTables()
{
    arvexa4_icmd_get_ft_list* tables = nullptr;
    int count = 0;
    int rc = fs_get_ft(fs, &tables, &count);
    if (rc) {
        fail("Failed to get FT List", rc);
    }
    HeapPtr<arvexa4_icmd_get_ft_list> tablesOwner(tables);
    appendRecord(REC_FLOW_TABLES, uint32_t(count), tables, sizeof *tables);
    for (int k = 0; k < count; ++k) {
        arvexa4_icmd_get_ft_info info;
        kivo_signal_checkpoint();  // one command per table: between them nothing is held
        rc = fs_get_ft_info(fs, int(tables[k].out.table_id), &info);
        if (rc) {
            fail("Failed to get FT Info", rc);
        }
        appendElements(&info, sizeof info);
    }
    appendTableItems(fs_get_fg, REC_FLOW_GROUPS, "Failed to get FG", tables, count);
    appendTableItems(fs_get_fte, REC_FLOW_ENTRIES, "Failed to get fte", tables, count);
}

}  // namespace udump
