/*
 * Turns flow-steering records in memory into text, one field per line under a label padded to 80
 * columns. The field lines come from generated layout tables: print_layout walks a table in its
 * order under a ListingRule, and print_listed follows a hand-written order. An arvexa4 entry is
 * dispatched first by entry type to a decoder and then by lookup type to a tag record. An
 * arvexa6dx entry is dispatched by its format and then by its match definer index. With hide_zero
 * set, zero fields written through Fields are dropped, except enumerated lines; the arvexa6dx tag
 * printers are not given the flag.
 */
#include "udump/fsdump/fsdump_utils.h"

#include <string.h>

#include <initializer_list>
#include <string>

#include "pelk/pelk_ul/pelk_diag.h"

// The position is the entry type: index 1 is sx_transmit, the number kEntryDecoders uses for that
// decoder.
const char* const entry_type_to_string[7] = {
    "nop", "sx_transmit", "rx_steering_multiple", "rx_steering_inline", "rx_rss", "rx_iterator", "rx_nat"};

// Looked up by position, so inserting a name in the middle would shift the name of every later
// index.
const char* const entry_sub_type_to_string[23] = {
    "STE_LU_TYPE_NOP",
    "STE_LU_TYPE_IBL2",
    "STE_LU_TYPE_IBL3",
    "STE_LU_TYPE_IBL3_EXT",
    "STE_LU_TYPE_IBL4_QP",
    "STE_LU_TYPE_SRC_GVMI_AND_QP",
    "STE_LU_TYPE_ETHL2_DES_O",
    "STE_LU_TYPE_ETHL2_DES_I",
    "STE_LU_TYPE_ETHL2_SRC_O",
    "STE_LU_TYPE_ETHL2_SRC_I",
    "STE_LU_TYPE_ETHL2_TNL",
    "STE_LU_TYPE_ETHL2_CNFG_HEADERS_O",
    "STE_LU_TYPE_ETHL2_CNFG_HEADERS_I",
    "STE_LU_TYPE_ETHL3_IPV6_DES_O",
    "STE_LU_TYPE_ETHL3_IPV6_DES_I",
    "STE_LU_TYPE_ETHL3_IPV6_SRC_O",
    "STE_LU_TYPE_ETHL3_IPV6_SRC_I",
    "STE_LU_TYPE_ETHL3_IPV4_5_TUPLE_O",
    "STE_LU_TYPE_ETHL3_IPV4_5_TUPLE_I",
    "STE_LU_TYPE_ETHL4_O",
    "STE_LU_TYPE_ETHL4_I",
    "STE_LU_TYPE_MPLS",
    "STE_LU_TYPE_GRE",
};

namespace {

// Labels and paths are cut to 999 characters, as a 1000-byte buffer would hold them.
constexpr size_t kLabelBytes = 1000;

// A text of 999 characters passes unchanged, while one of 1000 loses its last character.
std::string cut(std::string text)
{
    if (text.size() >= kLabelBytes) {
        text.resize(kLabelBytes - 1);
    }
    return text;
}

// Writes the field lines of one record under one label prefix.
class Fields {
public:
    // Label prefix: variant alone (none or a fixed text), or path + "." + variant.
    Fields(FILE* f, int hide_zero, const char* path = nullptr, const char* variant = "")
        : _f(f), _hide(hide_zero), _prefix(cut(path ? std::string(path) + "." + variant : std::string(variant)))
    {
    }

    // A field line, or with `wide` a wide one (eight digits).
    void field(const char* name, u_int32_t value, bool wide)
    {
        // The width of 80 pads short labels but does not shorten long ones, so a label past 80
        // characters pushes the colon to the right.
        if (!(_hide && value == 0)) {
            fprintf(_f, wide ? "%-80s:0x%08x\n" : "%-80s:0x%x\n", label(name).c_str(), value);
        }
    }
    // Enumerated line: never left out.
    void named(const char* name, const char* value_name, u_int32_t value)
    {
        // The number follows the name so that a value without a name can still be read from the
        // line.
        fprintf(_f, "%-80s:%s (0x%x)\n", label(name).c_str(), value_name, value);
    }

private:
    // The prefix was cut when it was built and the joined text is cut again, so the final label
    // also keeps the limit.
    std::string label(const char* name) const { return cut(_prefix + name); }

