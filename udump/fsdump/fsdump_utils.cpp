#include "udump/fsdump/fsdump_utils.h"

#include <string.h>

#include <string>

const char* const entry_type_to_string[7] = {"nop",        "sx_transmit", "rx_steering_multiple", "rx_steering_inline",
                                             "rx_rss",     "rx_iterator", "rx_nat"};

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

    void field(const char* name, u_int32_t value)
    {
        if (!(_hide && value == 0)) {
            fprintf(_f, "%-80s:0x%x\n", label(name).c_str(), value);
        }
    }
    void wide(const char* name, u_int32_t value)
    {
        if (!(_hide && value == 0)) {
            fprintf(_f, "%-80s:0x%08x\n", label(name).c_str(), value);
        }
    }
    // Enumerated line: never left out.
    void named(const char* name, const char* value_name, u_int32_t value)
    {
        fprintf(_f, "%-80s:%s (0x%x)\n", label(name).c_str(), value_name, value);
    }

private:
    std::string label(const char* name) const { return cut(_prefix + name); }

    FILE* _f;
    int _hide;
    std::string _prefix;
};

#define FIELD(w, rec, name) (w).field(#name, (rec)->name)
#define WIDE(w, rec, name) (w).wide(#name, (rec)->name)

// The sixteen words of an entry that cannot be decoded, four to a line.
void print_raw_words(FILE* f, const void* entry, unsigned bytes)
{
    for (unsigned i = 0; i < bytes / 4; ++i) {
        u_int32_t word;
        memcpy(&word, static_cast<const u_int8_t*>(entry) + 4 * i, sizeof word);
        fprintf(f, "0x%x%s", word, i % 4 == 3 ? "\n" : " ");
    }
}

template <typename Decoder> void print_miss_fields(Fields& w, const Decoder* r)
{
    FIELD(w, r, counter_index);
    FIELD(w, r, miss_address_39_32);
    FIELD(w, r, miss_address_63_48);
    FIELD(w, r, miss_rank);
    FIELD(w, r, mask_mode);
    FIELD(w, r, match_polarity);
    FIELD(w, r, miss_address_31_6);
}

}  // namespace

void print_ste_data(FILE* f, int hide_zero, const arvexa4_hw_ste* ste)
{
    if (ste->entry_type == 0) {
        // Standard output carries the host's responses: notices go to standard error.
        fprintf(stderr, "Entry Type = 0 was found. Data will be dumped:\n");
        print_raw_words(f, ste, arvexa4_hw_ste_size());
        return;
    }
    Fields w(f, hide_zero);
    FIELD(w, ste, byte_mask);
    FIELD(w, ste, entry_sub_type);
    FIELD(w, ste, entry_type);
    FIELD(w, ste, next_table_base_size_39_32);
    FIELD(w, ste, next_lu_type);
    FIELD(w, ste, next_table_base_63_48);
    FIELD(w, ste, next_table_rank);
    FIELD(w, ste, linear_hash_enable);
    FIELD(w, ste, next_table_base_size_31_5);
    const int sub = ste->entry_sub_type;
    switch (ste->entry_type) {
        case 1: print_arvexa4_ste_sx_transmit_decoder(f, hide_zero, &ste->data.sx_transmit, sub); break;
        case 2: print_arvexa4_ste_multiple_decoder(f, hide_zero, &ste->data.rx_steering_multiple, sub); break;
        case 3: print_arvexa4_ste_inline_decoder(f, hide_zero, &ste->data.rx_steering_inline, sub); break;
        case 4: print_arvexa4_ste_rss_decoder(f, hide_zero, &ste->data.rx_rss, sub); break;
        case 5: print_arvexa4_ste_iterator_decoder(f, hide_zero, &ste->data.rx_iterator, sub); break;
        default: break;
    }
}

void print_arvexa4_ste_sx_transmit_decoder(FILE* f, int hide_zero, const arvexa4_ste_sx_transmit_decoder* r,
                                           int sub_type)
{
    Fields w(f, hide_zero, nullptr, "sx_transmit.");
    FIELD(w, r, encapsulation_gvmi);
    FIELD(w, r, encapsulation_offset);
    FIELD(w, r, encapsulation_additional_size);
    FIELD(w, r, encapsulation_en);
    FIELD(w, r, sx_sniffer_enable);
    FIELD(w, r, sx_functional_loopback_enable);
    FIELD(w, r, sx_wire_enable);
    FIELD(w, r, sx_sniffer);
    FIELD(w, r, sx_functional_loopback);
    FIELD(w, r, sx_wire);
    WIDE(w, r, encapsulation_pointer);
    FIELD(w, r, counter_index);
    FIELD(w, r, miss_address_39_6_39_32);
    FIELD(w, r, miss_address_63_48);
    FIELD(w, r, mask_mode);
    FIELD(w, r, match_polarity);
    FIELD(w, r, miss_address_39_6_31_6);
    print_tag_and_mask_bit(f, hide_zero, ste_lu_type_t(sub_type), &r->tag_data, &r->bit_mask, "sx_transmit");
}

