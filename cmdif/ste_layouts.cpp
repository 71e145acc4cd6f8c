/*
 * Refines steering entries that a generated unpack has already decoded once. The type or format
 * number found in the record selects a layout for the entry body, and a sub-type or definer index
 * then selects a layout for the two tag halves. Each stage writes over the result of the one
 * before, so the record must arrive with its first decode done and the stages must keep their
 * order. A selector value without a layout is no error: the earlier decode simply remains. Nothing
 * is reported back to the caller.
 */
#include "cmdif/ste_layouts.h"

namespace {

// Entry data starts at bit 96; the tag halves at bits 256 and 384 of the entry.
constexpr unsigned kA4DataByte = 96 / 8;
// Both offsets count from the start of the entry, not from the arvexa4 data at byte 12: the halves
// start at bytes 32 and 48.
constexpr unsigned kTagLowByte = 256 / 8;
constexpr unsigned kTagHighByte = 384 / 8;

// Decodes one arvexa4 tag half by sub-type; sub-types without a layout keep the earlier decode.
void a4_decode_tag(arvexa4_hw_ste_tag* tag, unsigned sub_type, const u_int8_t* img)
{
    // Neighbouring sub-types such as 6 and 7 can share one layout. Values 0, 3, 11, 12, 21 and
    // those above 22 reach the default and leave the tag untouched.
    switch (sub_type) {
        case 1: arvexa4_ste_port_ib_l2_tag_unpack(&tag->ibl2, img); break;
        case 2: arvexa4_ste_ib_l3_tag_unpack(&tag->ibl3, img); break;
        case 4: arvexa4_ste_ib_l4_tag_unpack(&tag->ibl4, img); break;
        case 5: arvexa4_ste_loopback_tag_unpack(&tag->source_gvmi_qp, img); break;
        case 6:
        case 7: arvexa4_ste_eth_l2_des_tag_unpack(&tag->ethl2_des, img); break;
        case 8:
        case 9: arvexa4_ste_eth_l2_src_tag_unpack(&tag->ethl2_src, img); break;
        case 10: arvexa4_ste_eth_l2_tnl_tag_unpack(&tag->ethl2_tnl, img); break;
        case 13:
        case 14: arvexa4_ste_eth_l3_ipv6_des_tag_unpack(&tag->eth_ipv6_des, img); break;
        case 15:
        case 16: arvexa4_ste_eth_l3_ipv6_src_tag_unpack(&tag->eth_ipv6_src, img); break;
        case 17:
        case 18: arvexa4_ste_eth_l3_ipv4_5_tuple_tag_unpack(&tag->eth_ipv4_5touple, img); break;
        case 19:
        case 20: arvexa4_ste_eth_l4_tag_unpack(&tag->ethl4, img); break;
        case 22: arvexa4_ste_gre_tag_unpack(&tag->gre, img); break;
        default: break;
    }
}

// Decodes one arvexa6dx tag half by definer index; bytes formats use the left column.
void a6_decode_tag(arvexa6dx_hw_ste_tag* t, unsigned index, bool dwords, const u_int8_t* img)
{
    // The same index selects different layouts in the two tables: index 1 is ibl2 for the bytes
    // formats but ibl3 for the dwords formats. `dwords` must therefore agree with the entry's
    // format.
    if (!dwords) {
        switch (index) {
            case 1: arvexa6dx_ste_port_ib_l2_tag_unpack(&t->ibl2, img); break;
            case 2: arvexa6dx_ste_eth_l2_tnl_tag_unpack(&t->ethl2_tnl, img); break;
            case 3:
            case 4: arvexa6dx_ste_eth_l2_des_tag_unpack(&t->ethl2_des, img); break;
            case 5:
            case 6: arvexa6dx_ste_eth_l2_src_tag_unpack(&t->ethl2_src, img); break;
            case 7:
            case 8: arvexa6dx_ste_eth_l3_ipv4_5_tuple_tag_unpack(&t->eth_ipv4_5touple, img); break;
            case 9: arvexa6dx_ste_eth_l4_tag_unpack(&t->ethl4, img); break;
            case 10: arvexa6dx_ste_mpls_tag_unpack(&t->mpls, img); break;
            case 11:
            case 12: arvexa6dx_ste_eth_l2_src_des_tag_unpack(&t->ethl2_src_dst, img); break;
            case 13:
            case 15: arvexa6dx_ste_eth_l3_ipv4_misc_tag_unpack(&t->eth_ipv4_misc, img); break;
            case 14: arvexa6dx_ste_flex_parser_tnl_header_tag_unpack(&t->flex_parser_tnl, img); break;
            // Indexes 16 to 20 share one layout here, while the dwords table gives 16, 17 and 18 a
            // layout each and pairs 19 with 20.
            case 16:
            case 17:
            case 18:
            case 19:
            case 20: arvexa6dx_hw_ste_tag_bulk_unpack(&t->bulk, img); break;
            default: break;
        }
        return;
    }
    switch (index) {
        case 1: arvexa6dx_ste_ib_l3_tag_unpack(&t->ibl3, img); break;
        case 2: arvexa6dx_ste_ib_l3_extended_tag_unpack(&t->ibl3_ext, img); break;
        case 3: arvexa6dx_ste_ib_l4_tag_unpack(&t->ibl4, img); break;
        case 4: arvexa6dx_ste_loopback_tag_unpack(&t->source_gvmi_qp, img); break;
        case 5:
        case 6: arvexa6dx_ste_eth_l2_config_headers_tag_unpack(&t->ethl2_config_headers, img); break;
        case 7:
        case 8: arvexa6dx_ste_eth_l3_ipv6_des_tag_unpack(&t->eth_ipv6_des, img); break;
        case 9:
        case 10: arvexa6dx_ste_eth_l3_ipv6_src_tag_unpack(&t->eth_ipv6_src, img); break;
        case 11:
        case 12: arvexa6dx_ste_mpls_tag_unpack(&t->mpls, img); break;
        case 13: arvexa6dx_ste_gre_tag_unpack(&t->gre, img); break;
        case 14: arvexa6dx_ste_general_purpose_tag_unpack(&t->general_purpose, img); break;
        case 15: arvexa6dx_ste_steering_registers_0_unpack(&t->registers_0, img); break;
        case 16: arvexa6dx_ste_steering_registers_1_unpack(&t->registers_1, img); break;
        case 17: arvexa6dx_ste_flex_parser_0_unpack(&t->flex_parser_0, img); break;
        case 18: arvexa6dx_ste_flex_parser_1_unpack(&t->flex_parser_1, img); break;
        case 19:
        case 20: arvexa6dx_ste_eth_l4_misc_tag_unpack(&t->eth_l4_misc, img); break;
        default: break;
    }
}

// Works for any format view that has `miss`, `bit_mask` and `tag_data` members. `f` and `unpack`
// must belong to the same format, and `img` must point at the start of the entry because the tag
// offsets are added to it.
template <typename Format, typename Unpack>
void a6_decode_match(Format* f, Unpack unpack, bool dwords, const u_int8_t* img)
{
    unpack(f, img);
    // Read after `unpack`, which fills it, and copied before the tag decodes so that both halves
    // use the same index.
    const unsigned index = f->miss.match_definer_context_index;
    // The mask comes first in this family, at byte 32, and the tag follows at byte 48; arvexa4
    // entries have them the other way round.
    a6_decode_tag(&f->bit_mask, index, dwords, img + kTagLowByte);
    a6_decode_tag(&f->tag_data, index, dwords, img + kTagHighByte);
}

}  // namespace