    // Borrowed from the caller, who opens and closes it.
    FILE* _f;
    int _hide;
    std::string _prefix;
};

// Where a record's listing differs from its layout: fields it leaves out and the
// value format it uses. Every other field is printed in layout order.
enum class ValueFormat {
    kWideFor32Bits,  // 0x%08x for 32-bit fields, 0x%x for the rest
    kAlwaysWide,
    kNeverWide,
};

// Names are compared as text with the generated field names, so a field renamed in the layout
// would drop out of its rule without an error. The narrow list has an effect only with
// kWideFor32Bits; the other two formats ignore it.
struct ListingRule {
    std::initializer_list<const char*> skipped;
    ValueFormat format;
    std::initializer_list<const char*> narrow = {};  // 32-bit fields printed in plain hex all the same
};

// The value 0x1a in a 32-bit field prints as 0x0000001a under this rule and under kWide, and as
// 0x1a under kNarrow. In a 16-bit field it is 0x1a here and 0x0000001a under kWide.
const ListingRule kAsLaid = {{}, ValueFormat::kWideFor32Bits};
const ListingRule kWide = {{}, ValueFormat::kAlwaysWide};
const ListingRule kNarrow = {{}, ValueFormat::kNeverWide};
const ListingRule kL2SrcTag = {{"first_vlan_prio"}, ValueFormat::kWideFor32Bits};
// A 6dx entry format after its head (printed once for every format), in plain hex.
const ListingRule kFormatTail = {{"counter_id", "entry_format"}, ValueFormat::kNeverWide};
const ListingRule kFlowTableEntry = {{}, ValueFormat::kWideFor32Bits, {"packet_reformat_id", "modify_header_id"}};
const ListingRule kFlowGroup = {{"valid"}, ValueFormat::kWideFor32Bits};
const ListingRule kLoopbackTag = {{"loopback_synd"}, ValueFormat::kWideFor32Bits};
const ListingRule kMatchSetLayers = {{"ip_ttl_hoplimit"}, ValueFormat::kWideFor32Bits};
const ListingRule kMatchSetMisc = {
    {"source_vhca_port", "gre_s_present", "gre_k_present", "gre_c_present", "outer_emd_tag", "geneve_opt_len",
     "inner_esp_spi", "outer_esp_spi", "outer_emd_tag_data_47_16", "outer_emd_tag_data_15_0"},
    ValueFormat::kWideFor32Bits};

// Reads the member at its byte offset in the structure, by its size in memory. Copying into an
// integer of exactly that size gives the right value on either byte order and needs no alignment.
// Sizes other than 1, 2 and 4 take the default branch, which reads eight bytes, so any other
// member in a table must be eight bytes long.
u_int64_t member_value(const void* rec, const layout_field& fd)
{
    const u_int8_t* at = static_cast<const u_int8_t*>(rec) + fd.member;
    switch (fd.member_bytes) {
        case 1: return *at;
        case 2: {
            u_int16_t v;
            memcpy(&v, at, sizeof v);
            return v;
        }
        case 4: {
            u_int32_t v;
            memcpy(&v, at, sizeof v);
            return v;
        }
        default: {
            u_int64_t v;
            memcpy(&v, at, sizeof v);
            return v;
        }
    }
}

bool listed(std::initializer_list<const char*> names, const char* name)
{
    for (const char* s : names) {
        // Compares the text, since equal string literals in different places need not share an
        // address.
        if (strcmp(s, name) == 0) {
            return true;
        }
    }
    return false;
}

// The value fields of a generated layout table, in its order; nested layouts and
// arrays are the caller's to print.
void print_fields(Fields& w, const layout_field* fields, size_t count, const void* rec, const ListingRule& rule)
{
    for (size_t i = 0; i < count; ++i) {
        const layout_field& fd = fields[i];
        if (fd.node || fd.count || fd.memonly || listed(rule.skipped, fd.name)) {
            continue;
        }
        // The test uses the field's width in bits, not its member's size in memory, so a 24-bit
        // field held in a four-byte member still prints in plain hex.
        const bool wide = rule.format == ValueFormat::kAlwaysWide || (rule.format == ValueFormat::kWideFor32Bits &&
                                                                      fd.width == 32 && !listed(rule.narrow, fd.name));
        w.field(fd.name, u_int32_t(member_value(rec, fd)), wide);
    }
}

// The table is found through the static type of the record, so rec has to point to the generated
// type itself and not to an enclosing record.
template <typename Record>
void print_layout(Fields& w, const Record* rec, const ListingRule& rule)
{
    size_t count = 0;
    const layout_field* fields = layout_fields_of(rec, &count);
    print_fields(w, fields, count, rec, rule);
}

// One line of a record listed out of its layout order. A line with value names is
// an enumerated line, never left out ("unknown" past the names); a line with a
// condition is written only when that field of the record is not 0.
struct ListedLine {
    const char* name;
    // The position is the value. An empty list makes the line a plain field, which hide_zero can
    // drop.
    std::initializer_list<const char*> value_names = {};
    const char* shown_if = nullptr;
};

// Returns null for a name that is not in the table, so callers must test the result before reading
// through it.
const layout_field* find_field(const layout_field* fields, size_t count, const char* name)
{
    for (size_t i = 0; i < count; ++i) {
        if (strcmp(fields[i].name, name) == 0) {
            return &fields[i];
        }
    }
    return nullptr;
}

// The lines, in their order, with the values the generated table locates; 32-bit
// fields wide. A name the layout lacks writes nothing (the recorded listings pin
// every line).
template <typename Record, size_t N>
void print_listed(Fields& w, const Record* rec, const ListedLine (&lines)[N])
{
    size_t count = 0;
    const layout_field* fields = layout_fields_of(rec, &count);
    for (const ListedLine& line : lines) {
        const layout_field* fd = find_field(fields, count, line.name);
        const layout_field* cond = line.shown_if ? find_field(fields, count, line.shown_if) : nullptr;
        // A condition field that the layout lacks hides the line, just as a condition value of 0
        // does.
        if (!fd || (line.shown_if && (!cond || member_value(rec, *cond) == 0))) {
            continue;
        }
        const u_int32_t value = u_int32_t(member_value(rec, *fd));
        if (line.value_names.size() == 0) {
            w.field(fd->name, value, fd->width == 32);
        } else {
            // For destination_type, value 1 prints as FLOW_TABLE_ (0x1), and value 3 is past the
            // three names and prints as unknown (0x3).
            w.named(fd->name, value < line.value_names.size() ? line.value_names.begin()[value] : "unknown", value);
        }
    }
}

// The 6dx head, the same in every entry format: the format before the counter.
const ListedLine kEntryHead[] = {{"entry_format"}, {"counter_id"}};
// Table attributes: the miss mode before the miss id, root_on_my_domain left out.
const ListedLine kTableInfoLines[] = {
    {"log_size"},    {"level"},           {"table_type"},
    {"valid"},       {"table_miss_mode"}, {"table_miss_id"},
    {"reformat_en"}, {"decap_en"},        {"lag_master_next_table_id"},
    {"vport_num"},
};
// A destination: its type by name, the owner's vhca id only when marked valid.
const ListedLine kDestinationLines[] = {
    {"destination_id"},
    {"destination_type", {"VPORT", "FLOW_TABLE_", "TIR"}},
    {"dst_esw_owner_vhca_id_valid"},
    {"dst_esw_owner_vhca_id", {}, "dst_esw_owner_vhca_id_valid"},
};

// A record printer applied to one member of a union: the rows of the dispatch tables
// below name the member their key selects.
template <typename Outer, typename Member, const Member Outer::*Field, typename Arg,
          void (*Print)(FILE*, int, const Member*, Arg)>
void print_member(FILE* f, int hide_zero, const Outer* outer, Arg arg)
{
    // The member is fixed at compile time, which gives every instance the same signature even
    // though the printers take different record types. That is what lets them share one table of
    // function pointers.
    Print(f, hide_zero, &(outer->*Field), arg);
}

// The member's type is deduced from the union, so naming a printer for a different record does not
// compile.
#define MEMBER_PRINTER(outer, member, arg, printer) \
    print_member<outer, decltype(outer::member), &outer::member, arg, printer>

// Entry type -> the decoder of the data member it selects; types not listed print
// their header fields only. The decoders take the entry's lookup type.
struct DecoderRow {
    unsigned entry_type;
    void (*print)(FILE*, int, const arvexa4_entry_data_union*, int);
};

#define DECODER_ROW(type, member, printer)                                   \
    {                                                                        \
        type, MEMBER_PRINTER(arvexa4_entry_data_union, member, int, printer) \
    }

// The row order has no meaning, as print_ste_data compares the type number of each row. Type 6 has
// a name in entry_type_to_string but no row, so such an entry ends after its header fields.
const DecoderRow kEntryDecoders[] = {
    DECODER_ROW(1, sx_transmit, print_arvexa4_ste_sx_transmit_decoder),
    DECODER_ROW(2, rx_steering_multiple, print_arvexa4_ste_multiple_decoder),
    DECODER_ROW(3, rx_steering_inline, print_arvexa4_ste_inline_decoder),
    DECODER_ROW(4, rx_rss, print_arvexa4_ste_rss_decoder),
    DECODER_ROW(5, rx_iterator, print_arvexa4_ste_iterator_decoder),
};

// The sixteen words of an entry that cannot be decoded, four to a line.
void print_raw_words(FILE* f, const void* entry, unsigned bytes)
{
    // A 64-byte entry gives sixteen words, with a line break after words 3, 7, 11 and 15. The copy
    // avoids any alignment demand on the entry, and each word is shown in host byte order.
    for (unsigned i = 0; i < bytes / 4; ++i) {
        u_int32_t word;
        memcpy(&word, static_cast<const u_int8_t*>(entry) + 4 * i, sizeof word);
        fprintf(f, "0x%x%s", word, i % 4 == 3 ? "\n" : " ");
    }
}

}  // namespace