void print_arvexa4_ste_multiple_decoder(FILE* f, int hide_zero, const arvexa4_ste_multiple_decoder* r, int sub_type)
{
    Fields w(f, hide_zero, nullptr, "rx_steering_multiple.");
    FIELD(w, r, gvmi);
    FIELD(w, r, member_count);
    WIDE(w, r, qp_list_pointer);
    print_miss_fields(w, r);
    print_tag_and_mask_bit(f, hide_zero, ste_lu_type_t(sub_type), &r->tag_data, &r->bit_mask,
                           "rx_steering_multiple");
}

void print_arvexa4_ste_inline_decoder(FILE* f, int hide_zero, const arvexa4_ste_inline_decoder* r, int sub_type)
{
    Fields w(f, hide_zero, nullptr, "rx_steering_inline.");
    FIELD(w, r, gvmi);
    FIELD(w, r, inline_qpn);
    FIELD(w, r, inline_force_responder);
    print_miss_fields(w, r);
    print_tag_and_mask_bit(f, hide_zero, ste_lu_type_t(sub_type), &r->tag_data, &r->bit_mask, "rx_steering_inline");
}

void print_arvexa4_ste_iterator_decoder(FILE* f, int hide_zero, const arvexa4_ste_iterator_decoder* r, int sub_type)
{
    Fields w(f, hide_zero, nullptr, "rx_iterator.");
    FIELD(w, r, num_of_iterations);
    WIDE(w, r, iterations_table_pointer);
    FIELD(w, r, counter_index);
    FIELD(w, r, iterations_table_rank);
    FIELD(w, r, miss_address_39_32);
    FIELD(w, r, miss_address_63_48);
    FIELD(w, r, miss_rank);
    FIELD(w, r, mask_mode);
    FIELD(w, r, match_polarity);
    FIELD(w, r, miss_address_31_6);
    print_tag_and_mask_bit(f, hide_zero, ste_lu_type_t(sub_type), &r->tag_data, &r->bit_mask, "rx_iterator");
}

void print_arvexa4_ste_rss_decoder(FILE* f, int hide_zero, const arvexa4_ste_rss_decoder* r, int)
{
    Fields w(f, hide_zero, nullptr, "rx_rss.");
    FIELD(w, r, gvmi);
    FIELD(w, r, ip_src_type);
    FIELD(w, r, ip_dest_type);
    FIELD(w, r, l4_src_type);
    FIELD(w, r, l4_dest_type);
    WIDE(w, r, indirection_table_pointer);
    FIELD(w, r, indirection_table_base_qpn);
    FIELD(w, r, log2_indirection_table_size);
    FIELD(w, r, qpn_size);
    FIELD(w, r, symmetric_tcp_udp_address);
    FIELD(w, r, symmetric_ip_address);
    WIDE(w, r, key_319_288);
    WIDE(w, r, key_287_256);
    WIDE(w, r, key_255_224);
    WIDE(w, r, key_223_192);
    WIDE(w, r, key_191_160);
    WIDE(w, r, key_159_128);
    WIDE(w, r, key_127_96);
    WIDE(w, r, key_95_64);
    WIDE(w, r, key_63_32);
    WIDE(w, r, key_31_0);
}

namespace {

// One tag half by lookup type; false when the type has no printer.
bool print_arvexa4_tag(FILE* f, int hide_zero, ste_lu_type_t sub_type, const arvexa4_hw_ste_tag* t, const char* path)
{
    switch (sub_type) {
        case STE_LU_TYPE_IBL2: print_arvexa4_ste_port_ib_l2_tag(f, hide_zero, &t->ibl2, path); return true;
        case STE_LU_TYPE_IBL3: print_arvexa4_ste_ib_l3_tag(f, hide_zero, &t->ibl3, path); return true;
        case STE_LU_TYPE_IBL4_QP: print_arvexa4_ste_ib_l4_tag(f, hide_zero, &t->ibl4, path); return true;
        case STE_LU_TYPE_SRC_GVMI_AND_QP:
            print_arvexa4_ste_loopback_tag(f, hide_zero, &t->source_gvmi_qp, path);
            return true;
        case STE_LU_TYPE_ETHL2_DES_O:
        case STE_LU_TYPE_ETHL2_DES_I: print_arvexa4_ste_eth_l2_des_tag(f, hide_zero, &t->ethl2_des, path); return true;
        case STE_LU_TYPE_ETHL2_SRC_O:
        case STE_LU_TYPE_ETHL2_SRC_I: print_arvexa4_ste_eth_l2_src_tag(f, hide_zero, &t->ethl2_src, path); return true;
        case STE_LU_TYPE_ETHL2_TNL: print_arvexa4_ste_eth_l2_tnl_tag(f, hide_zero, &t->ethl2_tnl, path); return true;
        case STE_LU_TYPE_ETHL3_IPV6_DES_O:
        case STE_LU_TYPE_ETHL3_IPV6_DES_I:
            print_arvexa4_ste_eth_l3_ipv6_des_tag(f, hide_zero, &t->eth_ipv6_des, path);
            return true;
        case STE_LU_TYPE_ETHL3_IPV6_SRC_O:
        case STE_LU_TYPE_ETHL3_IPV6_SRC_I:
            print_arvexa4_ste_eth_l3_ipv6_src_tag(f, hide_zero, &t->eth_ipv6_src, path);
            return true;
        case STE_LU_TYPE_ETHL3_IPV4_5_TUPLE_O:
        case STE_LU_TYPE_ETHL3_IPV4_5_TUPLE_I:
            print_arvexa4_ste_eth_l3_ipv4_5_tuple_tag(f, hide_zero, &t->eth_ipv4_5touple, path);
            return true;
        case STE_LU_TYPE_ETHL4_O:
        case STE_LU_TYPE_ETHL4_I: print_arvexa4_ste_eth_l4_tag(f, hide_zero, &t->ethl4, path); return true;
        case STE_LU_TYPE_GRE: print_arvexa4_ste_gre_tag(f, hide_zero, &t->gre, path); return true;
        default: return false;
    }
}

}  // namespace

