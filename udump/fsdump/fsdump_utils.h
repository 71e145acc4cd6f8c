// Field printers of the flow-steering text listing: one per in-memory record kind,
// each writing "label:value" lines. With hide_zero set a field line whose value is
// 0 is left out; headers, enumerated lines and generated tag prints never are.
#ifndef UDUMP_FSDUMP_FSDUMP_UTILS_H
#define UDUMP_FSDUMP_FSDUMP_UTILS_H

#include <stdio.h>
#include <sys/types.h>

#include "tools_layouts/arvexa4_layouts.h"
#include "tools_layouts/arvexa6dx_layouts.h"

// Lookup type of an arvexa4 entry (its entry_sub_type); chooses the tag printer.
typedef enum {
    // Value 0 is a real lookup type with its own slot in entry_sub_type_to_string, so a zeroed sub
    // type reads as NOP and cannot serve as a "not set" marker.
    STE_LU_TYPE_NOP = 0,
    STE_LU_TYPE_IBL2 = 1,
    // Shares the value 1 with STE_LU_TYPE_IBL2. A switch cannot carry case labels for both, and a
    // stored 1 does not tell which of the two was meant.
    STE_LU_TYPE_PORT_LAYER = 1,
    STE_LU_TYPE_IBL3 = 2,
    STE_LU_TYPE_IBL3_EXT = 3,
    STE_LU_TYPE_IBL4_QP = 4,
    STE_LU_TYPE_SRC_GVMI_AND_QP = 5,
    STE_LU_TYPE_ETHL2_DES_O = 6,
    STE_LU_TYPE_ETHL2_DES_I = 7,
    STE_LU_TYPE_ETHL2_SRC_O = 8,
    STE_LU_TYPE_ETHL2_SRC_I = 9,
    STE_LU_TYPE_ETHL2_TNL = 10,
    STE_LU_TYPE_ETHL2_CNFG_HEADERS_O = 11,
    STE_LU_TYPE_ETHL2_CNFG_HEADERS_I = 12,
    STE_LU_TYPE_ETHL3_IPV6_DES_O = 13,
    STE_LU_TYPE_ETHL3_IPV6_DES_I = 14,
    STE_LU_TYPE_ETHL3_IPV6_SRC_O = 15,
    // Also the value of STE_LU_TYPE_ETHL3_IPV6_SRC_O, so code that tests for 15 matches both
    // names. The next enumerator continues at 16, not 17.
    STE_LU_TYPE_DONT_CARE = 15,
    STE_LU_TYPE_ETHL3_IPV6_SRC_I = 16,
    STE_LU_TYPE_ETHL3_IPV4_5_TUPLE_O = 17,
    STE_LU_TYPE_ETHL3_IPV4_5_TUPLE_I = 18,
    STE_LU_TYPE_ETHL4_O = 19,
    STE_LU_TYPE_ETHL4_I = 20,
    STE_LU_TYPE_MPLS = 21,
    // Highest value in use. A new type numbered 23 also needs entry_sub_type_to_string to grow
    // from 23 to 24 slots, here and at its definition.
    STE_LU_TYPE_GRE = 22,
} ste_lu_type_t;

// Names of the arvexa4 entry types 0 to 6 and of the lookup types 0 to 22.
extern const char* const entry_type_to_string[7];
// Indexed directly by the value, so a sub type taken from an entry must be checked to be at most
// 22 first. The values 1 and 15 have two enumerators each but one slot, hence one printed name. In
// C++ the extern is what gives these const arrays external linkage, so the defining source must
// see this declaration or repeat the keyword.
extern const char* const entry_sub_type_to_string[23];

// Steering entries.
void print_ste_data(FILE* f, int hide_zero, const arvexa4_hw_ste* ste);
// Takes a different entry type from print_ste_data, so the caller has to know which layout the raw
// bytes follow before it chooses between the two.
void print_ste_data_arv6dx(FILE* f, int hide_zero, const arvexa6dx_hw_ste* ste);

// Flow tables, groups and entries.
void print_ft_info(FILE* f, int hide_zero, const arvexa4_icmd_get_ft_info* info);
// With hide_zero at 1 a field holding 0 yields no line, with hide_zero at 0 it does. A reader of
// the listing must therefore take an absent field line as 0 and not as an unknown field.
void print_fg(FILE* f, int hide_zero, const arvexa4_icmd_get_fg* fg);
void print_fte(FILE* f, int hide_zero, const arvexa4_icmd_get_fte* fte);
void print_arvexa4_flow_table_entry_match_set_misc(FILE* f, int hide_zero,
                                                   const arvexa4_flow_table_entry_match_set_misc* rec);
void print_arvexa4_flow_table_entry_match_set_misc2(FILE* f, int hide_zero,
                                                    const arvexa4_flow_table_entry_match_set_misc2* rec);
// Unlike the misc and misc2 printers this one takes a path, the only argument that can name where
// the record sits when several records of this type are listed.
void print_arvexa4_flow_table_entry_match_set_lyr_2_4(FILE* f, int hide_zero,
                                                      const arvexa4_flow_table_entry_match_set_lyr_2_4* rec,
                                                      const char* path);
void print_arvexa4_push_vlan_tag(FILE* f, int hide_zero, const arvexa4_vlan_tag* rec, const char* path);
void print_arvexa4_dest_format_struct(FILE* f, int hide_zero, const arvexa4_dest_format_struct* rec, const char* path);
void print_arvexa4_flow_counter_list(FILE* f, int hide_zero, const arvexa4_flow_counter_list* rec, const char* path);

