// Device commands of the ICMD command library beyond flow steering and the PHY
// microcontroller: host memory, ICM lines and contexts, receive slices, queue entries,
// boot stage, heartbeats, link LEDs and others. Results are gcif statuses; on a mailbox
// failure the record keeps the caller's values.
#ifndef CMDIF_GCIF_DEVICE_COMMANDS_H
#define CMDIF_GCIF_DEVICE_COMMANDS_H

#include <sys/types.h>

#include "cmdif/gcif_status.h"
#include "pelk/pelk_ul/pelk.h"
#include "tools_layouts/arvexa4_layouts.h"
#include "tools_layouts/arvexa5_layouts.h"
#include "tools_layouts/arvexa6_layouts.h"
#include "tools_layouts/halvik_layouts.h"
#include "tools_layouts/lumora_layouts.h"
#include "tools_layouts/tolmera_layouts.h"

typedef u_int8_t gcif_bool;

typedef enum {
    ACCESS_HOST_MEM_WRITE = 0,
    ACCESS_HOST_MEM_READ = 1,
} access_host_mem_rw_t;

typedef enum {
    ACCESS_HOST_MEM_MTT = 0,
    ACCESS_HOST_MEM_VA = 1,
    ACCESS_HOST_MEM_OFFSET = 2,
    ACCESS_HOST_MEM_CMAS = 3,
} access_host_mem_addr_t;

// Context types of the ICM context commands (sent as 16 bits).
typedef enum {
    GCIF_CTYPE_MTT = 0,
    GCIF_CTYPE_SQ_QP_LIST_REQ = 1,
    GCIF_CTYPE_SQ_QP_LIST_RES = 2,
    GCIF_CTYPE_BSF = 3,
    GCIF_CTYPE_RDB = 4,
    GCIF_CTYPE_EXT_RDB = 5,
    GCIF_CTYPE_ICM_CRC = 6,
    GCIF_CTYPE_QP_COMMON = 7,
    GCIF_CTYPE_REQUESTOR_QPC = 8,
    GCIF_CTYPE_RESPONDER_QPC = 9,
    GCIF_CTYPE_MKEY = 10,
    GCIF_CTYPE_SRQ = 11,
    GCIF_CTYPE_CQ = 12,
    GCIF_CTYPE_TRANS_STATUS_BSF = 13,
    GCIF_CTYPE_TRANS_STATUS_KLM = 14,
    GCIF_CTYPE_PSV = 15,
    GCIF_CTYPE_EXT_PSV = 16,
    GCIF_CTYPE_SXDC = 17,
    GCIF_CTYPE_PIPA = 18,
    GCIF_CTYPE_TIMER = 19,
    GCIF_CTYPE_COUNTERS_QP = 20,
    GCIF_CTYPE_EQ = 21,
    GCIF_CTYPE_MSIX = 22,
    GCIF_CTYPE_SXD_GVMI_RATE_LIMITER = 23,
    GCIF_CTYPE_PORT0_PKEY = 24,
    GCIF_CTYPE_PORT0_GUID = 25,
    GCIF_CTYPE_PORT0_INFO = 26,
    GCIF_CTYPE_PORT0_COUNTERS_GVMI = 27,
    GCIF_CTYPE_PORT1_PKEY = 28,
    GCIF_CTYPE_PORT1_GUID = 29,
    GCIF_CTYPE_PORT1_INFO = 30,
    GCIF_CTYPE_PORT1_COUNTERS_GVMI = 31,
    GCIF_CTYPE_STEERING = 32,
    GCIF_CTYPE_LDB_CACHE = 33,
    GCIF_CTYPE_REQ_SL_CACHE = 34,
    GCIF_CTYPE_IRISC = 35,
    GCIF_CTYPE_SCRATCHPAD = 36,
    GCIF_CTYPE_SQ_POINTERS = 37,
    GCIF_CTYPE_SQ_TOKENS = 38,
    GCIF_CTYPE_TOC = 39,
    GCIF_CTYPE_FW_GVMI_CTX = 40,
    GCIF_CTYPE_FW_QPC = 41,
    GCIF_CTYPE_FW_MALLOC = 42,
    GCIF_CTYPE_FW_PD = 43,
    GCIF_CTYPE_FW_UAR = 44,
    GCIF_CTYPE_FW_EQ = 45,
    GCIF_CTYPE_FW_CQ = 46,
    GCIF_CTYPE_FW_MKEY = 47,
    GCIF_CTYPE_FW_SRQ = 48,
    GCIF_CTYPE_FW_GLOBAL = 49,
    GCIF_CTYPE_FW_SQ = 50,
    GCIF_CTYPE_GLOBAL_FW_GVMI_CTX = 51,
    GCIF_CTYPE_CMAS_QP_RWQ = 201,
    GCIF_CTYPE_CMAS_QP_SWQ = 202,
    GCIF_CTYPE_CMAS_SRQ_WQE = 203,
    GCIF_CTYPE_CMAS_CQE_BUFF = 204,
    GCIF_CTYPE_CMAS_QP_RDB = 205,
    GCIF_CTYPE_CMAS_QP_SDB = 206,
    GCIF_CTYPE_CMAS_SRQ_DB = 207,
    GCIF_CTYPE_CMAS_CQE_RDB = 208,
    GCIF_CTYPE_CMAS_CQE_ARM = 209,
    GCIF_CTYPE_CMAS_EQE_BUFF = 210,
    GCIF_CTYPE_CMAS_TAG_BUFF = 211,
} gcif_context_type_t;