void print_tag_and_mask_bit(FILE* f, int hide_zero, ste_lu_type_t sub_type, const arvexa4_hw_ste_tag* tag_data,
                            const arvexa4_hw_ste_tag* bit_mask, const char* path)
{
    if (strlen(path) + 8 > kLabelBytes) {
        fprintf(stderr, "Error in printing tag_data/bit_mask");
        return;
    }
    if (print_arvexa4_tag(f, hide_zero, sub_type, tag_data, (std::string(path) + ".tag_data").c_str())) {
        print_arvexa4_tag(f, hide_zero, sub_type, bit_mask, (std::string(path) + ".bit_mask").c_str());
    }
}

void print_arvexa4_ste_eth_l3_ipv4_5_tuple_tag(FILE* f, int hide_zero, const arvexa4_ste_eth_l3_ipv4_5_tuple_tag* r,
                                              const char* path)
{
    Fields w(f, hide_zero, path, "eth_ipv4_5touple.");
    WIDE(w, r, dip);
    WIDE(w, r, sip);
    FIELD(w, r, dport);
    FIELD(w, r, sport);
    FIELD(w, r, protocol);
    FIELD(w, r, dscp);
    FIELD(w, r, tcp_fin);
    FIELD(w, r, tcp_syn);
    FIELD(w, r, tcp_rst);
    FIELD(w, r, tcp_psh);
    FIELD(w, r, tcp_ack);
    FIELD(w, r, tcp_urg);
    FIELD(w, r, tcp_ece);
    FIELD(w, r, tcp_cwr);
    FIELD(w, r, tcp_ns);
    FIELD(w, r, ecn);
    FIELD(w, r, fragmented);
}

namespace {

// The fields the two arvexa4 layer-2 tags share behind their MAC words.
template <typename Tag> void print_l2_common(Fields& w, const Tag* r, bool with_first_prio)
{
    FIELD(w, r, first_vlan_id);
    FIELD(w, r, first_vlan_qualifier);
    FIELD(w, r, first_vlan_cfi);
    if (with_first_prio) {
        FIELD(w, r, first_vlan_prio);
    }
    FIELD(w, r, port);
    FIELD(w, r, functional_loopback);
    FIELD(w, r, force_loopback);
    FIELD(w, r, sx_sniffer);
    FIELD(w, r, ethertype_filter);
    FIELD(w, r, qp_type);
    FIELD(w, r, second_vlan_id);
    FIELD(w, r, second_vlan_qualifier);
    FIELD(w, r, second_vlan_cfi);
    FIELD(w, r, second_vlan_prio);
    FIELD(w, r, l4_type);
    FIELD(w, r, l3_type);
    FIELD(w, r, encapsulation_type);
    FIELD(w, r, tcp_syn);
    FIELD(w, r, ip_fragment);
}

}  // namespace

void print_arvexa4_ste_eth_l2_src_tag(FILE* f, int hide_zero, const arvexa4_ste_eth_l2_src_tag* r, const char* path)
{
    Fields w(f, hide_zero, path, "ethl2_src.");
    WIDE(w, r, smac_47_16);
    FIELD(w, r, l3_ethertype);
    FIELD(w, r, smac_15_0);
    print_l2_common(w, r, false);
}

void print_arvexa4_ste_eth_l2_des_tag(FILE* f, int hide_zero, const arvexa4_ste_eth_l2_des_tag* r, const char* path)
{
    Fields w(f, hide_zero, path, "ethl2_des.");
    WIDE(w, r, dmac_47_16);
    FIELD(w, r, l3_ethertype);
    FIELD(w, r, dmac_15_0);
    print_l2_common(w, r, true);
}