// arvexa4 tags.
void print_arvexa4_ste_eth_l3_ipv4_5_tuple_tag(FILE* f, int hide_zero, const arvexa4_ste_eth_l3_ipv4_5_tuple_tag* rec,
                                               const char* path);
// The enum has two ETHL2_SRC values, 8 and 9, but one printer of that name is declared. Path is
// the argument left to keep the two apart in the listing.
void print_arvexa4_ste_eth_l2_src_tag(FILE* f, int hide_zero, const arvexa4_ste_eth_l2_src_tag* rec, const char* path);
void print_arvexa4_ste_eth_l2_des_tag(FILE* f, int hide_zero, const arvexa4_ste_eth_l2_des_tag* rec, const char* path);
void print_arvexa4_ste_eth_l2_tnl_tag(FILE* f, int hide_zero, const arvexa4_ste_eth_l2_tnl_tag* rec, const char* path);
void print_arvexa4_ste_eth_l3_ipv6_src_tag(FILE* f, int hide_zero, const arvexa4_ste_eth_l3_ipv6_src_tag* rec,
                                           const char* path);
void print_arvexa4_ste_eth_l3_ipv6_des_tag(FILE* f, int hide_zero, const arvexa4_ste_eth_l3_ipv6_des_tag* rec,
                                           const char* path);
void print_arvexa4_ste_eth_l4_tag(FILE* f, int hide_zero, const arvexa4_ste_eth_l4_tag* rec, const char* path);
void print_arvexa4_ste_port_ib_l2_tag(FILE* f, int hide_zero, const arvexa4_ste_port_ib_l2_tag* rec, const char* path);
void print_arvexa4_ste_ib_l3_tag(FILE* f, int hide_zero, const arvexa4_ste_ib_l3_tag* rec, const char* path);
void print_arvexa4_ste_ib_l4_tag(FILE* f, int hide_zero, const arvexa4_ste_ib_l4_tag* rec, const char* path);
void print_arvexa4_ste_gre_tag(FILE* f, int hide_zero, const arvexa4_ste_gre_tag* rec, const char* path);
// Printer names and enumerators do not pair one to one: no lookup type is named after loopback,
// and no tag printer here is named after MPLS. Do not derive the mapping from the names.
void print_arvexa4_ste_loopback_tag(FILE* f, int hide_zero, const arvexa4_ste_loopback_tag* rec, const char* path);

// arvexa4 entry data by entry type; the rss decoder ignores the sub type.
void print_arvexa4_ste_sx_transmit_decoder(FILE* f, int hide_zero, const arvexa4_ste_sx_transmit_decoder* rec,
                                           int sub_type);
// The decoders take sub_type as a plain int, while print_tag_and_mask_bit wants ste_lu_type_t. C++
// does not convert int to an enum implicitly, so passing the value on needs a cast, and the cast
// does no range check.
void print_arvexa4_ste_multiple_decoder(FILE* f, int hide_zero, const arvexa4_ste_multiple_decoder* rec, int sub_type);
void print_arvexa4_ste_inline_decoder(FILE* f, int hide_zero, const arvexa4_ste_inline_decoder* rec, int sub_type);
void print_arvexa4_ste_iterator_decoder(FILE* f, int hide_zero, const arvexa4_ste_iterator_decoder* rec, int sub_type);
void print_arvexa4_ste_rss_decoder(FILE* f, int hide_zero, const arvexa4_ste_rss_decoder* rec, int sub_type);
// The tag and its mask have the same type, so swapping the two arguments still compiles. Keep the
// order: tag first, mask second.
void print_tag_and_mask_bit(FILE* f, int hide_zero, ste_lu_type_t sub_type, const arvexa4_hw_ste_tag* tag_data,
                            const arvexa4_hw_ste_tag* bit_mask, const char* path);

// arvexa6dx entries. The match printers take the entry and read the member of its
// format: is_dw picks the dword member (formats 1 and 3) over the byte one (0 and 2).
void print_arvexa6dx_ste_next_desc(FILE* f, int hide_zero,
                                   const arvexa6dx_g_cr_no_aligned_expose_descsteering_entry_next_desc* rec);
void print_arvexa6dx_ste_miss_desc(FILE* f, int hide_zero,
                                   const arvexa6dx_g_cr_no_aligned_expose_descsteering_entry_miss_desc* rec);
// Like the next and miss descriptor printers, it gets the sub-record itself, so the caller has
// already settled which member of the entry applies. The match printers get the whole entry and
// rely on is_dw for that.
void print_arvexa6dx_ste_rx_rss(
    FILE* f, int hide_zero,
    const arvexa6dx_g_cr_no_aligned_expose_descsteering_entry_desc_steering_entry_desc_entry_format_rx_rss* rec);
// The value of is_dw has to agree with the format of the entry: true for 1 and 3, false for 0 and
// 2. Nothing in the signature ties the two together, so a wrong flag compiles and reads the other
// member.
void print_arvexa6dx_ste_match_mask_bwc(FILE* f, int hide_zero, const arvexa6dx_hw_ste* ste, bool is_dw);
void print_arvexa6dx_ste_match_mask(FILE* f, int hide_zero, const arvexa6dx_hw_ste* ste, bool is_dw);
// There is no hide_zero here because generated tag prints keep their zero values. The context
// index is 8 bits wide, so a larger number passed in is cut to its low byte.
void print_arvexa6dx_ste_tag_and_mask_bit(FILE* f, const arvexa6dx_hw_ste_tag* tag,
                                          u_int8_t match_definer_context_index, bool is_dw);

#endif
