/*
 * Answers the flow-steering firmware commands of an emulated adapter from a state described in
 * JSON. The constructor checks the whole section and turns each named field into an offset, width
 * and value, so answering a command is mostly a matter of stamping those triples into an image.
 * answer() counts the call, applies the configured failure and the size and gvmi checks, then
 * hands the image to one handler per command. Request and reply share that image, so a handler
 * reads its request fields before it clears or overwrites them. List and page handlers keep no
 * position between calls: the cursor in the request alone decides what comes next.
 */
#include "tests/emulator/firmware/flow_steering_model.h"
#include "tests/emulator/agent.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <stdexcept>

#include "tests/emulator/firmware/fw_bits.h"
#include "tests/emulator/src/description.h"

namespace fwemu {
namespace {

// Where a named field of a flow-steering record lies in the command image, as the
// device lays it out.
struct FieldPlacement {
    const char* name;
    // In bits. The offset counts from the start of the image, of a match set or of a destination
    // slot, depending on which table the entry is in.
    unsigned offset, width;
};

// The fields have to end within the 16 bytes that table_info() clears and fills; the highest one
// here ends at bit 96 of 128.
const FieldPlacement kTableInfo[] = {
    {"log_size", 24, 8},
    {"level", 16, 8},
    {"table_type", 8, 8},
    {"root_on_my_domain", 1, 1},
    {"valid", 0, 1},
    {"table_miss_id", 40, 24},
    {"table_miss_mode", 36, 4},
    {"reformat_en", 33, 1},
    {"decap_en", 32, 1},
    {"lag_master_next_table_id", 72, 24},
    {"vport_num", 64, 8},
};
const FieldPlacement kGroup[] = {
    {"start_flow_index", 0, 32},
    {"end_flow_index", 32, 32},
    {"match_criteria_enable", 88, 8},
    {"valid", 64, 1},
};
// The two list sizes are also written as the literals 104 and 136 in place_entry_list(), so a
// change of their place has to be made there too.
const FieldPlacement kEntry[] = {
    {"action", 16, 16},
    {"valid", 0, 1},
    {"group_id", 32, 32},
    {"flow_tag", 72, 24},
    {"packet_reformat_id", 160, 32},
    {"modify_header_id", 192, 32},
    {"destination_list_size", 104, 24},
    {"flow_counter_list_size", 136, 24},
};
const FieldPlacement kVlan[] = {{"vid", 20, 12}, {"dei", 19, 1}, {"pcp", 16, 3}, {"tpid", 0, 16}};
// Exactly 512 bits long: the outer set at 512 ends at 1024, where misc_parameters begins, and the
// inner one at 1536 ends at 2048.
const FieldPlacement kLayer24[] = {
    {"smac_47_16", 0, 32},       {"ethertype", 48, 16},      {"smac_15_0", 32, 16},
    {"dmac_47_16", 64, 32},      {"first_vid", 116, 12},     {"first_cfi", 115, 1},
    {"first_prio", 112, 3},      {"dmac_15_0", 96, 16},      {"tcp_flags", 151, 9},
    {"ip_version", 147, 4},      {"frag", 146, 1},           {"svlan_tag", 145, 1},
    {"cvlan_tag", 144, 1},       {"ip_ecn", 142, 2},         {"ip_dscp", 136, 6},
    {"ip_protocol", 128, 8},     {"tcp_dport", 176, 16},     {"tcp_sport", 160, 16},
    {"ip_ttl_hoplimit", 216, 8}, {"udp_dport", 240, 16},     {"udp_sport", 224, 16},
    {"src_ip_127_96", 256, 32},  {"src_ip_95_64", 288, 32},  {"src_ip_63_32", 320, 32},
    {"src_ip_31_0", 352, 32},    {"dst_ip_127_96", 384, 32}, {"dst_ip_95_64", 416, 32},
    {"dst_ip_63_32", 448, 32},   {"dst_ip_31_0", 480, 32},
};
const FieldPlacement kMisc[] = {
    {"source_sqn", 8, 24},     {"source_port", 48, 16}, {"src_esw_owner_vhca_id", 32, 16},
    {"gre_protocol", 112, 16}, {"gre_key_h", 128, 24},  {"gre_key_l", 152, 8},
    {"vxlan_vni", 160, 24},    {"geneve_vni", 192, 24}, {"bth_dst_qp", 328, 24},
};
const FieldPlacement kMisc2[] = {
    {"outer_first_mpls_label", 0, 20}, {"outer_first_mpls_ttl", 24, 8}, {"metadata_reg_c_7", 128, 32},
    {"metadata_reg_c_0", 352, 32},     {"metadata_reg_a", 384, 32},     {"metadata_reg_b", 416, 32},
};
// The entry list at bit 2048: 32 slots of destinations, then flow counters. A slot
// is 64 bits for an entry with basic destinations and 128 bits for one with extended
// destinations, whose second half holds the destination's reformat id. The reply has
// no flag of its own that tells the two apart: the requester knows the entry's kind.
constexpr unsigned kDestinations = 2048, kBasicSlotBits = 64, kExtendedSlotBits = 128, kListSlots = 32;
// Offsets count from the start of the slot. Only packet_reformat_id lies at bit 64 or above, so it
// exists in extended slots only.
const FieldPlacement kDestination[] = {
    {"type", 0, 8}, {"id", 8, 24}, {"packet_reformat", 33, 1}, {"vhca_id", 49, 15}, {"packet_reformat_id", 64, 32},
};
const FieldPlacement kVhcaIdValid = {"vhca_id_valid", 32, 1};  // set with "vhca_id"
const FieldPlacement kCounter = {"flow_counter_id", 0, 32};

struct SetPlacement {
    const char* name;
    // Added to the offset of each field of the set, which lets one field table serve several
    // places in the image.
    unsigned base;
    const FieldPlacement* fields;
    size_t count;
};
// The table has to be passed as an array, not a pointer, or the sizeof division gives a wrong
// count.
#define SET(name, base, table)                            \
    {                                                     \
        name, base, table, sizeof table / sizeof table[0] \
    }
const SetPlacement kGroupSets[] = {SET("outer_headers", 512, kLayer24), SET("misc_parameters", 1024, kMisc),
                                   SET("inner_headers", 1536, kLayer24), SET("misc_2_parameters", 2048, kMisc2)};
// Entries have no misc_2_parameters: bit 2048, where groups keep that set, is the start of the
// destination list here. The key is therefore refused as unknown in an entry.
const SetPlacement kEntrySets[] = {SET("push_vlan_tag", 224, kVlan), SET("push_vlan_2_tag", 256, kVlan),
                                   SET("outer_headers", 512, kLayer24), SET("misc_parameters", 1024, kMisc),
                                   SET("inner_headers", 1536, kLayer24)};
#undef SET

// The noreturn mark matters to callers such as the walk lambda in the constructor, which ends in
// bad() without returning a value.
[[noreturn]] void bad(const std::string& what)
{
    throw std::runtime_error("\"flow_steering\": " + what);
}

// Refuses misspelled keys, which the isMember() and get() lookups would otherwise pass over
// silently, leaving a test running with a default it did not ask for.
void check_keys(const Json::Value& obj, const std::set<std::string>& allowed, const std::string& where)
{
    if (!obj.isObject())
        bad(where + " must be an object");
    for (const auto& k : obj.getMemberNames())
        if (!allowed.count(k))
            bad("unknown key \"" + k + "\" in " + where);
}

// The result is cut to 32 bits. Range indexes need more and call vemu::json_number directly.
uint32_t num(const Json::Value& v, const std::string& what)
{
    return uint32_t(vemu::json_number(v, what.c_str()));
}

// Sixteen words are 64 bytes, which is what steering_entry() clears for its reply and fits the
// 68-byte image of a steering root.
std::vector<uint32_t> words(const Json::Value& v, const std::string& what)
{
    if (!v.isArray() || v.size() > 16)
        bad(what + " must be a list of at most 16 words");
    std::vector<uint32_t> w;
    for (const auto& x : v)
        w.push_back(num(x, what));
    return w;
}

std::map<uint32_t, std::vector<uint32_t>> images(const Json::Value& obj, const char* what)
{
    std::map<uint32_t, std::vector<uint32_t>> m;
    if (obj.isNull())
        return m;
    if (!obj.isObject())
        bad(std::string(what) + " must be an object");
    // Base 0 lets a key be decimal, hexadecimal or octal, so "16" and "0x10" name the same image
    // and the one visited later wins. A key that is no number makes std::stoul throw.
    for (const auto& k : obj.getMemberNames())
        m[uint32_t(std::stoul(k, nullptr, 0))] = words(obj[k], what);
    return m;
}

// Null tells the caller that the name is not in this table; place() then tries the match sets
// before it reports an error.
const FieldPlacement* find_placement(const FieldPlacement* specs, size_t n, const std::string& name)
{
    for (size_t i = 0; i < n; ++i)
        if (name == specs[i].name)
            return &specs[i];
    return nullptr;
}

// Places the named fields (and match sets) of one reply object; `valid` defaults to 1.
template <size_t N>
FsFields place(const Json::Value& obj, const FieldPlacement (&specs)[N], const SetPlacement* sets, size_t set_count,
               const std::set<std::string>& extra, const std::string& where)
{
    if (!obj.isObject())
        bad(where + " must be an object");
    FsFields out;
    // Tests for presence, not value: an explicit "valid": 0 skips the default and is placed by the
    // loop below.
    if (!obj.isMember("valid"))
        if (const FieldPlacement* v = find_placement(specs, N, "valid"))
            out.push_back({v->offset, v->width, 1});
    for (const auto& k : obj.getMemberNames()) {
        // These keys belong to the caller, which reads them itself, such as the id of a group or
        // the destinations of an entry.
        if (extra.count(k))
            continue;
        if (const FieldPlacement* s = find_placement(specs, N, k)) {
            out.push_back({s->offset, s->width, num(obj[k], where + "." + k)});
            continue;
        }
        const SetPlacement* set = nullptr;
        for (size_t i = 0; i < set_count; ++i)
            if (k == sets[i].name)
                set = &sets[i];
        if (!set)
            bad("unknown key \"" + k + "\" in " + where);
        const Json::Value& fields = obj[k];
        if (!fields.isObject())
            bad(where + "." + k + " must be an object");
        for (const auto& f : fields.getMemberNames()) {
            const FieldPlacement* s = find_placement(set->fields, set->count, f);
            if (!s)
                bad("unknown field \"" + f + "\" in " + where + "." + k);
            // The set's base and the field's offset add up: "vid" in push_vlan_tag goes to bit 224
            // + 20 = 244, 12 bits wide.
            out.push_back({set->base + s->offset, s->width, num(fields[f], where + "." + k + "." + f)});
        }
    }
    return out;
}

// The destinations and counters of one entry, slot after slot, and the list sizes
// unless the entry overrides them.
void place_entry_list(const Json::Value& e, FsFields& out)
{
    const uint32_t extended =
        e.isMember("extended_destination") ? num(e["extended_destination"], "extended_destination") : 0;
    if (extended > 1)
        bad("extended_destination is 0 or 1");
    const unsigned slot_bits = extended ? kExtendedSlotBits : kBasicSlotBits;
    // On a const value a missing key yields null, whose size is 0, so an entry without
    // destinations or counters gets an empty list and a list size of 0.
    const Json::Value& dests = e["destinations"];
    const Json::Value& counters = e["counters"];
    // An explicit size was already placed by place() and is left alone, which lets a test announce
    // a count that differs from the slots filled below.
    if (!e.isMember("destination_list_size"))
        out.push_back({104, 24, dests.size()});
    if (!e.isMember("flow_counter_list_size"))
        out.push_back({136, 24, counters.size()});
    // With extended slots, 32 of them take 4096 bits from bit 2048 on and end at bit 6144, exactly
    // the 768 bytes of an entry's image. One more would be written past it.
    if (dests.size() + counters.size() > kListSlots)
        bad("more than 32 destinations and counters");
    unsigned at = kDestinations;
    for (const auto& d : dests) {
        if (!d.isObject() || !d.isMember("type") || !d.isMember("id"))
            bad("a destination needs a \"type\" and an \"id\"");
        for (const auto& k : d.getMemberNames()) {
            const FieldPlacement* p = find_placement(kDestination, std::size(kDestination), k);
            if (!p)
                bad("unknown key \"" + k + "\" in a destination");
            // In a 64-bit slot a field at offset 64 would land on the type and id of the next
            // slot.
            if (p->offset >= slot_bits)
                bad("a basic destination has no \"" + k + "\": set extended_destination");
            out.push_back({at + p->offset, p->width, num(d[k], "destination " + k)});
        }
        if (d.isMember("vhca_id"))
            out.push_back({at + kVhcaIdValid.offset, kVhcaIdValid.width, 1});
        at += slot_bits;
    }
    // Counters continue where the destinations stopped and use the same slot width. After two
    // basic destinations the first counter sits at bit 2048 + 2 * 64 = 2176.
    for (const auto& c : counters) {
        out.push_back({at + kCounter.offset, kCounter.width, num(c, "counter")});
        at += slot_bits;
    }
}

// Image bytes of each command, by call-counter slot.
const size_t kImageBytes[] = {16, 16, 16, 384, 16, 768, 768, 256, 80, 68};

// Command slots of the call counters.
int slot_of(uint32_t opcode)
{
    // The slot indexes kImageBytes, calls_ and fail_command_ alike: 0x8300 to 0x8308 become 0 to 8
    // and 0xf016 becomes 9. A new command needs a slot and an image size together.
    if (opcode >= 0x8300 && opcode <= 0x8308)
        return int(opcode - 0x8300);
    if (opcode == 0xf016)
        return 9;
    return -1;
}

}  // namespace

// Everything is parsed here, so a faulty section throws at construction and not in the middle of a
// command. The call counters belong to the caller: there must be at least ten of them, and they
// must outlive the model.
FlowSteeringModel::FlowSteeringModel(const Json::Value& s, uint32_t* calls) : calls_(calls)
{
    check_keys(
        s, {"gvmi", "roots", "entries", "default_entry", "resources", "page_ranges", "tables", "mark_last", "faults"},
        "the section");
    // Masked to the 16 bits that answer() compares. A negative gvmi_ turns that comparison off.
    if (s.isMember("gvmi"))
        gvmi_ = num(s["gvmi"], "gvmi") & 0xffff;
    roots_ = images(s["roots"], "roots");
    entries_ = images(s["entries"], "entries");
    if (s.isMember("default_entry")) {
        default_entry_ = words(s["default_entry"], "default_entry");
        // A separate flag, because an empty list is a legitimate default entry: it answers with a
        // zeroed image and status 0, where having no default answers with status 4.
        has_default_entry_ = true;
    }
    if (s.isMember("page_ranges")) {
        page_ranges_ = num(s["page_ranges"], "page_ranges");
        // A range takes 128 bits from bit 64 on, so 32 of them end at byte 520, inside the 768
        // bytes that open_resources() clears.
        if (page_ranges_ < 1 || page_ranges_ > 32)
            bad("page_ranges must be 1 to 32");
    }
    if (s.isMember("mark_last"))
        mark_last_ = s["mark_last"].asBool();
    for (const auto& r : s["resources"]) {
        check_keys(r, {"type", "locked", "ranges"}, "a resource");
        Resource res{num(r["type"], "resources.type"), r.get("locked", false).asBool(), {}};
        for (const auto& g : r["ranges"]) {
            if (!g.isArray() || g.size() != 2)
                bad("a range is [index, length]");
            res.ranges.push_back({vemu::json_number(g[0], "range index"), num(g[1], "range length")});
        }
        // open_resources() skips forward to the requested start index and stops at the page limit,
        // which gives the right page only when the ranges ascend.
        std::sort(res.ranges.begin(), res.ranges.end(),
                  [](const Range& a, const Range& b) { return a.index < b.index; });
        resources_.push_back(res);
    }
    for (const auto& t : s["tables"]) {
        check_keys(t, {"id", "info", "groups", "entries"}, "a table");
        Table table{num(t["id"], "tables.id"), {}, {}, {}};
        // Without "info" the table gets an empty object, which place() turns into a record with
        // just the valid bit set.
        table.info = place(t.get("info", Json::objectValue), kTableInfo, nullptr, 0, {}, "a table's info");
        for (const auto& g : t["groups"]) {
            if (!g.isObject() || !g.isMember("id"))
                bad("a group needs an \"id\"");
            Item item{num(g["id"], "groups.id"), {}};
            item.fields = place(g, kGroup, kGroupSets, std::size(kGroupSets), {"id"}, "a group");
            table.groups.push_back(item);
        }
        for (const auto& e : t["entries"]) {
            if (!e.isObject() || !e.isMember("index"))
                bad("an entry needs an \"index\"");
            Item item{num(e["index"], "entries.index"), {}};
            // The extra keys are not fields of the image: "index" becomes the item's id, and
            // place_entry_list() handles the other three.
            item.fields = place(e, kEntry, kEntrySets, std::size(kEntrySets),
                                {"index", "extended_destination", "destinations", "counters"}, "an entry");
            place_entry_list(e, item.fields);
            table.entries.push_back(item);
        }
        tables_.push_back(table);
    }
    const Json::Value& f = s["faults"];
    if (!f.isNull()) {
        check_keys(f, {"endless", "stuck_cursor", "length", "output_size", "resources_count", "fail"}, "faults");
        // Maps a name from the description to a walk. For faults.length the key itself is wrapped
        // in a Json::Value to pass through here.
        auto walk = [](const Json::Value& v, const char* key) {
            const std::string w = v.asString();
            if (w == "tables")
                return Walk::Tables;
            if (w == "groups")
                return Walk::Groups;
            if (w == "entries")
                return Walk::Entries;
            if (w == "pages")
                return Walk::Pages;
            bad(std::string(key) + " names tables, groups, entries or pages");
        };
        if (f.isMember("endless"))
            endless_ = walk(f["endless"], "endless");
        if (f.isMember("stuck_cursor"))
            stuck_ = walk(f["stuck_cursor"], "stuck_cursor");
        if (f.isMember("length")) {
            const Json::Value& l = f["length"];
            check_keys(l, {"tables", "groups", "entries"}, "faults.length");
            for (const auto& k : l.getMemberNames())
                length_[int(walk(Json::Value(k), "faults.length"))] = num(l[k], k);
        }
        if (f.isMember("output_size"))
            output_size_ = num(f["output_size"], "output_size");
        // Masked to the 8-bit count field of the reply. A negative resources_count_ means that the
        // real count is reported.
        if (f.isMember("resources_count"))
            resources_count_ = num(f["resources_count"], "resources_count") & 0xff;
        if (f.isMember("fail")) {
            const Json::Value& x = f["fail"];
            check_keys(x, {"opcode", "call", "status"}, "faults.fail");
            fail_command_ = slot_of(num(x["opcode"], "fail opcode"));
            if (fail_command_ < 0)
                bad("faults.fail.opcode is not a flow-steering command");
            // Calls are counted from 1 for each command separately, so the default fails the first
            // call of that opcode.
            fail_call_ = num(x.get("call", 1), "fail call");
            fail_status_ = num(x.get("status", 3), "fail status");
        }
    }
}

// Returns false, with nothing counted or changed, for an opcode that is not a flow-steering
// command. On true, *status holds the firmware status, which may be an error.
bool FlowSteeringModel::answer(uint32_t opcode, uint8_t* img, size_t bytes, uint32_t* status)
{
    const int slot = slot_of(opcode);
    if (slot < 0)
        return false;
    // Counted before any check, so calls that fail or bring too small an image count as well, and
    // the number matches "call" in faults.fail.
    const uint32_t call = ++calls_[slot];
    if (slot == fail_command_ && call == fail_call_) {
        *status = fail_status_;
        return true;
    }
    // The handlers clear and fill images of fixed size, some without looking at the length, and
    // rely on this check.
    if (bytes < kImageBytes[slot]) {
        *status = 4;  // mailbox too small for the command: bad parameter
        return true;
    }
    // A request for a gvmi that owns none of the state finds nothing: empty lists,
    // empty records, no steering entry. The steering roots are the port's.
    const unsigned gvmi_bit = opcode == 0x8308 ? 560u : opcode == 0x8306 || opcode == 0x8307 ? 16u : 48u;
    if (opcode != 0xf016 && gvmi_ >= 0 && get_bits(img, gvmi_bit, 16) != uint32_t(gvmi_)) {
        std::memset(img, 0, kImageBytes[slot]);
        *status = opcode == 0x8308 ? 4 : 0;  // no such entry: bad parameter
        return true;
    }
    switch (opcode) {
        case 0x8300: *status = table_list(img); break;
        case 0x8301: *status = table_info(img); break;
        case 0x8302: *status = item_list(img, true); break;
        case 0x8303: *status = item(img, true); break;
        case 0x8304: *status = item_list(img, false); break;
        case 0x8305: *status = item(img, false); break;
        case 0x8306: *status = open_resources(img); break;
        case 0x8307: *status = resources(img); break;
        case 0x8308: *status = steering_entry(img, bytes); break;
        // Only 0xf016 gets here, since slot_of() has already turned away other opcodes.
        default: *status = root(img, bytes); break;
    }
    return true;
}

uint32_t FlowSteeringModel::resources(uint8_t* img)
{
    std::memset(img, 0, 256);
    set_bits(img, 24, 8, resources_count_ >= 0 ? uint32_t(resources_count_) : uint32_t(resources_.size()));
    // The first word holds the count, and 63 words follow: 32 + 63 * 32 = 2048 bits fill the 256
    // bytes. Entry 1, for example, has its lock flag at bit 64 and its type at bits 72 to 95.
    for (size_t i = 0; i < resources_.size() && i < 63; ++i) {
        set_bits(img, unsigned(32 + 32 * i + 8), 24, resources_[i].type);
        set_bits(img, unsigned(32 + 32 * i), 1, resources_[i].locked ? 1 : 0);
    }
    return 0;
}

uint32_t FlowSteeringModel::open_resources(uint8_t* img)
{
    const uint32_t type = get_bits(img, 32, 32);
    const uint64_t start = get_bits64(img, 64);
    std::memset(img, 0, 768);
    const Resource* res = nullptr;
    // There is no break, so the last resource of a type wins. An unknown type leaves res null and
    // gets an empty page with status 0.
    for (const Resource& r : resources_)
        if (r.type == type)
            res = &r;
    std::vector<Range> page;
    bool more = false;
    if (res) {
        // A stuck cursor ignores the requested start, so each request gets the first page again,
        // with "more" set below.
        const uint64_t from = stuck_ == Walk::Pages ? 0 : start;
        size_t i = 0;
        // Goes by where a range begins: one that starts below the requested index is left out even
        // if it reaches beyond it.
        while (i < res->ranges.size() && res->ranges[i].index < from)
            ++i;
        for (; i < res->ranges.size() && page.size() < page_ranges_; ++i)
            page.push_back(res->ranges[i]);
        // With ranges at 0, 8 and 16 and two to a page, start 0 returns 0 and 8 with more set;
        // start 9 returns 16 with more clear.
        more = i < res->ranges.size() || stuck_ == Walk::Pages;
        if (endless_ == Walk::Pages) {
            page.assign(1, Range{start + 1, 0});  // an empty range, one further on each time
            more = true;
        }
    }
    set_bits(img, 31, 1, more ? 1 : 0);
    // The count can be overridden on its own; the ranges written below remain those of the page.
    set_bits(img, 32, 32, output_size_ >= 0 ? uint32_t(output_size_) : uint32_t(page.size()));
    for (size_t k = 0; k < page.size(); ++k) {
        set_bits64(img, unsigned(64 + 128 * k), page[k].index);
        set_bits(img, unsigned(64 + 128 * k + 64), 32, page[k].length);
    }
    return 0;
}

uint32_t FlowSteeringModel::steering_entry(uint8_t* img, size_t bytes)
{
    const auto it = entries_.find(get_bits(img, 512, 32));
    // An entry listed for the index goes before the default entry; with neither, the command fails
    // and the image stays untouched.
    const std::vector<uint32_t>* image = it != entries_.end() ? &it->second
                                         : has_default_entry_ ? &default_entry_
                                                              : nullptr;
    if (!image)
        return 4;  // no such entry: bad parameter
    // The reply ends at byte 64, just before the requested index at bit 512, so the request words
    // behind it survive.
    std::memset(img, 0, 64);
    for (size_t i = 0; i < image->size() && 4 * i + 4 <= bytes; ++i)
        set_bits(img, unsigned(32 * i), 32, (*image)[i]);
    return 0;
}

uint32_t FlowSteeringModel::root(uint8_t* img, size_t bytes)
{
    // Three single request bits form a key from 0 to 7 for the "roots" map: with bits 542 and 541
    // set and 543 clear it is 4 + 0 + 1 = 5.
    const uint32_t key = get_bits(img, 542, 1) * 4 + get_bits(img, 543, 1) * 2 + get_bits(img, 541, 1);
    const auto it = roots_.find(key);
    // The image is not cleared: an unknown key, or words beyond the listed ones, leave the
    // request's contents in place, and the status is 0 either way.
    if (it != roots_.end())
        for (size_t i = 0; i < it->second.size() && 4 * i + 4 <= bytes; ++i)
            set_bits(img, unsigned(32 * i), 32, it->second[i]);
    return 0;
}

const FlowSteeringModel::Table* FlowSteeringModel::table(uint32_t id) const
{
    for (const Table& t : tables_)
        if (t.id == id)
            return &t;
    return nullptr;
}

// The list replies: the item after the cursor (the first one for info 0).
namespace {

// The default value, with valid clear and id 0, is the reply that ends a walk.
struct ListReply {
    bool valid = false, first = false, last = false;
    uint32_t id = 0;
};

// A list of `length` generated ids 1 to length, answered without building it.
ListReply next_generated(uint32_t length, bool after_cursor, uint32_t cursor, bool mark_last)
{
    // Computed in 64 bits so that a cursor of 0xffffffff moves past the end instead of wrapping to
    // 0. For length 3, cursor 2 gives id 3 and cursor 3 gives the empty reply.
    const uint64_t id = after_cursor ? uint64_t(cursor) + 1 : 1;
    if (id > length)
        return {};
    return {true, id == 1, mark_last && id == length, uint32_t(id)};
}

template <typename Ids>
ListReply next_of(const Ids& ids, bool after_cursor, uint32_t cursor, bool endless, bool stuck, bool mark_last)
{
    ListReply r;
    // The first request is still answered normally; from then on the cursor comes back unchanged,
    // so the walk never advances.
    if (after_cursor && stuck)
        return {true, false, false, cursor};
    size_t pos = 0;
    if (after_cursor) {
        // Stays at the end if the cursor is not in the list, so an unknown cursor ends the walk
        // just as the last id does. The search goes by position, so ids need not be sorted.
        pos = ids.size();
        for (size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == cursor)
                pos = i + 1;
        // Past the real items an endless list makes up ids: a list of just 5 goes on with 6, 7 and
        // so on.
        if (pos == ids.size() && endless)
            return {true, false, false, cursor + 1};
    }
    // An endless list gets here only on the first request of an empty list, and starts with the
    // made-up id 1.
    if (pos >= ids.size())
        return endless ? ListReply{true, false, false, 1} : r;
    return {true, pos == 0, mark_last && !endless && pos + 1 == ids.size(), ids[pos]};
}

}  // namespace

uint32_t FlowSteeringModel::table_list(uint8_t* img)
{
    // Any of the first three bits set means "continue after the cursor". The valid flag at bit 3
    // has no say in it.
    const bool after = get_bits(img, 0, 3) != 0;
    const uint32_t cursor = get_bits(img, 8, 24);
    std::vector<uint32_t> ids;
    for (const Table& t : tables_)
        ids.push_back(t.id);
    const auto generated = length_.find(int(Walk::Tables));
    // A configured length takes the place of the real tables and also overrides the endless and
    // stuck faults.
    const ListReply r = generated != length_.end()
                            ? next_generated(generated->second, after, cursor, mark_last_)
                            : next_of(ids, after, cursor, endless_ == Walk::Tables, stuck_ == Walk::Tables, mark_last_);
    // The flags and the id share this word with the request's cursor, so it is cleared after the
    // cursor was read and before the reply is set.
    set_bits(img, 0, 32, 0);
    set_bits(img, 8, 24, r.id);
    set_bits(img, 3, 1, r.valid);
    set_bits(img, 1, 1, r.last);
    set_bits(img, 0, 1, r.first);
    return 0;
}

uint32_t FlowSteeringModel::table_info(uint8_t* img)
{
    const Table* t = table(get_bits(img, 8, 24));
    std::memset(img, 0, 16);
    if (t)
        for (const Field& f : t->info)
            set_bits(img, f.offset, f.width, f.value);
    // An unknown table id is no error: the record comes back all zero, valid bit included, with
    // status 0.
    return 0;
}

uint32_t FlowSteeringModel::item_list(uint8_t* img, bool groups)
{
    const bool after = get_bits(img, 0, 3) != 0;
    const uint32_t cursor = get_bits(img, 64, 32);
    const Table* t = table(get_bits(img, 8, 24));
    std::vector<uint32_t> ids;
    if (t)
        for (const Item& i : groups ? t->groups : t->entries)
            ids.push_back(i.id);
    const Walk walk = groups ? Walk::Groups : Walk::Entries;
    const auto generated = length_.find(int(walk));
    // Without the table the list is empty, whatever length or endless fault is configured.
    const ListReply r = !t ? ListReply{}
                        : generated != length_.end()
                            ? next_generated(generated->second, after, cursor, mark_last_)
                            : next_of(ids, after, cursor, endless_ == walk, stuck_ == walk, mark_last_);
    // Clears the first two words only. The new id goes to bit 32, while the request's cursor at
    // bit 64 stays as it was.
    std::memset(img, 0, 8);
    set_bits(img, 3, 1, r.valid);
    set_bits(img, 1, 1, r.last);
    set_bits(img, 0, 1, r.first);
    set_bits(img, 32, 32, r.id);
    return 0;
}

uint32_t FlowSteeringModel::item(uint8_t* img, bool groups)
{
    const Table* t = table(get_bits(img, 8, 24));
    const uint32_t id = get_bits(img, 64, 32);
    std::memset(img, 0, groups ? 384 : 768);
    if (!t)
        return 0;
    // All items with the id are applied in order, so duplicates overlay each other and the later
    // one wins where their fields overlap. No match leaves a zeroed record with status 0.
    for (const Item& i : groups ? t->groups : t->entries)
        if (i.id == id)
            for (const Field& f : i.fields)
                set_bits(img, f.offset, f.width, f.value);
    return 0;
}

}  // namespace fwemu

// Its own object is checked by the model above, key by key.
VANTREL_EMULATOR_KEYS("firmware", "flow_steering");
