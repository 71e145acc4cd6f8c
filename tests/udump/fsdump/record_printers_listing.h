// Writes every flow-steering record printer's text for a fixed set of pseudo-random
// records (about half their bytes zero, so "No Zero" leaves lines out), with and
// without hide-zero. Kept apart from the test so the text can be recorded again
// from any build of the printers.
#ifndef TESTS_UDUMP_FSDUMP_RECORD_PRINTERS_LISTING_H
#define TESTS_UDUMP_FSDUMP_RECORD_PRINTERS_LISTING_H

#include <stdio.h>
#include <string.h>

#include "udump/fsdump/fsdump_utils.h"

namespace record_printers {

// Fills records from a linear congruential generator whose state carries over from one record to
// the next. The start value is fixed, so each run gives the same bytes, but a record's content
// depends on the total size of the records filled before it.
class Filler {
public:
    template <typename T>
    void fill(T* rec)
    {
        unsigned char* p = reinterpret_cast<unsigned char*>(rec);
        for (size_t i = 0; i < sizeof *rec; ++i) {
            _seed = _seed * 1103515245u + 12345u;
            const unsigned v = _seed >> 16;
            // The low bit of v decides whether the byte is zero, and the byte above supplies the
            // value otherwise. From the start value 1 the first v is 16838, which is even, so the
            // first byte is 0.
            p[i] = (v & 1) ? static_cast<unsigned char>(v >> 8) : 0;
        }
    }

private:
    unsigned _seed = 1;
};

// Needs out and fill in the calling scope. The variadic part is pasted straight after &r, so an
// extra argument must bring its own comma: ", , 17" expands to fn(out, hz, &r, 17), and leaving it
// out gives fn(out, hz, &r). Each hz value gets a newly filled record, so n = 2 prints four
// different records, not two records in two ways.
#define RECORD_PRINTERS_RUN(n, fn, T, ...)             \
    for (int k = 0; k < (n); ++k) {                    \
        for (int hz = 0; hz < 2; ++hz) {               \
            T r;                                       \
            fill.fill(&r);                             \
            fprintf(out, "== %s %d %d\n", #fn, k, hz); \
            fn(out, hz, &r __VA_ARGS__);               \
        }                                              \
    }

inline void write_listing(FILE* out)
{
    // One filler serves the whole listing. Adding, removing, reordering or resizing a record
    // changes the bytes of the ones after it, and the recorded text then no longer matches. The
    // caller opens and closes out.
    Filler fill;
    RECORD_PRINTERS_RUN(2, print_arvexa4_ste_sx_transmit_decoder, arvexa4_ste_sx_transmit_decoder, , 17)
    RECORD_PRINTERS_RUN(2, print_arvexa4_ste_multiple_decoder, arvexa4_ste_multiple_decoder, , 6)
    RECORD_PRINTERS_RUN(2, print_arvexa4_ste_inline_decoder, arvexa4_ste_inline_decoder, , 9)
    RECORD_PRINTERS_RUN(2, print_arvexa4_ste_iterator_decoder, arvexa4_ste_iterator_decoder, , 19)
    RECORD_PRINTERS_RUN(2, print_arvexa4_ste_rss_decoder, arvexa4_ste_rss_decoder, , 0)
    for (int s = 0; s < 23; ++s) {
        // Runs the printer with each fourth argument from 0 to 22. The heading holds only the
        // function name, k and hz, so these blocks share the same two headings and s has to be
        // worked out from their position.
        RECORD_PRINTERS_RUN(1, print_arvexa4_ste_multiple_decoder, arvexa4_ste_multiple_decoder, , s)
    }
    RECORD_PRINTERS_RUN(2, print_arvexa4_ste_eth_l3_ipv4_5_tuple_tag, arvexa4_ste_eth_l3_ipv4_5_tuple_tag, , "p")
    RECORD_PRINTERS_RUN(2, print_arvexa4_ste_eth_l2_src_tag, arvexa4_ste_eth_l2_src_tag, , "p")
    RECORD_PRINTERS_RUN(2, print_arvexa4_ste_eth_l2_des_tag, arvexa4_ste_eth_l2_des_tag, , "p")
    RECORD_PRINTERS_RUN(2, print_arvexa4_ste_eth_l2_tnl_tag, arvexa4_ste_eth_l2_tnl_tag, , "p")
    RECORD_PRINTERS_RUN(2, print_arvexa4_ste_eth_l3_ipv6_src_tag, arvexa4_ste_eth_l3_ipv6_src_tag, , "p")
    RECORD_PRINTERS_RUN(2, print_arvexa4_ste_eth_l3_ipv6_des_tag, arvexa4_ste_eth_l3_ipv6_des_tag, , "p")
    RECORD_PRINTERS_RUN(2, print_arvexa4_ste_eth_l4_tag, arvexa4_ste_eth_l4_tag, , "p")
    RECORD_PRINTERS_RUN(2, print_arvexa4_ste_port_ib_l2_tag, arvexa4_ste_port_ib_l2_tag, , "p")
    RECORD_PRINTERS_RUN(2, print_arvexa4_ste_ib_l3_tag, arvexa4_ste_ib_l3_tag, , "p")
    RECORD_PRINTERS_RUN(2, print_arvexa4_ste_ib_l4_tag, arvexa4_ste_ib_l4_tag, , "p")
    RECORD_PRINTERS_RUN(2, print_arvexa4_ste_gre_tag, arvexa4_ste_gre_tag, , "p")
    RECORD_PRINTERS_RUN(2, print_arvexa4_ste_loopback_tag, arvexa4_ste_loopback_tag, , "p")
    RECORD_PRINTERS_RUN(2, print_arvexa4_flow_table_entry_match_set_lyr_2_4, arvexa4_flow_table_entry_match_set_lyr_2_4,
                        , "p")
    RECORD_PRINTERS_RUN(2, print_arvexa4_flow_table_entry_match_set_misc, arvexa4_flow_table_entry_match_set_misc)
    RECORD_PRINTERS_RUN(2, print_arvexa4_flow_table_entry_match_set_misc2, arvexa4_flow_table_entry_match_set_misc2)
    RECORD_PRINTERS_RUN(2, print_arvexa4_push_vlan_tag, arvexa4_vlan_tag, , "p")
    RECORD_PRINTERS_RUN(2, print_arvexa4_flow_counter_list, arvexa4_flow_counter_list, , "p")
    RECORD_PRINTERS_RUN(2, print_arvexa6dx_ste_next_desc, arvexa6dx_g_cr_no_aligned_expose_descsteering_entry_next_desc)
    RECORD_PRINTERS_RUN(2, print_arvexa6dx_ste_miss_desc, arvexa6dx_g_cr_no_aligned_expose_descsteering_entry_miss_desc)
    RECORD_PRINTERS_RUN(2, print_fg, arvexa4_icmd_get_fg)
    RECORD_PRINTERS_RUN(2, print_fte, arvexa4_icmd_get_fte)
    RECORD_PRINTERS_RUN(2, print_ft_info, arvexa4_icmd_get_ft_info)
    // Entries: the type picks the decoder, so every type and format is set in turn.
    for (unsigned type = 1; type < 7; ++type) {
        arvexa4_hw_ste ste;
        fill.fill(&ste);
        // Set after the fill, which writes every byte of the record and would overwrite it. Only
        // hide-zero 0 is run here.
        ste.entry_type = u_int8_t(type);
        fprintf(out, "== print_ste_data type %u\n", type);
        print_ste_data(out, 0, &ste);
    }
    for (unsigned format = 0; format < 8; ++format) {
        arvexa6dx_hw_ste ste;
        fill.fill(&ste);
        // Also set after the fill, for formats 0 to 7. The rest of the record differs from one
        // format to the next because the generator keeps running.
        ste.se.entry_format_match_mask_bytes.entry_format = u_int8_t(format);
        fprintf(out, "== print_ste_data_arv6dx format %u\n", format);
        print_ste_data_arv6dx(out, 0, &ste);
    }
}

#undef RECORD_PRINTERS_RUN

}  // namespace record_printers

#endif