void print_arvexa4_ste_eth_l2_tnl_tag(FILE* f, int hide_zero, const arvexa4_ste_eth_l2_tnl_tag* r, const char* path)
{
    Fields w(f, hide_zero, path, "ethl2_tnl.");
    WIDE(w, r, dmac_47_16);
    FIELD(w, r, l3_ethertype);
    FIELD(w, r, dmac_15_0);
    WIDE(w, r, l2_tunneling_network_id);
    FIELD(w, r, vlan_id);
    FIELD(w, r, first_vlan_qualifier);
    FIELD(w, r, gre_key_flag);
    FIELD(w, r, cfi);
    FIELD(w, r, prio);
    FIELD(w, r, l4_type);
    FIELD(w, r, l3_type);
    FIELD(w, r, encapsulation_type);
    FIELD(w, r, tcp_syn);
    FIELD(w, r, ip_fragment);
}

void print_arvexa4_ste_eth_l3_ipv6_src_tag(FILE* f, int hide_zero, const arvexa4_ste_eth_l3_ipv6_src_tag* r,
                                          const char* path)
{
    Fields w(f, hide_zero, path, "eth_ipv6_src.");
    WIDE(w, r, sip_127_96);
    WIDE(w, r, sip_95_64);
    WIDE(w, r, sip_63_32);
    WIDE(w, r, sip_31_0);
}

void print_arvexa4_ste_eth_l3_ipv6_des_tag(FILE* f, int hide_zero, const arvexa4_ste_eth_l3_ipv6_des_tag* r,
                                          const char* path)
{
    Fields w(f, hide_zero, path, "eth_ipv6_des.");
    WIDE(w, r, dip_127_96);
    WIDE(w, r, dip_95_64);
    WIDE(w, r, dip_63_32);
    WIDE(w, r, dip_31_0);
}

void print_arvexa4_ste_eth_l4_tag(FILE* f, int hide_zero, const arvexa4_ste_eth_l4_tag* r, const char* path)
{
    Fields w(f, hide_zero, path, "ethl4.");
    FIELD(w, r, dport);
    FIELD(w, r, protocol);
    FIELD(w, r, fragmented);
    FIELD(w, r, sport);
    FIELD(w, r, tcp_fin);
    FIELD(w, r, tcp_syn);
    FIELD(w, r, tcp_rst);
    FIELD(w, r, tcp_psh);
    FIELD(w, r, tcp_ack);
    FIELD(w, r, tcp_urg);
    FIELD(w, r, tcp_ece);
    FIELD(w, r, tcp_cwr);
    FIELD(w, r, tcp_ns);
    FIELD(w, r, ecn);
    FIELD(w, r, dscp);
    FIELD(w, r, flow_label);
}

void print_arvexa4_ste_port_ib_l2_tag(FILE* f, int hide_zero, const arvexa4_ste_port_ib_l2_tag* r, const char* path)
{
    Fields w(f, hide_zero, path, "ibl2.");
    FIELD(w, r, dlid);
    FIELD(w, r, qp_type);
    FIELD(w, r, sl);
    FIELD(w, r, grh);
    FIELD(w, r, bth);
    FIELD(w, r, func_lb);
    FIELD(w, r, force_lb);
    FIELD(w, r, sx_sniffer);
    FIELD(w, r, port_num);
    FIELD(w, r, flow_label);
    FIELD(w, r, rwh_ethertype);
}

void print_arvexa4_ste_ib_l3_tag(FILE* f, int hide_zero, const arvexa4_ste_ib_l3_tag* r, const char* path)
{
    Fields w(f, hide_zero, path, "ibl3.");
    WIDE(w, r, dgid_127_96);
    WIDE(w, r, dgid_95_64);
    WIDE(w, r, dgid_63_32);
    WIDE(w, r, dgid_31_0);
}

void print_arvexa4_ste_ib_l4_tag(FILE* f, int hide_zero, const arvexa4_ste_ib_l4_tag* r, const char* path)
{
    Fields w(f, hide_zero, path, "ibl4.");
    FIELD(w, r, dest_qp);
    FIELD(w, r, pkey);
}

void print_arvexa4_ste_gre_tag(FILE* f, int hide_zero, const arvexa4_ste_gre_tag* r, const char* path)
{
    Fields w(f, hide_zero, path, "gre.");
    WIDE(w, r, gre_first_dw);
    WIDE(w, r, gre_key);
}

void print_arvexa4_ste_loopback_tag(FILE* f, int hide_zero, const arvexa4_ste_loopback_tag* r, const char* path)
{
    Fields w(f, hide_zero, path, "source_gvmi_qp.");
    FIELD(w, r, source_gvmi);
    FIELD(w, r, source_qp);
    FIELD(w, r, source_is_requestor);
}

// ---- Flow tables, groups and entries --------------------------------------------

void print_ft_info(FILE* f, int hide_zero, const arvexa4_icmd_get_ft_info* info)
{
    const arvexa4_icmd_get_ft_info_out* r = &info->out;
    Fields w(f, hide_zero);
    FIELD(w, r, log_size);
    FIELD(w, r, level);
    FIELD(w, r, table_type);
    FIELD(w, r, valid);
    FIELD(w, r, table_miss_mode);
    FIELD(w, r, table_miss_id);
    FIELD(w, r, reformat_en);
    FIELD(w, r, decap_en);
    FIELD(w, r, lag_master_next_table_id);
    FIELD(w, r, vport_num);
}