// The decodes run in this order on purpose: union bytes that the last layout does not
// cover keep what the earlier decodes wrote, and dumps copy the record byte for byte.
void arvexa4_hw_ste_decode(arvexa4_hw_ste* ste, const u_int8_t* img)
{
    arvexa4_entry_data_union* d = &ste->data;
    const u_int8_t* data = img + kA4DataByte;
    arvexa4_hw_ste_tag* tag_data = nullptr;
    arvexa4_hw_ste_tag* bit_mask = nullptr;
    // Nothing in this function sets entry_type or entry_sub_type, so they must hold the values of
    // the earlier unpack.
    switch (ste->entry_type) {
        case 1:
            arvexa4_ste_sx_transmit_decoder_unpack(&d->sx_transmit, data);
            tag_data = &d->sx_transmit.tag_data, bit_mask = &d->sx_transmit.bit_mask;
            break;
        case 2:
            arvexa4_ste_multiple_decoder_unpack(&d->rx_steering_multiple, data);
            tag_data = &d->rx_steering_multiple.tag_data, bit_mask = &d->rx_steering_multiple.bit_mask;
            break;
        case 3:
            arvexa4_ste_inline_decoder_unpack(&d->rx_steering_inline, data);
            tag_data = &d->rx_steering_inline.tag_data, bit_mask = &d->rx_steering_inline.bit_mask;
            break;
        // This type has no tag halves to decode, so it returns instead of going on to the tag
        // step.
        case 4: arvexa4_ste_rss_decoder_unpack(&d->rx_rss, data); return;
        case 5:
            arvexa4_ste_iterator_decoder_unpack(&d->rx_iterator, data);
            tag_data = &d->rx_iterator.tag_data, bit_mask = &d->rx_iterator.bit_mask;
            break;
        // Returning here also keeps the null tag pointers from reaching a4_decode_tag.
        default: return;
    }
    // Both halves use one sub-type: for type 2 with sub-type 17, bytes from 32 fill the tag's
    // eth_ipv4_5touple in rx_steering_multiple and bytes from 48 fill the same member of its mask.
    a4_decode_tag(tag_data, ste->entry_sub_type, img + kTagLowByte);
    a4_decode_tag(bit_mask, ste->entry_sub_type, img + kTagHighByte);
}