// Prints the fields common to all entry types under their bare names and then passes the data
// union to the decoder of the entry type. For type 0 the notice goes to standard error, while the
// raw words go to f, and hide_zero has no effect on them.
void print_ste_data(FILE* f, int hide_zero, const arvexa4_hw_ste* ste)
{
    if (ste->entry_type == 0) {
        // Standard output carries the host's responses: notices go to standard error.
        pelk_diag(stderr, "Entry Type = 0 was found. Data will be dumped:\n");
        print_raw_words(f, ste, arvexa4_hw_ste_size());
        return;
    }
    Fields w(f, hide_zero);
    print_layout(w, ste, kAsLaid);
    for (const DecoderRow& row : kEntryDecoders) {
        if (row.entry_type == ste->entry_type) {
            // The lookup type travels along because the decoder needs it to choose the tag member;
            // the data union alone does not tell which one applies.
            row.print(f, hide_zero, &ste->data, ste->entry_sub_type);
            return;
        }
    }
}

// The prefix for Fields carries its own trailing dot, because without a path the variant is joined
// to the field name as it is. The path given to print_tag_and_mask_bit has no dot, since that
// function adds one. Tag labels thus read sx_transmit.tag_data.ibl2. and then the field name. The
// multiple, inline and iterator decoders work the same way.
void print_arvexa4_ste_sx_transmit_decoder(FILE* f, int hide_zero, const arvexa4_ste_sx_transmit_decoder* r,
                                           int sub_type)
{
    Fields w(f, hide_zero, nullptr, "sx_transmit.");
    print_layout(w, r, kAsLaid);
    // print_layout passes over nested records, so the tag and its mask need this separate call.
    print_tag_and_mask_bit(f, hide_zero, ste_lu_type_t(sub_type), &r->tag_data, &r->bit_mask, "sx_transmit");
}

// Differs from the sx_transmit decoder in its record type and name. The name appears twice, with
// and without the dot, and both must match or the tag lines would carry a different label from the
// fields above them.
void print_arvexa4_ste_multiple_decoder(FILE* f, int hide_zero, const arvexa4_ste_multiple_decoder* r, int sub_type)
{
    Fields w(f, hide_zero, nullptr, "rx_steering_multiple.");
    print_layout(w, r, kAsLaid);
    print_tag_and_mask_bit(f, hide_zero, ste_lu_type_t(sub_type), &r->tag_data, &r->bit_mask, "rx_steering_multiple");
}

void print_arvexa4_ste_inline_decoder(FILE* f, int hide_zero, const arvexa4_ste_inline_decoder* r, int sub_type)
{
    Fields w(f, hide_zero, nullptr, "rx_steering_inline.");
    print_layout(w, r, kAsLaid);
    print_tag_and_mask_bit(f, hide_zero, ste_lu_type_t(sub_type), &r->tag_data, &r->bit_mask, "rx_steering_inline");
}