void print_fg(FILE* f, int hide_zero, const arvexa4_icmd_get_fg* fg)
{
    const arvexa4_icmd_get_fg_out* r = &fg->out;
    Fields w(f, hide_zero);
    WIDE(w, r, start_flow_index);
    WIDE(w, r, end_flow_index);
    FIELD(w, r, match_criteria_enable);
    print_arvexa4_flow_table_entry_match_set_lyr_2_4(f, hide_zero, &r->outer_headers, "outer_headers");
    print_arvexa4_flow_table_entry_match_set_misc(f, hide_zero, &r->misc_parameters);
    print_arvexa4_flow_table_entry_match_set_misc2(f, hide_zero, &r->misc_2_parameters);
    print_arvexa4_flow_table_entry_match_set_lyr_2_4(f, hide_zero, &r->inner_headers, "inner_headers");
}

void print_fte(FILE* f, int hide_zero, const arvexa4_icmd_get_fte* fte)
{
    const arvexa4_icmd_get_fte_out* r = &fte->out;
    Fields w(f, hide_zero);
    FIELD(w, r, action);
    FIELD(w, r, valid);
    WIDE(w, r, group_id);
    FIELD(w, r, flow_tag);
    FIELD(w, r, destination_list_size);
    FIELD(w, r, flow_counter_list_size);
    FIELD(w, r, packet_reformat_id);
    FIELD(w, r, modify_header_id);
    print_arvexa4_push_vlan_tag(f, hide_zero, &r->push_vlan_tag, "push_vlan_tag");
    print_arvexa4_push_vlan_tag(f, hide_zero, &r->push_vlan_2_tag, "push_vlan_2_tag");
    print_arvexa4_flow_table_entry_match_set_lyr_2_4(f, hide_zero, &r->outer_headers, "outer_headers");
    print_arvexa4_flow_table_entry_match_set_misc(f, hide_zero, &r->misc_parameters);
    print_arvexa4_flow_table_entry_match_set_lyr_2_4(f, hide_zero, &r->inner_headers, "inner_headers");
    // Destinations, then counters, share the list; sizes from the device stop at its slots.
    const u_int64_t slots = sizeof r->destination / sizeof r->destination[0];
    const u_int64_t dests = r->destination_list_size < slots ? r->destination_list_size : slots;
    const u_int64_t total = u_int64_t(r->destination_list_size) + r->flow_counter_list_size;
    const u_int64_t end = total < slots ? total : slots;
    for (u_int64_t i = 0; i < dests; ++i) {
        const std::string path = "destination[" + std::to_string(i) + "]";
        print_arvexa4_dest_format_struct(f, hide_zero, &r->destination[i].basic.dest, path.c_str());
    }
    for (u_int64_t i = dests; i < end; ++i) {
        const std::string path = "flow_counter[" + std::to_string(i) + "]";
        print_arvexa4_flow_counter_list(f, hide_zero, &r->destination[i].basic.cntr, path.c_str());
    }
}

void print_arvexa4_flow_table_entry_match_set_lyr_2_4(FILE* f, int hide_zero,
                                                      const arvexa4_flow_table_entry_match_set_lyr_2_4* r,
                                                      const char* path)
{
    Fields w(f, hide_zero, path);
    WIDE(w, r, smac_47_16);
    FIELD(w, r, ethertype);
    FIELD(w, r, smac_15_0);
    WIDE(w, r, dmac_47_16);
    FIELD(w, r, first_vid);
    FIELD(w, r, first_cfi);
    FIELD(w, r, first_prio);
    FIELD(w, r, dmac_15_0);
    FIELD(w, r, tcp_flags);
    FIELD(w, r, ip_version);
    FIELD(w, r, frag);
    FIELD(w, r, svlan_tag);
    FIELD(w, r, cvlan_tag);
    FIELD(w, r, ip_ecn);
    FIELD(w, r, ip_dscp);
    FIELD(w, r, ip_protocol);
    FIELD(w, r, tcp_dport);
    FIELD(w, r, tcp_sport);
    FIELD(w, r, udp_dport);
    FIELD(w, r, udp_sport);
    WIDE(w, r, src_ip_127_96);
    WIDE(w, r, src_ip_95_64);
    WIDE(w, r, src_ip_63_32);
    WIDE(w, r, src_ip_31_0);
    WIDE(w, r, dst_ip_127_96);
    WIDE(w, r, dst_ip_95_64);
    WIDE(w, r, dst_ip_63_32);
    WIDE(w, r, dst_ip_31_0);
}

