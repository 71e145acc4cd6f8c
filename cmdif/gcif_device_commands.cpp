/*
 * Turns typed calls into ICMD device commands: a call fills a record, packs it into a byte image,
 * sends it under an opcode and hands the reply back to the caller. Simple commands are stamped out
 * by macros or go through gcif_run_command, while host memory and context access send an image of
 * their own because they return the reply's raw bytes. The larger reads, gcif_read_icm and
 * gcif_read_rx_slice_packet, repeat a one-chunk command and stop at the first error. The functions
 * here keep no state between calls.
 */
#include "cmdif/gcif_device_commands.h"

#include <stdlib.h>
#include <string.h>

#include "cmdif/gcif_ops.h"
#include "pelk/pelk_ul/icmd.h"

namespace {

enum {
    kGearboxMdioTest = 0x1004,
    kPhyUcGetArrayPropPx = 0x601f,
    kAccessIcmLine = 0x8000,
    kAccessIcmCtx = 0x8001,
    kAccessHostMem = 0x8002,
    kReadQEntry = 0x8003,
    kGetIriscHeartbeats = 0x8004,
    kGetBootStage = 0x8005,
    kGetLinkLeds = 0x8006,
    kReadRxSlicePacket = 0x8008,
    kReadRxSliceDesc = 0x8009,
    kReadWqBuffer = 0x8010,
    kReadIcmDummyAddress = 0x8012,
    kReadIcmResProp = 0x8015,
    kAccessHostMemFull = 0x801e,
    kQpGetPiCi = 0x8202,
    kThermalProtEn = 0xa099,
    kSetPortSniffer = 0xc002,
    kSetToolpfTracer = 0xf01c,
};

constexpr unsigned kHostMemMaxDwords = 64;  // the record's data area
constexpr unsigned kIcmLineBytes = 64;
constexpr unsigned kRxSliceChunk = 512;
// Both the size of the image sent for a context command and the largest context a caller may pass.
constexpr unsigned kContextImageBytes = 96;

int host_mem_command(mfile* mf, int opcode, arvexa5_icmd_access_host_mem* rec, u_int8_t* data,
                     access_host_mem_rw_t read_write, access_host_mem_addr_t addr_type)
{
    // Checked before the record is touched or anything is sent; the limit also bounds the copy out
    // of the reply to 4 * 64 = 256 bytes.
    if (rec->num_dwords > kHostMemMaxDwords) {
        return GCIF_STATUS_BAD_PARAM;
    }
    // These two fields are set in the caller's own record, so whatever it held there is replaced,
    // even if the command then fails.
    rec->rw_ = static_cast<u_int8_t>(read_write);
    rec->addr_type = static_cast<u_int8_t>(addr_type);
    const unsigned size = arvexa5_icmd_access_host_mem_size();
    u_int8_t* img = static_cast<u_int8_t*>(calloc(1, size));
    if (!img) {
        return GCIF_NO_MEM;
    }
    arvexa5_icmd_access_host_mem_pack(rec, img);
    // The reply lands in the same image; it is not unpacked into rec, which keeps the request's
    // values.
    const int rc = icmd_send_command(mf, opcode, img, int(size), 0);
    if (rc == 0) {
        memcpy(data, img, 4u * rec->num_dwords);  // the data words as they lie on the wire
    }
    free(img);
    return rc ? convert_rc(rc) : GCIF_STATUS_SUCCESS;
}

// Kept internal because gcif_get_link_leds has to fill in the port number before the record is
// sent.
GCIF_RECORD_OP(link_leds_command, kGetLinkLeds, tolmera_icmd_get_link_leds)

int readwrite_context(mfile* mf, u_int8_t rw, gcif_context_type_t type, u_int16_t gvmi, u_int64_t context_index,
                      u_int32_t context_size, u_int8_t* context)
{
    // Guards the copies to and from the fixed stack image below.
    if (context_size > kContextImageBytes) {
        return GCIF_STATUS_BAD_PARAM;
    }
    u_int8_t img[kContextImageBytes] = {};
    tolmera_icmd_access_icm_ctx* rec =
        static_cast<tolmera_icmd_access_icm_ctx*>(calloc(1, sizeof(tolmera_icmd_access_icm_ctx)));
    if (!rec) {
        return GCIF_NO_MEM;
    }
    rec->rw_ = rw;
    rec->gvmi = gvmi;
    rec->ctx_num = context_index;
    rec->ctx_type = static_cast<u_int16_t>(type);
    tolmera_icmd_access_icm_ctx_pack(rec, img);
    // The record is done with once it is packed, and freeing it here leaves the returns below
    // nothing to release.
    free(rec);
    // An rw of 0 is a write and 1 a read; only a write takes bytes from the caller's buffer.
    if (rw == 0) {
        memcpy(img, context, context_size);
    }
    const int rc = icmd_send_command(mf, kAccessIcmCtx, img, int(sizeof img), 0);
    if (rc) {
        return convert_rc(rc);
    }
    // Runs for both directions: after a successful write, too, the caller's buffer holds the first
    // context_size bytes of the reply. On failure the buffer is left as it was.
    memcpy(context, img, context_size);
    return GCIF_STATUS_SUCCESS;
}

}  // namespace