void print_arvexa4_ste_iterator_decoder(FILE* f, int hide_zero, const arvexa4_ste_iterator_decoder* r, int sub_type)
{
    Fields w(f, hide_zero, nullptr, "rx_iterator.");
    print_layout(w, r, kAsLaid);
    print_tag_and_mask_bit(f, hide_zero, ste_lu_type_t(sub_type), &r->tag_data, &r->bit_mask, "rx_iterator");
}

// The lookup type is accepted only to fit the decoder table's signature, as no tag is printed for
// this entry type.
void print_arvexa4_ste_rss_decoder(FILE* f, int hide_zero, const arvexa4_ste_rss_decoder* r, int)
{
    Fields w(f, hide_zero, nullptr, "rx_rss.");
    print_layout(w, r, kAsLaid);
}

namespace {

// Declared ahead because the types depend on each other: a row holds a pointer to a function that
// itself takes a row.
struct TagRow;

// One tag record: its lines labelled path + "." + the row's member + ".", by the
// row's listing rule.
template <typename Record>
void print_tag(FILE* f, int hide_zero, const Record* r, const char* path, const TagRow& row);

// The member of a tag union that a row names.
template <typename Member, const Member arvexa4_hw_ste_tag::*Field>
void print_tag_member(FILE* f, int hide_zero, const arvexa4_hw_ste_tag* t, const char* path, const TagRow& row)
{
    // The row goes along because it supplies both the label text and the listing rule of the
    // member.
    print_tag(f, hide_zero, &(t->*Field), path, row);
}

// Lookup type -> the tag member it matches on, which is also its label prefix, and
// the member's listing rule.
struct TagRow {
    ste_lu_type_t type;
    const char* member;
    // Refers to one of the shared rule constants above rather than holding a copy, so a changed
    // constant changes every row that names it.
    const ListingRule& rule;
    void (*print)(FILE*, int, const arvexa4_hw_ste_tag*, const char*, const TagRow&);
};

template <typename Record>
void print_tag(FILE* f, int hide_zero, const Record* r, const char* path, const TagRow& row)
{
    // The temporary string lasts until the constructor returns, which is enough because Fields
    // keeps its own copy of the prefix.
    Fields w(f, hide_zero, path, (std::string(row.member) + ".").c_str());
    print_layout(w, r, row.rule);
}

// The member name is also turned into the label text, so renaming a union member changes the
// printed listing.
#define TAG_ROW(type, member, rule)                                                                              \
    {                                                                                                            \
        type, #member, rule, print_tag_member<decltype(arvexa4_hw_ste_tag::member), &arvexa4_hw_ste_tag::member> \
    }

// Types not listed print no tag.
// clang-format off
const TagRow kTagRows[] = {
    TAG_ROW(STE_LU_TYPE_IBL2,                 ibl2,             kAsLaid),
    TAG_ROW(STE_LU_TYPE_IBL3,                 ibl3,             kAsLaid),
    TAG_ROW(STE_LU_TYPE_IBL4_QP,              ibl4,             kAsLaid),
    TAG_ROW(STE_LU_TYPE_SRC_GVMI_AND_QP,      source_gvmi_qp,   kLoopbackTag),
    TAG_ROW(STE_LU_TYPE_ETHL2_DES_O,          ethl2_des,        kAsLaid),
    TAG_ROW(STE_LU_TYPE_ETHL2_DES_I,          ethl2_des,        kAsLaid),
    TAG_ROW(STE_LU_TYPE_ETHL2_SRC_O,          ethl2_src,        kL2SrcTag),
    TAG_ROW(STE_LU_TYPE_ETHL2_SRC_I,          ethl2_src,        kL2SrcTag),
    TAG_ROW(STE_LU_TYPE_ETHL2_TNL,            ethl2_tnl,        kAsLaid),
    TAG_ROW(STE_LU_TYPE_ETHL3_IPV6_DES_O,     eth_ipv6_des,     kAsLaid),
    TAG_ROW(STE_LU_TYPE_ETHL3_IPV6_DES_I,     eth_ipv6_des,     kAsLaid),
    TAG_ROW(STE_LU_TYPE_ETHL3_IPV6_SRC_O,     eth_ipv6_src,     kAsLaid),
    TAG_ROW(STE_LU_TYPE_ETHL3_IPV6_SRC_I,     eth_ipv6_src,     kAsLaid),
    TAG_ROW(STE_LU_TYPE_ETHL3_IPV4_5_TUPLE_O, eth_ipv4_5touple, kAsLaid),
    TAG_ROW(STE_LU_TYPE_ETHL3_IPV4_5_TUPLE_I, eth_ipv4_5touple, kAsLaid),
    TAG_ROW(STE_LU_TYPE_ETHL4_O,              ethl4,            kAsLaid),
    TAG_ROW(STE_LU_TYPE_ETHL4_I,              ethl4,            kAsLaid),
    TAG_ROW(STE_LU_TYPE_GRE,                  gre,              kAsLaid),
};
// clang-format on

#undef TAG_ROW

// The row of a lookup type; null for a type without a tag.
const TagRow* tag_row(ste_lu_type_t type)
{
    // Types ending in _O and _I have separate rows that name the same member and rule. Types such
    // as STE_LU_TYPE_MPLS and STE_LU_TYPE_IBL3_EXT have no row and give null.
    for (const TagRow& row : kTagRows) {
        if (row.type == type) {
            return &row;
        }
    }
    return nullptr;
}

// One tag half: the member the lookup type matches on; false, printing nothing,
// for a type without a tag.
bool print_arvexa4_tag(FILE* f, int hide_zero, ste_lu_type_t sub_type, const arvexa4_hw_ste_tag* t, const char* path)
{
    const TagRow* row = tag_row(sub_type);
    if (!row) {
        return false;
    }
    // The row is passed to its own function, which reads the label and rule from it.
    row->print(f, hide_zero, t, path, *row);
    return true;
}

}  // namespace

