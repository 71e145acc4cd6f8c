// The text listing of a flow-steering record stream: section headers per entry,
// table, group and flow entry; the field lines come from fsdump_utils.
#include <cinttypes>
#include <cstring>

#include "udump/fsdump/fsdump.h"
#include "udump/fsdump/fsdump_utils.h"

namespace udump {
namespace {

const char* const kExpectedFg = "Expected FG type, but another one found!!!";
const char* const kExpectedFte = "Expected FTE type, but another one was found!!!";

// Steps through the stream; every length is checked against the bytes left, in 64 bits.
class StreamReader {
public:
    // Keeps a reference, so the vector must outlive the reader and must not be resized while it is
    // in use.
    explicit StreamReader(const std::vector<uint8_t>& data) : _data(data) {}

    bool atEnd() const { return _offset >= _data.size(); }
    // The type byte of the next record, or 0 at the end.
    uint8_t peekType() const { return atEnd() ? 0 : _data[_offset]; }

    void header(uint8_t& type, uint32_t& count)
    {
        // Remembered so that an overrun in a later elements call is reported with the offset of
        // its record, not of the part that failed.
        _record = _offset;
        const uint8_t* h = take(5);
        type = h[0];
        std::memcpy(&count, h + 1, sizeof count);  // unaligned
    }
    // `count` elements of `size` bytes; the pointer stays valid with the data.
    const uint8_t* elements(uint32_t count, size_t size) { return take(uint64_t(count) * size); }

private:
    // The one place that moves the offset. The request is compared with the bytes left rather than
    // added to the offset, so a huge count cannot wrap around. In a 125-byte stream, after a
    // five-byte header, 120 bytes are left and a request for 160 throws.
    const uint8_t* take(uint64_t bytes)
    {
        // Cannot go below zero, as a request past the end throws before the offset moves.
        const uint64_t left = _data.size() - _offset;
        if (bytes > left) {
            throw UDumpException("FSDump record at offset %" PRIu64 " runs past the end of the data: needs %" PRIu64
                                 " more bytes, %" PRIu64 " are left",
                                 _record, bytes, left);
        }
        const uint8_t* p = _data.data() + _offset;
        _offset += bytes;
        return p;
    }