// One function per command, with a single record serving as request and reply. The first two share
// an opcode and differ in the record type, so the caller must choose the one that fits its device.
GCIF_RECORD_OP(gcif_phy_uc_get_array_prop_px, kPhyUcGetArrayPropPx, arvexa5_icmd_phy_uc_get_array_prop_px)
GCIF_RECORD_OP(gcif_phy_uc_get_array_prop_px_arvexa6, kPhyUcGetArrayPropPx, arvexa6_icmd_phy_uc_get_array_prop_px)
GCIF_RECORD_OP(gcif_gearbox_mdio_test, kGearboxMdioTest, lumora_icmd_mdio_test)
GCIF_RECORD_OP(gcif_qp_get_pi_ci, kQpGetPiCi, arvexa4_icmd_get_pi_ci)
GCIF_RECORD_OP(gcif_thermal_prot_en, kThermalProtEn, halvik_icmd_thermal_prot_en)
GCIF_RECORD_OP(gcif_set_port_sniffer, kSetPortSniffer, tolmera_icmd_set_port_sniffer)
GCIF_RECORD_OP(gcif_read_icm_res_prop, kReadIcmResProp, tolmera_icmd_get_icm_res_prop)
GCIF_RECORD_OP(gcif_read_icm_dummy_address, kReadIcmDummyAddress, tolmera_icmd_read_icm_dummy_addr)
GCIF_RECORD_OP(gcif_read_wq_buffer, kReadWqBuffer, tolmera_icmd_read_sx_wq_buffer)
GCIF_RECORD_OP(gcif_read_rx_slice_desc, kReadRxSliceDesc, tolmera_icmd_read_g_rse_slice_desc)
GCIF_RECORD_OP(gcif_read_rx_slice_packet_from_offset, kReadRxSlicePacket, tolmera_icmd_read_rx_slice_packet)
GCIF_RECORD_OP(gcif_access_icm_line, kAccessIcmLine, tolmera_icmd_access_icm_line)
GCIF_RECORD_OP(gcif_read_q_entry, kReadQEntry, tolmera_icmd_read_q_entry)

int gcif_set_toolpf_tracer(mfile* mf, u_int64_t p_addr)
{
    arvexa4_icmd_set_toolpf_tracer rec = {};
    rec.PA = p_addr;
    arvexa4_icmd_set_toolpf_tracer reply = {};  // dropped: the command has no answer to give
    // gcif_run_command calls its unpack without a null check, so even an unwanted reply needs a
    // function and a record to go to.
    return gcif_run_command(mf, kSetToolpfTracer, arvexa4_icmd_set_toolpf_tracer_size(), &rec,
                            GCIF_PACK(arvexa4_icmd_set_toolpf_tracer), &reply,
                            GCIF_UNPACK(arvexa4_icmd_set_toolpf_tracer), nullptr);
}

// Reads the same reply image three times, under three layouts. The order matters: the contexts
// view is laid over the start of the plainly unpacked record, and ctx is filled last so that the
// copy cannot overwrite it.
void arvexa4_icmd_access_icm_ctx_unpack_2(arvexa4_icmd_access_icm_ctx* rec, const u_int8_t* img)
{
    arvexa4_icmd_access_icm_ctx_unpack(rec, img);
    arvexa4_hw_hca_contexts contexts;
    arvexa4_hw_hca_contexts_unpack(&contexts, img);
    // Copies the smaller of the two sizes, so it neither reads past contexts nor writes past the
    // record.
    memcpy(static_cast<void*>(rec), &contexts,
           sizeof contexts < sizeof *rec ? sizeof contexts : sizeof *rec);  // over the record's start
    arvexa4_hw_toc_unpack(&rec->ctx, img);
}