// Prints the tag and then its mask, both through the row of the same lookup type, so their lines
// correspond field by field. When the tag has no row the mask has none either, and nothing is
// printed.
void print_tag_and_mask_bit(FILE* f, int hide_zero, ste_lu_type_t sub_type, const arvexa4_hw_ste_tag* tag_data,
                            const arvexa4_hw_ste_tag* bit_mask, const char* path)
{
    // A path of 992 characters is accepted; one of 993 gives the notice on standard error and no
    // lines.
    if (strlen(path) + 8 > kLabelBytes) {
        pelk_diag(stderr, "Error in printing tag_data/bit_mask");
        return;
    }
    if (print_arvexa4_tag(f, hide_zero, sub_type, tag_data, (std::string(path) + ".tag_data").c_str())) {
        print_arvexa4_tag(f, hide_zero, sub_type, bit_mask, (std::string(path) + ".bit_mask").c_str());
    }
}

// Each tag record alone, by the row of the lookup type that matches on it.
void print_arvexa4_ste_port_ib_l2_tag(FILE* f, int hide_zero, const arvexa4_ste_port_ib_l2_tag* r, const char* path)
{
    // The result of tag_row is used without a null test here and in the functions below, which
    // holds because each lookup type they name has a row in kTagRows. Removing such a row would
    // make these calls dereference null.
    print_tag(f, hide_zero, r, path, *tag_row(STE_LU_TYPE_IBL2));
}

void print_arvexa4_ste_ib_l3_tag(FILE* f, int hide_zero, const arvexa4_ste_ib_l3_tag* r, const char* path)
{
    print_tag(f, hide_zero, r, path, *tag_row(STE_LU_TYPE_IBL3));
}

void print_arvexa4_ste_ib_l4_tag(FILE* f, int hide_zero, const arvexa4_ste_ib_l4_tag* r, const char* path)
{
    print_tag(f, hide_zero, r, path, *tag_row(STE_LU_TYPE_IBL4_QP));
}

void print_arvexa4_ste_loopback_tag(FILE* f, int hide_zero, const arvexa4_ste_loopback_tag* r, const char* path)
{
    // This row labels the lines with source_gvmi_qp and leaves loopback_synd out.
    print_tag(f, hide_zero, r, path, *tag_row(STE_LU_TYPE_SRC_GVMI_AND_QP));
}

void print_arvexa4_ste_eth_l2_des_tag(FILE* f, int hide_zero, const arvexa4_ste_eth_l2_des_tag* r, const char* path)
{
    // The _O row stands for both variants; the _I row has the same member and rule and would print
    // the same lines. This holds for the other _O rows used below as well.
    print_tag(f, hide_zero, r, path, *tag_row(STE_LU_TYPE_ETHL2_DES_O));
}

void print_arvexa4_ste_eth_l2_src_tag(FILE* f, int hide_zero, const arvexa4_ste_eth_l2_src_tag* r, const char* path)
{
    // By this row's rule first_vlan_prio is left out, so the record printed alone matches its
    // lines inside an entry.
    print_tag(f, hide_zero, r, path, *tag_row(STE_LU_TYPE_ETHL2_SRC_O));
}

void print_arvexa4_ste_eth_l2_tnl_tag(FILE* f, int hide_zero, const arvexa4_ste_eth_l2_tnl_tag* r, const char* path)
{
    print_tag(f, hide_zero, r, path, *tag_row(STE_LU_TYPE_ETHL2_TNL));
}

void print_arvexa4_ste_eth_l3_ipv6_des_tag(FILE* f, int hide_zero, const arvexa4_ste_eth_l3_ipv6_des_tag* r,
                                           const char* path)
{
    print_tag(f, hide_zero, r, path, *tag_row(STE_LU_TYPE_ETHL3_IPV6_DES_O));
}

void print_arvexa4_ste_eth_l3_ipv6_src_tag(FILE* f, int hide_zero, const arvexa4_ste_eth_l3_ipv6_src_tag* r,
                                           const char* path)
{
    print_tag(f, hide_zero, r, path, *tag_row(STE_LU_TYPE_ETHL3_IPV6_SRC_O));
}

void print_arvexa4_ste_eth_l3_ipv4_5_tuple_tag(FILE* f, int hide_zero, const arvexa4_ste_eth_l3_ipv4_5_tuple_tag* r,
                                               const char* path)
{
    // The label comes from the union member, so the lines read path, then eth_ipv4_5touple, then
    // the field name.
    print_tag(f, hide_zero, r, path, *tag_row(STE_LU_TYPE_ETHL3_IPV4_5_TUPLE_O));
}

void print_arvexa4_ste_eth_l4_tag(FILE* f, int hide_zero, const arvexa4_ste_eth_l4_tag* r, const char* path)
{
    print_tag(f, hide_zero, r, path, *tag_row(STE_LU_TYPE_ETHL4_O));
}

void print_arvexa4_ste_gre_tag(FILE* f, int hide_zero, const arvexa4_ste_gre_tag* r, const char* path)
{
    print_tag(f, hide_zero, r, path, *tag_row(STE_LU_TYPE_GRE));
}

// ---- Flow tables, groups and entries --------------------------------------------