void print_arvexa4_flow_table_entry_match_set_misc(FILE* f, int hide_zero,
                                                   const arvexa4_flow_table_entry_match_set_misc* r)
{
    Fields w(f, hide_zero, nullptr, "misc_parameters.");
    FIELD(w, r, source_sqn);
    FIELD(w, r, source_port);
    FIELD(w, r, src_esw_owner_vhca_id);
    FIELD(w, r, inner_second_vid);
    FIELD(w, r, inner_second_cfi);
    FIELD(w, r, inner_second_prio);
    FIELD(w, r, outer_second_vid);
    FIELD(w, r, outer_second_cfi);
    FIELD(w, r, outer_second_prio);
    FIELD(w, r, gre_protocol);
    FIELD(w, r, inner_second_svlan_tag);
    FIELD(w, r, outer_second_svlan_tag);
    FIELD(w, r, inner_second_cvlan_tag);
    FIELD(w, r, outer_second_cvlan_tag);
    FIELD(w, r, gre_key_l);
    FIELD(w, r, gre_key_h);
    FIELD(w, r, vxlan_vni);
    FIELD(w, r, geneve_oam);
    FIELD(w, r, geneve_vni);
    FIELD(w, r, outer_ipv6_flow_label);
    FIELD(w, r, inner_ipv6_flow_label);
    FIELD(w, r, geneve_protocol_type);
    FIELD(w, r, bth_dst_qp);
}

void print_arvexa4_flow_table_entry_match_set_misc2(FILE* f, int hide_zero,
                                                    const arvexa4_flow_table_entry_match_set_misc2* r)
{
    Fields w(f, hide_zero, nullptr, "misc_2_parameters.");
    FIELD(w, r, outer_first_mpls_ttl);
    FIELD(w, r, outer_first_mpls_s_bos);
    FIELD(w, r, outer_first_mpls_exp);
    FIELD(w, r, outer_first_mpls_label);
    FIELD(w, r, inner_first_mpls_ttl);
    FIELD(w, r, inner_first_mpls_s_bos);
    FIELD(w, r, inner_first_mpls_exp);
    FIELD(w, r, inner_first_mpls_label);
    FIELD(w, r, outer_last_mpls_over_gre_ttl);
    FIELD(w, r, outer_last_mpls_over_gre_s_bos);
    FIELD(w, r, outer_last_mpls_over_gre_exp);
    FIELD(w, r, outer_last_mpls_over_gre_label);
    FIELD(w, r, outer_last_mpls_over_udp_ttl);
    FIELD(w, r, outer_last_mpls_over_udp_s_bos);
    FIELD(w, r, outer_last_mpls_over_udp_exp);
    FIELD(w, r, outer_last_mpls_over_udp_label);
    FIELD(w, r, metadata_reg_c_7);
    FIELD(w, r, metadata_reg_c_6);
    FIELD(w, r, metadata_reg_c_5);
    FIELD(w, r, metadata_reg_c_4);
    FIELD(w, r, metadata_reg_c_3);
    FIELD(w, r, metadata_reg_c_2);
    FIELD(w, r, metadata_reg_c_1);
    FIELD(w, r, metadata_reg_c_0);
    FIELD(w, r, metadata_reg_a);
    FIELD(w, r, metadata_reg_b);
}

void print_arvexa4_push_vlan_tag(FILE* f, int hide_zero, const arvexa4_vlan_tag* r, const char* path)
{
    Fields w(f, hide_zero, path);
    WIDE(w, r, vid);
    WIDE(w, r, dei);
    WIDE(w, r, pcp);
    WIDE(w, r, tpid);
}

void print_arvexa4_dest_format_struct(FILE* f, int hide_zero, const arvexa4_dest_format_struct* r, const char* path)
{
    static const char* const kTypes[] = {"VPORT", "FLOW_TABLE_", "TIR"};
    Fields w(f, hide_zero, path);
    FIELD(w, r, destination_id);
    w.named("destination_type", r->destination_type < 3 ? kTypes[r->destination_type] : "unknown",
            r->destination_type);
    FIELD(w, r, dst_esw_owner_vhca_id_valid);
    if (r->dst_esw_owner_vhca_id_valid) {
        FIELD(w, r, dst_esw_owner_vhca_id);
    }
}

void print_arvexa4_flow_counter_list(FILE* f, int hide_zero, const arvexa4_flow_counter_list* r, const char* path)
{
    Fields w(f, hide_zero, path);
    FIELD(w, r, flow_counter_id);
}

// ---- arvexa6dx steering entries --------------------------------------------------

void print_arvexa6dx_ste_next_desc(FILE* f, int hide_zero,
                                   const arvexa6dx_g_cr_no_aligned_expose_descsteering_entry_next_desc* r)
{
    Fields w(f, hide_zero, nullptr, "next.");
    FIELD(w, r, next_table_base_39_32);
    FIELD(w, r, hash_definer_context_index);
    FIELD(w, r, next_table_base_63_48);
    FIELD(w, r, hash_after_actions);
    FIELD(w, r, hash_type);
    FIELD(w, r, next_table_base_31_5_size);
}