// The record is both request and reply. It is replaced only on success, by the layered unpack
// above, which the lambda adapts to the untyped callback signature.
int gcif_access_icm_ctx(mfile* mf, arvexa4_icmd_access_icm_ctx* rec)
{
    return gcif_run_command(
        mf, kAccessIcmCtx, arvexa4_icmd_access_icm_ctx_size(), rec, GCIF_PACK(arvexa4_icmd_access_icm_ctx), rec,
        [](void* r, const u_int8_t* img) {
            arvexa4_icmd_access_icm_ctx_unpack_2(static_cast<arvexa4_icmd_access_icm_ctx*>(r), img);
        },
        nullptr);
}

// Reads a packet in 512-byte chunks. Whole chunks are copied, so data needs room for the packet
// size rounded up to 512: a 1200-byte packet takes chunks at 0, 512 and 1024 and fills 1536 bytes.
int gcif_read_rx_slice_packet(mfile* mf, u_int32_t slice_id, u_int32_t* packet_size, u_int8_t* data)
{
    u_int32_t offset = 0;
    // The length is known only from a reply, so the first chunk is requested unconditionally; even
    // a packet size of 0 writes one chunk to data.
    do {
        tolmera_icmd_read_rx_slice_packet* rec =
            static_cast<tolmera_icmd_read_rx_slice_packet*>(calloc(1, sizeof(tolmera_icmd_read_rx_slice_packet)));
        if (!rec) {
            return GCIF_NO_MEM;
        }
        rec->slice = static_cast<u_int8_t>(slice_id);
        rec->size = kRxSliceChunk;
        rec->offset_dw = static_cast<u_int16_t>(offset);
        const int rc = gcif_read_rx_slice_packet_from_offset(mf, rec);
        if (rc) {
            // Chunks copied by earlier passes stay in data, and packet_size keeps the value of the
            // last good reply.
            free(rec);
            return rc;
        }
        memcpy(data + offset, rec->data, kRxSliceChunk);
        *packet_size = rec->packet_size;
        free(rec);
        offset += kRxSliceChunk;
    } while (offset < *packet_size);
    return GCIF_STATUS_SUCCESS;
}

// Reads whole 64-byte lines, one command each: address 0x1000 with length 128 reads the lines at
// 0x1000 and 0x1040. A length of 0 succeeds without sending anything.
int gcif_read_icm(mfile* mf, u_int64_t address, u_int64_t length, u_int8_t* data)
{
    if (address % kIcmLineBytes || length % kIcmLineBytes) {
        return GCIF_BAD_PARAM;
    }
    for (u_int64_t i = 0; i < length / kIcmLineBytes; ++i) {
        // Started afresh for each line, because the command puts its reply in the same record.
        tolmera_icmd_access_icm_line line = {};
        line.rw_ = 1;
        line.addr = address + kIcmLineBytes * i;
        const int rc = gcif_access_icm_line(mf, &line);
        if (rc) {
            return rc;  // the lines already read stay in data
        }
        memcpy(data + kIcmLineBytes * i, line.data, kIcmLineBytes);
    }
    return GCIF_STATUS_SUCCESS;
}

int gcif_get_link_leds(mfile* mf, int32_t port_num, tolmera_icmd_get_link_leds* link_leds)
{
    // Only the low 8 bits of the port number are kept; the record's other fields go out as the
    // caller left them.
    link_leds->port_number = static_cast<u_int8_t>(port_num);
    return link_leds_command(mf, link_leds);
}