namespace {

// The shared destination list of a flow table entry: one run of slots per size
// field, each run labelled by its kind and continuing the index of the run before.
struct ListRun {
    // Name of the field in the entry's output layout that holds the number of slots in this run;
    // print_list_runs looks it up as text.
    const char* size_field;
    const char* label;
    void (*print)(FILE*, int, const arvexa4_flow_list*, const char*);
};

// The order of the rows is the order of the runs in the list: flow counters occupy the slots after
// the last destination. Swapping the rows would read each slot as the wrong kind.
const ListRun kDestinationRuns[] = {
    {"destination_list_size", "destination",
     [](FILE* f, int hide_zero, const arvexa4_flow_list* slot, const char* path) {
         print_arvexa4_dest_format_struct(f, hide_zero, &slot->basic.dest, path);
     }},
    {"flow_counter_list_size", "flow_counter",
     [](FILE* f, int hide_zero, const arvexa4_flow_list* slot, const char* path) {
         print_arvexa4_flow_counter_list(f, hide_zero, &slot->basic.cntr, path);
     }},
};

// Sizes come from the device: the runs stop at the list's slots.
void print_list_runs(FILE* f, int hide_zero, const arvexa4_icmd_get_fte_out* r)
{
    size_t count = 0;
    const layout_field* fields = layout_fields_of(r, &count);
    // Taken from the array in the record type, so the limit follows the layout if its length
    // changes.
    const u_int64_t slots = sizeof r->destination / sizeof r->destination[0];
    u_int64_t first = 0;
    for (const ListRun& run : kDestinationRuns) {
        const layout_field* size = find_field(fields, count, run.size_field);
        // With destination_list_size 2 and flow_counter_list_size 1, the first run covers slots 0
        // and 1 and the second slot 2, printed as destination[0], destination[1] and
        // flow_counter[2]. A size field that the layout lacks counts as 0.
        const u_int64_t end = first + (size ? member_value(r, *size) : 0);
        for (u_int64_t i = first; i < end && i < slots; ++i) {
            const std::string path = std::string(run.label) + "[" + std::to_string(i) + "]";
            run.print(f, hide_zero, &r->destination[i], path.c_str());
        }
        // Moves on by the full size even when printing stopped at the array's end. If the array
        // had 4 slots and the first size were 6, slots 0 to 3 would print and the next run,
        // starting at 6, would print nothing.
        first = end;
    }
}

}  // namespace

// Only the out half of the record is listed, under bare field names.
void print_ft_info(FILE* f, int hide_zero, const arvexa4_icmd_get_ft_info* info)
{
    Fields w(f, hide_zero);
    print_listed(w, &info->out, kTableInfoLines);
}

// print_layout writes the group's own fields and skips the nested match sections, so each section
// has its own call here. The order of the calls is the order of the listing, and a nested section
// added to the layout stays out of the output until it gets a call.
void print_fg(FILE* f, int hide_zero, const arvexa4_icmd_get_fg* fg)
{
    const arvexa4_icmd_get_fg_out* r = &fg->out;
    Fields w(f, hide_zero);
    print_layout(w, r, kFlowGroup);
    print_arvexa4_flow_table_entry_match_set_lyr_2_4(f, hide_zero, &r->outer_headers, "outer_headers");
    print_arvexa4_flow_table_entry_match_set_misc(f, hide_zero, &r->misc_parameters);
    print_arvexa4_flow_table_entry_match_set_misc2(f, hide_zero, &r->misc_2_parameters);
    print_arvexa4_flow_table_entry_match_set_lyr_2_4(f, hide_zero, &r->inner_headers, "inner_headers");
}

// Follows the pattern of print_fg: own fields first, then one call per nested record. The two VLAN
// tags share a printer and are told apart by their path. The destination list comes last because
// its slots are split by size fields and cannot be printed by a plain layout walk.
void print_fte(FILE* f, int hide_zero, const arvexa4_icmd_get_fte* fte)
{
    const arvexa4_icmd_get_fte_out* r = &fte->out;
    Fields w(f, hide_zero);
    print_layout(w, r, kFlowTableEntry);
    print_arvexa4_push_vlan_tag(f, hide_zero, &r->push_vlan_tag, "push_vlan_tag");
    print_arvexa4_push_vlan_tag(f, hide_zero, &r->push_vlan_2_tag, "push_vlan_2_tag");
    print_arvexa4_flow_table_entry_match_set_lyr_2_4(f, hide_zero, &r->outer_headers, "outer_headers");
    print_arvexa4_flow_table_entry_match_set_misc(f, hide_zero, &r->misc_parameters);
    print_arvexa4_flow_table_entry_match_set_lyr_2_4(f, hide_zero, &r->inner_headers, "inner_headers");
    print_list_runs(f, hide_zero, r);
}

void print_arvexa4_flow_table_entry_match_set_lyr_2_4(FILE* f, int hide_zero,
                                                      const arvexa4_flow_table_entry_match_set_lyr_2_4* r,
                                                      const char* path)
{
    // No variant is given, so the label is the path, a dot and the field name, such as
    // outer_headers. followed by the name. The path is what separates the outer from the inner
    // headers.
    Fields w(f, hide_zero, path);
    print_layout(w, r, kMatchSetLayers);
}

void print_arvexa4_flow_table_entry_match_set_misc(FILE* f, int hide_zero,
                                                   const arvexa4_flow_table_entry_match_set_misc* r)
{
    Fields w(f, hide_zero, nullptr, "misc_parameters.");
    print_layout(w, r, kMatchSetMisc);
}