// Format 1 with definer index 9, for example, unpacks entry_format_match_mask_bwc_dws and then
// decodes the mask and the tag as eth_ipv6_src.
void arvexa6dx_hw_ste_decode(arvexa6dx_hw_ste* ste, const u_int8_t* img)
{
    auto* se = &ste->se;
    // The format number is read through the rx_rss view whatever the format turns out to be, and
    // it is copied before any unpack below writes to the record.
    const unsigned format = se->entry_format_rx_rss.entry_format;
    switch (format) {
        case 0:
            a6_decode_match(
                &se->entry_format_match_mask_bwc_bytes,
                arvexa6dx_g_cr_no_aligned_expose_descsteering_entry_desc_steering_entry_desc_entry_format_match_mask_bwc_bytes_unpack,
                false, img);
            break;
        case 1:
            a6_decode_match(
                &se->entry_format_match_mask_bwc_dws,
                arvexa6dx_g_cr_no_aligned_expose_descsteering_entry_desc_steering_entry_desc_entry_format_match_mask_bwc_dws_unpack,
                true, img);
            break;
        case 2:
            a6_decode_match(
                &se->entry_format_match_mask_bytes,
                arvexa6dx_g_cr_no_aligned_expose_descsteering_entry_desc_steering_entry_desc_entry_format_match_mask_bytes_unpack,
                false, img);
            break;
        case 3:
            a6_decode_match(
                &se->entry_format_match_mask_dws,
                arvexa6dx_g_cr_no_aligned_expose_descsteering_entry_desc_steering_entry_desc_entry_format_match_mask_dws_unpack,
                true, img);
            break;
        // Unpacked directly, without a6_decode_match, because no definer index or tag half is
        // decoded for this format.
        case 6:
            arvexa6dx_g_cr_no_aligned_expose_descsteering_entry_desc_steering_entry_desc_entry_format_rx_rss_unpack(
                &se->entry_format_rx_rss, img);
            break;
        // Formats 4, 5 and those above 6 keep what the earlier unpack wrote.
        default: break;
    }
}