// Status commands: nothing is packed and the zeroed image is not written.
#define GCIF_STATUS_OP(op, opcode, rec_t)                                                                       \
    int op(mfile* mf, rec_t* rec)                                                                               \
    {                                                                                                           \
        return gcif_run_command(mf, opcode, rec_t##_size(), rec, nullptr, rec, GCIF_UNPACK(rec_t), nullptr, 1); \
    }

// With no pack step, what the caller's record holds beforehand is never sent; it serves only to
// receive the reply.
GCIF_STATUS_OP(gcif_get_boot_stage, kGetBootStage, tolmera_icmd_get_boot_stage)
GCIF_STATUS_OP(gcif_get_irisc_heartbeats, kGetIriscHeartbeats, tolmera_icmd_get_irisc_heart_beat)

int gcif_access_host_mem(mfile* mf, arvexa5_icmd_access_host_mem* host_access, u_int8_t* data,
                         access_host_mem_rw_t read_write, access_host_mem_addr_t addr_type)
{
    return host_mem_command(mf, kAccessHostMem, host_access, data, read_write, addr_type);
}

// Differs from gcif_access_host_mem only in the opcode; the record, the 64-dword limit and the raw
// reply bytes are the same.
int gcif_access_host_mem_full(mfile* mf, arvexa5_icmd_access_host_mem* host_access, u_int8_t* data,
                              access_host_mem_rw_t read_write, access_host_mem_addr_t addr_type)
{
    return host_mem_command(mf, kAccessHostMemFull, host_access, data, read_write, addr_type);
}

// Here length counts dwords, not bytes. On success data is overwritten with the words of the
// reply, so a caller that still needs what it wrote must keep a copy.
int gcif_write_host_mem(mfile* mf, u_int16_t gvmi, u_int64_t addr, u_int32_t key_or_ptr, u_int32_t length,
                        u_int8_t addr_type, u_int16_t prcss_id, u_int32_t* data)
{
    // Has to come before the copy into rec.data; the check in host_mem_command would be too late
    // to protect it.
    if (length > kHostMemMaxDwords) {
        return GCIF_STATUS_BAD_PARAM;
    }
    arvexa5_icmd_access_host_mem rec = {};
    memcpy(rec.data, data, 4u * length);
    rec.gvmi = gvmi;
    rec.num_dwords = static_cast<u_int16_t>(length);
    rec.addr = addr;
    rec.key_or_ptr = key_or_ptr;
    rec.capi_pasid = prcss_id;
    // Sized for the largest length allowed, since host_mem_command copies 4 bytes per dword into
    // it.
    u_int8_t reply[4 * kHostMemMaxDwords];
    const int rc =
        gcif_access_host_mem(mf, &rec, reply, ACCESS_HOST_MEM_WRITE, static_cast<access_host_mem_addr_t>(addr_type));
    if (rc == GCIF_STATUS_SUCCESS) {
        // The reply's data words, as words: the caller's array holds words, not wire bytes.
        for (u_int32_t i = 0; i < length; ++i) {
            // The first byte is the most significant, whatever the host's byte order: 11 22 33 44
            // becomes 0x11223344.
            const u_int8_t* w = reply + 4 * i;
            data[i] = (u_int32_t(w[0]) << 24) | (u_int32_t(w[1]) << 16) | (u_int32_t(w[2]) << 8) | w[3];
        }
    }
    return rc;
}

// Fills data with 4 * length bytes in wire order; unlike gcif_write_host_mem, it does not turn
// them into host words.
int gcif_read_host_mem_adv(mfile* mf, u_int16_t gvmi, u_int64_t addr, u_int32_t key_or_ptr, u_int32_t length,
                           u_int8_t addr_type, u_int16_t prcss_id, u_int8_t* data)
{
    if (length > kHostMemMaxDwords) {
        return GCIF_STATUS_BAD_PARAM;
    }
    arvexa5_icmd_access_host_mem rec = {};
    rec.gvmi = gvmi;
    rec.addr = addr;
    rec.num_dwords = static_cast<u_int16_t>(length);
    rec.capi_pasid = prcss_id;
    rec.key_or_ptr = key_or_ptr;
    return gcif_access_host_mem(mf, &rec, data, ACCESS_HOST_MEM_READ, static_cast<access_host_mem_addr_t>(addr_type));
}

int gcif_read_host_mem(mfile* mf, u_int16_t gvmi, u_int64_t pa, u_int64_t length, u_int16_t prcss_id, u_int8_t* data)
{
    // Without this check a length of 0x100000001 would narrow to 1 and pass the later one.
    if (length > kHostMemMaxDwords) {
        return GCIF_STATUS_BAD_PARAM;  // checked before the narrowing below
    }
    // The plain form fixes the key at 0 and the address type at MTT; callers that need others use
    // gcif_read_host_mem_adv.
    return gcif_read_host_mem_adv(mf, gvmi, pa, 0, static_cast<u_int32_t>(length), ACCESS_HOST_MEM_MTT, prcss_id, data);
}

// The size is in bytes, at most 96, and context must have room for that many.
int gcif_read_context(mfile* mf, gcif_context_type_t type, u_int16_t gvmi, u_int64_t context_index,
                      u_int32_t context_size, u_int8_t* context)
{
    return readwrite_context(mf, 1, type, gvmi, context_index, context_size, context);
}

// The buffer is not const because a successful write copies reply bytes back into it.
int gcif_write_context(mfile* mf, gcif_context_type_t type, u_int16_t gvmi, u_int64_t context_index,
                       u_int32_t context_size, u_int8_t* context)
{
    return readwrite_context(mf, 0, type, gvmi, context_index, context_size, context);
}