    const std::vector<uint8_t>& _data;
    uint64_t _offset = 0;
    uint64_t _record = 0;  // start of the record being read
};

// Element i, copied out: elements in the stream are not aligned.
template <typename T>
T element(const uint8_t* base, uint64_t i)
{
    T value;
    std::memcpy(&value, base + i * sizeof(T), sizeof(T));
    return value;
}

// The two overloads let printStream choose the field printer by the type of the record's data
// member.
void printEntry(FILE* f, int hide, const arvexa4_hw_ste& ste)
{
    print_ste_data(f, hide, &ste);
}
void printEntry(FILE* f, int hide, const arvexa6dx_hw_ste& ste)
{
    print_ste_data_arv6dx(f, hide, &ste);
}

// Looks at the type before consuming anything. An ended stream gives type 0, which no record uses,
// so a missing record and a wrong one both end in the caller's message.
void expectRecord(StreamReader& reader, uint8_t type, const char* message, uint32_t& count)
{
    if (reader.peekType() != type) {
        throw UDumpException(std::string(message));
    }
    uint8_t t = 0;
    reader.header(t, count);
}

// The group or entry records that follow a table record: one per table, in table
// order, each with its list records and then as many full records.
template <typename Meta, typename Item, typename Print>
void printTableItems(StreamReader& reader, const std::vector<uint32_t>& tableIds, uint8_t type, const char* missing,
                     Print print)
{
    // Every table needs its own record here; one with m = 0 takes only its header and prints
    // nothing.
    for (const uint32_t table : tableIds) {
        uint32_t m = 0;
        expectRecord(reader, type, missing, m);
        // List records and full records are two separate runs, paired by index: for m = 2 the
        // bytes hold meta 0, meta 1, item 0, item 1.
        const uint8_t* metas = reader.elements(m, sizeof(Meta));
        const uint8_t* items = reader.elements(m, sizeof(Item));
        for (uint32_t j = 0; j < m; ++j) {
            print(table, element<Meta>(metas, j), element<Item>(items, j));
        }
    }
}

}  // namespace

void Fsdump::printData(FILE* file)
{
    if (usesArvexa6dxLayouts(_devID)) {
        printDataArvexa6dx(file);
    } else {
        printDataArvexa4(file);
    }
}

void Fsdump::printDataArvexa4(FILE* file)
{
    printStream<arvexa4_icmd_access_steering_root, arvexa4_icmd_access_ste>(file);
}

void Fsdump::printDataArvexa6dx(FILE* file)
{
    printStream<arvexa6dx_icmd_access_steering_root, arvexa6dx_icmd_access_ste>(file);
}

// Each pass of the loop consumes one whole record, and a table record also consumes the group and
// entry records behind it. The gvmi in the headings comes from the current input, not from the
// stream, so the inputs must still be those of the read. An empty stream prints nothing.
template <typename Root, typename Ste>
void Fsdump::printStream(FILE* f)
{
    const int hide = inputOrDefault(kNoZeroParamName).boolVal ? 1 : 0;
    const uint32_t gvmi = uint32_t(inputOrDefault(kGvmiParamName).intVal);
    StreamReader reader(_data);
    while (!reader.atEnd()) {
        uint8_t type = 0;
        uint32_t n = 0;
        reader.header(type, n);
        switch (type) {
            case REC_STEERING_ROOTS: {
                const uint8_t* items = reader.elements(n, sizeof(Root));
                for (uint32_t i = 0; i < n; ++i) {
                    const Root root = element<Root>(items, i);
                    fprintf(f, "\n- STE ROOT :sx_rx_=0x%x,portid=0x%x,mc_uc_=0x%x -\n", root.sx_rx_, root.portid,
                            root.mc_uc_);
                    printEntry(f, hide, root.data);
                }
                break;
            }
            case REC_STEERING_ENTRIES: {
                const uint8_t* items = reader.elements(n, sizeof(Ste));
                for (uint32_t i = 0; i < n; ++i) {
                    const Ste ste = element<Ste>(items, i);
                    if (ste.locked_in_icmc) {
                        fprintf(f, "\n- STE (Locked) :index=0x%x -\n", ste.index);
                    } else {
                        fprintf(f, "\n- STE :gvmi=0x%x,index=0x%x -\n", gvmi, ste.index);
                    }
                    printEntry(f, hide, ste.data);
                }
                break;
            }
            case REC_FAILED_ENTRIES: {
                const uint8_t* items = reader.elements(n, sizeof(uint32_t));
                fprintf(f, "\n - W - Failed to get Regular STEs with the following indexes and GVMI=0x%x: \n", gvmi);
                for (uint32_t i = 0; i < n; ++i) {
                    // The separator follows every index but the last: 1, 2 and 31 print as 0x1,
                    // 0x2, 0x1f.
                    fprintf(f, i + 1 < n ? "0x%x, " : "0x%x", element<uint32_t>(items, i));
                }
                break;
            }
            case REC_FLOW_TABLES: {
                const uint8_t* lists = reader.elements(n, sizeof(arvexa4_icmd_get_ft_list));
                const uint8_t* infos = reader.elements(n, sizeof(arvexa4_icmd_get_ft_info));
                // Both elements calls have already matched n against the bytes present, so a
                // corrupt count fails there and not in this allocation.
                std::vector<uint32_t> tableIds(n);
                for (uint32_t k = 0; k < n; ++k) {
                    // Kept for the group and entry headings below, whose records are tied to a
                    // table by order alone.
                    tableIds[k] = element<arvexa4_icmd_get_ft_list>(lists, k).out.table_id;
                    fprintf(f, "\n\n- FT :gvmi=0x%x,table_id=0x%x -\n", gvmi, tableIds[k]);
                    const arvexa4_icmd_get_ft_info info = element<arvexa4_icmd_get_ft_info>(infos, k);
                    print_ft_info(f, hide, &info);
                }
                // Groups of all tables come before entries of all tables, as readFlowTables
                // appends them; swapping the two calls would fail on the first record.
                printTableItems<arvexa4_icmd_get_fg_list, arvexa4_icmd_get_fg>(
                    reader, tableIds, REC_FLOW_GROUPS, kExpectedFg,
                    [&](uint32_t table, const arvexa4_icmd_get_fg_list& meta, const arvexa4_icmd_get_fg& group) {
                        // The group id is taken from the list record, as the flow index is for
                        // entries below; the full record supplies the field lines.
                        fprintf(f, "\n\n- FG :gvmi=0x%x,table_id=0x%x,group_id=0x%x -\n", gvmi, table,
                                meta.out.group_id);
                        print_fg(f, hide, &group);
                    });
                printTableItems<arvexa4_icmd_get_fte_list, arvexa4_icmd_get_fte>(
                    reader, tableIds, REC_FLOW_ENTRIES, kExpectedFte,
                    [&](uint32_t table, const arvexa4_icmd_get_fte_list& meta, const arvexa4_icmd_get_fte& entry) {
                        fprintf(f, "\n\n- FTE :gvmi=0x%x,table_id=0x%x,flow_index=0x%x -\n", gvmi, table,
                                meta.out.flow_index);
                        print_fte(f, hide, &entry);
                    });
                break;
            }
            // Also reached by a group or entry record that has no table record ahead of it, since
            // those types are accepted only inside the table case.
            default: throw UDumpException(std::string("Unknown FSDump data type!!!"));
        }
    }
}

}  // namespace udump