void print_arvexa4_flow_table_entry_match_set_misc2(FILE* f, int hide_zero,
                                                    const arvexa4_flow_table_entry_match_set_misc2* r)
{
    Fields w(f, hide_zero, nullptr, "misc_2_parameters.");
    // Here 32-bit fields print in plain hex, unlike those of misc_parameters, which are padded to
    // eight digits.
    print_layout(w, r, kNarrow);
}

void print_arvexa4_push_vlan_tag(FILE* f, int hide_zero, const arvexa4_vlan_tag* r, const char* path)
{
    Fields w(f, hide_zero, path);
    // Every field has eight digits whatever its width, so a one-bit field set to 1 prints as
    // 0x00000001.
    print_layout(w, r, kWide);
}

void print_arvexa4_dest_format_struct(FILE* f, int hide_zero, const arvexa4_dest_format_struct* r, const char* path)
{
    Fields w(f, hide_zero, path);
    // The type line appears even under hide_zero, so type 0 shows as VPORT (0x0). The owner's id
    // needs a nonzero valid flag, and with hide_zero an id of 0 is dropped even when the flag is
    // set.
    print_listed(w, r, kDestinationLines);
}

void print_arvexa4_flow_counter_list(FILE* f, int hide_zero, const arvexa4_flow_counter_list* r, const char* path)
{
    Fields w(f, hide_zero, path);
    print_layout(w, r, kNarrow);
}

// ---- arvexa6dx steering entries --------------------------------------------------

void print_arvexa6dx_ste_next_desc(FILE* f, int hide_zero,
                                   const arvexa6dx_g_cr_no_aligned_expose_descsteering_entry_next_desc* r)
{
    // Used by the RSS format and by the match formats, whereas the miss descriptor is printed for
    // the match formats alone.
    Fields w(f, hide_zero, nullptr, "next.");
    print_layout(w, r, kAsLaid);
}

void print_arvexa6dx_ste_miss_desc(FILE* f, int hide_zero,
                                   const arvexa6dx_g_cr_no_aligned_expose_descsteering_entry_miss_desc* r)
{
    Fields w(f, hide_zero, nullptr, "miss.");
    print_layout(w, r, kAsLaid);
}

// The hash indirection, the parameters and the RSS record itself share one writer without a
// prefix, so their fields appear under bare names with the next descriptor between them. The
// record's own fields come last, without the counter and format that print_ste_data_arv6dx has
// already written.
void print_arvexa6dx_ste_rx_rss(
    FILE* f, int hide_zero,
    const arvexa6dx_g_cr_no_aligned_expose_descsteering_entry_desc_steering_entry_desc_entry_format_rx_rss* rss)
{
    Fields w(f, hide_zero);
    print_layout(w, &rss->rss_hash_indirection, kNarrow);
    print_arvexa6dx_ste_next_desc(f, hide_zero, &rss->next);
    print_layout(w, &rss->rss_parameters, kNarrow);
    print_layout(w, rss, kFormatTail);
}

namespace {

// Miss and next descriptors, the format's own fields, then mask before tag.
template <typename Format>
void print_match_common(FILE* f, int hide_zero, const Format* r)
{
    // A template because the match formats are separate generated types that merely have members
    // of the same names.
    print_arvexa6dx_ste_miss_desc(f, hide_zero, &r->miss);
    print_arvexa6dx_ste_next_desc(f, hide_zero, &r->next);
}

// The index in the miss descriptor says which tag layout the entry uses, and the same index
// decodes mask and tag, so their lines can be compared one to one. There is no hide_zero
// parameter, so zero tag fields are not filtered here.
template <typename Format>
void print_match_tags(FILE* f, const Format* r, bool is_dw)
{
    fprintf(f, "BIT MASK:\n");
    print_arvexa6dx_ste_tag_and_mask_bit(f, &r->bit_mask, r->miss.match_definer_context_index, is_dw);
    fprintf(f, "TAG DATA:\n");
    print_arvexa6dx_ste_tag_and_mask_bit(f, &r->tag_data, r->miss.match_definer_context_index, is_dw);
}

// A match-and-mask format, with or without its backward-compatible layout.
template <typename Format>
void print_match(FILE* f, int hide_zero, const Format* r, bool is_dw)
{
    print_match_common(f, hide_zero, r);
    Fields w(f, hide_zero);
    // Must keep the tail rule: the caller has printed the entry's head before choosing the format,
    // and another rule would repeat its two fields.
    print_layout(w, r, kFormatTail);
    print_match_tags(f, r, is_dw);
}

}  // namespace

// Receives formats 0 (bytes) and 1 (dws). The flag has to agree with the union member, as it
// selects both the view of the entry and, further down, the table of tag layouts for the definer
// index.
void print_arvexa6dx_ste_match_mask_bwc(FILE* f, int hide_zero, const arvexa6dx_hw_ste* ste, bool is_dw)
{
    if (is_dw) {
        print_match(f, hide_zero, &ste->se.entry_format_match_mask_bwc_dws, true);
    } else {
        print_match(f, hide_zero, &ste->se.entry_format_match_mask_bwc_bytes, false);
    }
}

// Receives formats 2 (bytes) and 3 (dws), split in the same way as the backward-compatible pair.
void print_arvexa6dx_ste_match_mask(FILE* f, int hide_zero, const arvexa6dx_hw_ste* ste, bool is_dw)
{
    if (is_dw) {
        print_match(f, hide_zero, &ste->se.entry_format_match_mask_dws, true);
    } else {
        print_match(f, hide_zero, &ste->se.entry_format_match_mask_bytes, false);
    }
}