void print_arvexa6dx_ste_miss_desc(FILE* f, int hide_zero,
                                   const arvexa6dx_g_cr_no_aligned_expose_descsteering_entry_miss_desc* r)
{
    Fields w(f, hide_zero, nullptr, "miss.");
    FIELD(w, r, miss_address_39_32);
    FIELD(w, r, match_definer_context_index);
    FIELD(w, r, miss_address_63_48);
    FIELD(w, r, reparse);
    FIELD(w, r, match_polarity);
    FIELD(w, r, miss_address_31_6);
}

void print_arvexa6dx_ste_rx_rss(
    FILE* f, int hide_zero,
    const arvexa6dx_g_cr_no_aligned_expose_descsteering_entry_desc_steering_entry_desc_entry_format_rx_rss* rss)
{
    Fields w(f, hide_zero);
    const auto* h = &rss->rss_hash_indirection;
    FIELD(w, h, gvmi_gvmi_list_index);
    FIELD(w, h, reserved);
    FIELD(w, h, utc);
    FIELD(w, h, timestamp_from_port);
    FIELD(w, h, classified_as_tunneled);
    FIELD(w, h, indirection_table_pointer);
    FIELD(w, h, rss_type);
    FIELD(w, h, rss_on_gvmi_enable);
    print_arvexa6dx_ste_next_desc(f, hide_zero, &rss->next);
    const auto* p = &rss->rss_parameters;
    FIELD(w, p, rss_ip_src_type);
    FIELD(w, p, rss_ip_dest_type);
    FIELD(w, p, rss_l4_src_type);
    FIELD(w, p, rss_l4_dest_type);
    FIELD(w, p, rss_indirection_table_base_qpn);
    FIELD(w, p, log2_rss_indirection_table_size);
    FIELD(w, p, rss_qpn_size);
    FIELD(w, p, symmetric_tcp_udp_address);
    FIELD(w, p, symmetric_ip_address);
    FIELD(w, rss, rss_key_319_288);
    FIELD(w, rss, rss_key_287_256);
    FIELD(w, rss, rss_key_255_224);
    FIELD(w, rss, rss_key_223_192);
    FIELD(w, rss, rss_key_191_160);
    FIELD(w, rss, rss_key_159_128);
    FIELD(w, rss, rss_key_127_96);
    FIELD(w, rss, rss_key_95_64);
    FIELD(w, rss, rss_key_63_32);
    FIELD(w, rss, rss_key_31_0);
}

namespace {

// Miss and next descriptors, the format's own fields, then mask before tag.
template <typename Format> void print_match_common(FILE* f, int hide_zero, const Format* r)
{
    print_arvexa6dx_ste_miss_desc(f, hide_zero, &r->miss);
    print_arvexa6dx_ste_next_desc(f, hide_zero, &r->next);
}

template <typename Format> void print_match_tags(FILE* f, const Format* r, bool is_dw)
{
    fprintf(f, "BIT MASK:\n");
    print_arvexa6dx_ste_tag_and_mask_bit(f, &r->bit_mask, r->miss.match_definer_context_index, is_dw);
    fprintf(f, "TAG DATA:\n");
    print_arvexa6dx_ste_tag_and_mask_bit(f, &r->tag_data, r->miss.match_definer_context_index, is_dw);
}

template <typename Format> void print_bwc(FILE* f, int hide_zero, const Format* r, bool is_dw)
{
    print_match_common(f, hide_zero, r);
    Fields w(f, hide_zero);
    FIELD(w, r, gvmi_13_0);
    FIELD(w, r, byte_mask_mode);
    FIELD(w, r, byte_mask_from_upper);
    FIELD(w, r, byte_mask);
    FIELD(w, r, action_list_64_63_32);
    FIELD(w, r, action_list_64_31_0);
    print_match_tags(f, r, is_dw);
}

template <typename Format> void print_match(FILE* f, int hide_zero, const Format* r, bool is_dw)
{
    print_match_common(f, hide_zero, r);
    Fields w(f, hide_zero);
    FIELD(w, r, action_list_96_95_64);
    FIELD(w, r, action_list_96_63_32);
    FIELD(w, r, action_list_96_31_0);
    print_match_tags(f, r, is_dw);
}

}  // namespace

void print_arvexa6dx_ste_match_mask_bwc(FILE* f, int hide_zero, const arvexa6dx_hw_ste* ste, bool is_dw)
{
    if (is_dw) {
        print_bwc(f, hide_zero, &ste->se.entry_format_match_mask_bwc_dws, true);
    } else {
        print_bwc(f, hide_zero, &ste->se.entry_format_match_mask_bwc_bytes, false);
    }
}

void print_arvexa6dx_ste_match_mask(FILE* f, int hide_zero, const arvexa6dx_hw_ste* ste, bool is_dw)
{
    if (is_dw) {
        print_match(f, hide_zero, &ste->se.entry_format_match_mask_dws, true);
    } else {
        print_match(f, hide_zero, &ste->se.entry_format_match_mask_bytes, false);
    }
}