int gcif_phy_uc_get_array_prop_px(mfile* mf, arvexa5_icmd_phy_uc_get_array_prop_px* rec);
int gcif_phy_uc_get_array_prop_px_arvexa6(mfile* mf, arvexa6_icmd_phy_uc_get_array_prop_px* rec);
int gcif_gearbox_mdio_test(mfile* mf, lumora_icmd_mdio_test* rec);
int gcif_set_toolpf_tracer(mfile* mf, u_int64_t p_addr);
int gcif_qp_get_pi_ci(mfile* mf, arvexa4_icmd_get_pi_ci* rec);
int gcif_thermal_prot_en(mfile* mf, halvik_icmd_thermal_prot_en* rec);
int gcif_set_port_sniffer(mfile* mf, tolmera_icmd_set_port_sniffer* rec);
// The reply is decoded three times; the table-of-contents decode of `ctx` stands.
int gcif_access_icm_ctx(mfile* mf, arvexa4_icmd_access_icm_ctx* rec);
void arvexa4_icmd_access_icm_ctx_unpack_2(arvexa4_icmd_access_icm_ctx* rec, const u_int8_t* img);
int gcif_read_icm_res_prop(mfile* mf, tolmera_icmd_get_icm_res_prop* rec);
int gcif_read_icm_dummy_address(mfile* mf, tolmera_icmd_read_icm_dummy_addr* rec);
int gcif_read_wq_buffer(mfile* mf, tolmera_icmd_read_sx_wq_buffer* rec);
int gcif_read_rx_slice_desc(mfile* mf, tolmera_icmd_read_g_rse_slice_desc* rec);
int gcif_read_rx_slice_packet_from_offset(mfile* mf, tolmera_icmd_read_rx_slice_packet* rec);
// The whole packet, 512 bytes a command: `data` holds its size rounded up to 512.
int gcif_read_rx_slice_packet(mfile* mf, u_int32_t slice_id, u_int32_t* packet_size, u_int8_t* data);
int gcif_access_icm_line(mfile* mf, tolmera_icmd_access_icm_line* rec);
// `address` and `length` in bytes, both multiples of 64 (else status 10).
int gcif_read_icm(mfile* mf, u_int64_t address, u_int64_t length, u_int8_t* data);
int gcif_get_link_leds(mfile* mf, int32_t port_num, tolmera_icmd_get_link_leds* link_leds);
// Neither writes the mailbox before running its opcode.
int gcif_get_boot_stage(mfile* mf, tolmera_icmd_get_boot_stage* rec);
int gcif_get_irisc_heartbeats(mfile* mf, tolmera_icmd_get_irisc_heart_beat* rec);
int gcif_read_q_entry(mfile* mf, tolmera_icmd_read_q_entry* rec);

// Host memory: at most 64 dwords a command (else status 4, nothing sent). On success the
// words read (written, for a write) land in `data` as they lie on the wire.
int gcif_access_host_mem(mfile* mf, arvexa5_icmd_access_host_mem* host_access, u_int8_t* data,
                         access_host_mem_rw_t read_write, access_host_mem_addr_t addr_type);
int gcif_access_host_mem_full(mfile* mf, arvexa5_icmd_access_host_mem* host_access, u_int8_t* data,
                              access_host_mem_rw_t read_write, access_host_mem_addr_t addr_type);
int gcif_write_host_mem(mfile* mf, u_int16_t gvmi, u_int64_t addr, u_int32_t key_or_ptr, u_int32_t length,
                        u_int8_t addr_type, u_int16_t prcss_id, u_int32_t* data);
int gcif_read_host_mem_adv(mfile* mf, u_int16_t gvmi, u_int64_t addr, u_int32_t key_or_ptr, u_int32_t length,
                           u_int8_t addr_type, u_int16_t prcss_id, u_int8_t* data);
int gcif_read_host_mem(mfile* mf, u_int16_t gvmi, u_int64_t pa, u_int64_t length, u_int16_t prcss_id, u_int8_t* data);

// ICM contexts: `context_size` bytes (at most 96, else status 4) of the 96-byte image.
int gcif_read_context(mfile* mf, gcif_context_type_t type, u_int16_t gvmi, u_int64_t context_index,
                      u_int32_t context_size, u_int8_t* context);
int gcif_write_context(mfile* mf, gcif_context_type_t type, u_int16_t gvmi, u_int64_t context_index,
                       u_int32_t context_size, u_int8_t* context);

#endif