// The same index means different layouts in the two forms: index 1 is ibl2 for bytes and ibl3 for
// dws, so is_dw must choose the table before the index is looked at. An index outside 1 to 20
// prints nothing, which leaves the caller's BIT MASK and TAG DATA headings without lines.
void print_arvexa6dx_ste_tag_and_mask_bit(FILE* f, const arvexa6dx_hw_ste_tag* t, u_int8_t index, bool is_dw)
{
    if (!is_dw) {
        switch (index) {
            case 1: arvexa6dx_ste_port_ib_l2_tag_print(&t->ibl2, f, 0); break;
            case 2: arvexa6dx_ste_eth_l2_tnl_tag_print(&t->ethl2_tnl, f, 0); break;
            case 3:
            case 4: arvexa6dx_ste_eth_l2_des_tag_print(&t->ethl2_des, f, 0); break;
            case 5:
            case 6: arvexa6dx_ste_eth_l2_src_tag_print(&t->ethl2_src, f, 0); break;
            case 7:
            case 8: arvexa6dx_ste_eth_l3_ipv4_5_tuple_tag_print(&t->eth_ipv4_5touple, f, 0); break;
            case 9: arvexa6dx_ste_eth_l4_tag_print(&t->ethl4, f, 0); break;
            case 10: arvexa6dx_ste_mpls_tag_print(&t->mpls, f, 0); break;
            case 11:
            case 12: arvexa6dx_ste_eth_l2_src_des_tag_print(&t->ethl2_src_dst, f, 0); break;
            // Indexes 13 and 15 share a layout while 14 has its own, so the labels are out of
            // numeric order on purpose.
            case 13:
            case 15: arvexa6dx_ste_eth_l3_ipv4_misc_tag_print(&t->eth_ipv4_misc, f, 0); break;
            case 14: arvexa6dx_ste_flex_parser_tnl_header_tag_print(&t->flex_parser_tnl, f, 0); break;
            // These five indexes share the bulk member instead of having a layout each.
            case 16:
            case 17:
            case 18:
            case 19:
            case 20: arvexa6dx_hw_ste_tag_bulk_print(&t->bulk, f, 0); break;
            default: break;
        }
        // Ends the byte form here; running on would decode the same tag again by the dws table.
        return;
    }
    switch (index) {
        case 1: arvexa6dx_ste_ib_l3_tag_print(&t->ibl3, f, 0); break;
        case 2: arvexa6dx_ste_ib_l3_extended_tag_print(&t->ibl3_ext, f, 0); break;
        case 3: arvexa6dx_ste_ib_l4_tag_print(&t->ibl4, f, 0); break;
        case 4: arvexa6dx_ste_loopback_tag_print(&t->source_gvmi_qp, f, 0); break;
        case 5:
        case 6: arvexa6dx_ste_eth_l2_config_headers_tag_print(&t->ethl2_config_headers, f, 0); break;
        case 7:
        case 8: arvexa6dx_ste_eth_l3_ipv6_des_tag_print(&t->eth_ipv6_des, f, 0); break;
        case 9:
        case 10: arvexa6dx_ste_eth_l3_ipv6_src_tag_print(&t->eth_ipv6_src, f, 0); break;
        case 11:
        case 12: arvexa6dx_ste_mpls_tag_print(&t->mpls, f, 0); break;
        case 13: arvexa6dx_ste_gre_tag_print(&t->gre, f, 0); break;
        case 14: arvexa6dx_ste_general_purpose_tag_print(&t->general_purpose, f, 0); break;
        case 15: arvexa6dx_ste_steering_registers_0_print(&t->registers_0, f, 0); break;
        case 16: arvexa6dx_ste_steering_registers_1_print(&t->registers_1, f, 0); break;
        case 17: arvexa6dx_ste_flex_parser_0_print(&t->flex_parser_0, f, 0); break;
        case 18: arvexa6dx_ste_flex_parser_1_print(&t->flex_parser_1, f, 0); break;
        case 19:
        case 20: arvexa6dx_ste_eth_l4_misc_tag_print(&t->eth_l4_misc, f, 0); break;
        default: break;
    }
}

// Prints the head and then branches on the format, 0 to 7. Formats 4, 5 and 7 give the head and a
// single notice line in f. A larger value is dumped as raw words with the notice on standard
// error, and its head is not printed.
void print_ste_data_arv6dx(FILE* f, int hide_zero, const arvexa6dx_hw_ste* ste)
{
    const auto* head = &ste->se.entry_format_match_mask_bytes;  // every format starts with these two
    if (head->entry_format > 7) {
        pelk_diag(stderr, "Entry Type > 7 was found. Data will be dumped:\n");
        print_raw_words(f, ste, arvexa6dx_hw_ste_size());
        return;
    }
    Fields w(f, hide_zero);
    // Written once here for all formats, which is why the format printers leave both fields out.
    // They are plain lines, so with hide_zero a format of 0 does not show.
    print_listed(w, head, kEntryHead);
    switch (head->entry_format) {
        case 0: print_arvexa6dx_ste_match_mask_bwc(f, hide_zero, ste, false); break;
        case 1: print_arvexa6dx_ste_match_mask_bwc(f, hide_zero, ste, true); break;
        case 2: print_arvexa6dx_ste_match_mask(f, hide_zero, ste, false); break;
        case 3: print_arvexa6dx_ste_match_mask(f, hide_zero, ste, true); break;
        case 4: fprintf(f, "\nMATCH STE - NOT SUPPORTED\n"); break;
        case 5: fprintf(f, "\nJAMBO_MATCH STE - NOT SUPPORTED\n"); break;
        case 6: print_arvexa6dx_ste_rx_rss(f, hide_zero, &ste->se.entry_format_rx_rss); break;
        // Reached by format 7 alone, since larger values returned above and 0 to 6 have their own
        // cases.
        default: fprintf(f, "\nMATCH_RANGES STE - NOT SUPPORTED\n"); break;
    }
}