void print_arvexa6dx_ste_tag_and_mask_bit(FILE* f, const arvexa6dx_hw_ste_tag* t, u_int8_t index, bool is_dw)
{
    if (!is_dw) {
        switch (index) {
            case 1: arvexa6dx_ste_port_ib_l2_tag_print(&t->ibl2, f, 0); break;
            case 2: arvexa6dx_ste_eth_l2_tnl_tag_print(&t->ethl2_tnl, f, 0); break;
            case 3: case 4: arvexa6dx_ste_eth_l2_des_tag_print(&t->ethl2_des, f, 0); break;
            case 5: case 6: arvexa6dx_ste_eth_l2_src_tag_print(&t->ethl2_src, f, 0); break;
            case 7: case 8: arvexa6dx_ste_eth_l3_ipv4_5_tuple_tag_print(&t->eth_ipv4_5touple, f, 0); break;
            case 9: arvexa6dx_ste_eth_l4_tag_print(&t->ethl4, f, 0); break;
            case 10: arvexa6dx_ste_mpls_tag_print(&t->mpls, f, 0); break;
            case 11: case 12: arvexa6dx_ste_eth_l2_src_des_tag_print(&t->ethl2_src_dst, f, 0); break;
            case 13: case 15: arvexa6dx_ste_eth_l3_ipv4_misc_tag_print(&t->eth_ipv4_misc, f, 0); break;
            case 14: arvexa6dx_ste_flex_parser_tnl_header_tag_print(&t->flex_parser_tnl, f, 0); break;
            case 16: case 17: case 18: case 19: case 20: arvexa6dx_hw_ste_tag_bulk_print(&t->bulk, f, 0); break;
            default: break;
        }
        return;
    }
    switch (index) {
        case 1: arvexa6dx_ste_ib_l3_tag_print(&t->ibl3, f, 0); break;
        case 2: arvexa6dx_ste_ib_l3_extended_tag_print(&t->ibl3_ext, f, 0); break;
        case 3: arvexa6dx_ste_ib_l4_tag_print(&t->ibl4, f, 0); break;
        case 4: arvexa6dx_ste_loopback_tag_print(&t->source_gvmi_qp, f, 0); break;
        case 5: case 6: arvexa6dx_ste_eth_l2_config_headers_tag_print(&t->ethl2_config_headers, f, 0); break;
        case 7: case 8: arvexa6dx_ste_eth_l3_ipv6_des_tag_print(&t->eth_ipv6_des, f, 0); break;
        case 9: case 10: arvexa6dx_ste_eth_l3_ipv6_src_tag_print(&t->eth_ipv6_src, f, 0); break;
        case 11: case 12: arvexa6dx_ste_mpls_tag_print(&t->mpls, f, 0); break;
        case 13: arvexa6dx_ste_gre_tag_print(&t->gre, f, 0); break;
        case 14: arvexa6dx_ste_general_purpose_tag_print(&t->general_purpose, f, 0); break;
        case 15: arvexa6dx_ste_steering_registers_0_print(&t->registers_0, f, 0); break;
        case 16: arvexa6dx_ste_steering_registers_1_print(&t->registers_1, f, 0); break;
        case 17: arvexa6dx_ste_flex_parser_0_print(&t->flex_parser_0, f, 0); break;
        case 18: arvexa6dx_ste_flex_parser_1_print(&t->flex_parser_1, f, 0); break;
        case 19: case 20: arvexa6dx_ste_eth_l4_misc_tag_print(&t->eth_l4_misc, f, 0); break;
        default: break;
    }
}

void print_ste_data_arv6dx(FILE* f, int hide_zero, const arvexa6dx_hw_ste* ste)
{
    const auto* head = &ste->se.entry_format_match_mask_bytes;  // every format starts with these two
    if (head->entry_format > 7) {
        fprintf(stderr, "Entry Type > 7 was found. Data will be dumped:\n");
        print_raw_words(f, ste, arvexa6dx_hw_ste_size());
        return;
    }
    Fields w(f, hide_zero);
    FIELD(w, head, entry_format);
    FIELD(w, head, counter_id);
    switch (head->entry_format) {
        case 0: print_arvexa6dx_ste_match_mask_bwc(f, hide_zero, ste, false); break;
        case 1: print_arvexa6dx_ste_match_mask_bwc(f, hide_zero, ste, true); break;
        case 2: print_arvexa6dx_ste_match_mask(f, hide_zero, ste, false); break;
        case 3: print_arvexa6dx_ste_match_mask(f, hide_zero, ste, true); break;
        case 4: fprintf(f, "\nMATCH STE - NOT SUPPORTED\n"); break;
        case 5: fprintf(f, "\nJAMBO_MATCH STE - NOT SUPPORTED\n"); break;
        case 6: print_arvexa6dx_ste_rx_rss(f, hide_zero, &ste->se.entry_format_rx_rss); break;
        default: fprintf(f, "\nMATCH_RANGES STE - NOT SUPPORTED\n"); break;
    }
}
