// In-band transport: CR words, register frames, lease semaphores and the
// vendor general-information and reset calls, carried by InfiniBand management
// datagrams (MADs) through libibmad, which is loaded at open time by name.
//
// Names: "lid-<lid>", "iblid-<lid>" or "ibdr-<route>" ('.' or ',' between the
// hops), each optionally followed by ",<local InfiniBand device>[,<port>]".
#ifndef VANTREL_PELK_IB_H
#define VANTREL_PELK_IB_H

#include <stdint.h>

#include "pelk/pelk_ul/pelk.h"

// Vendor attributes and classes of the datagrams.
enum {
    IBVS_VENDOR_OUI = 0x1405,
    IBVS_SMP_CR_ATTR = 0xff50,
    IBVS_SMP_REG_ACCESS_ATTR = 0xff52,
    IBVS_SMP_SEMAPHORE_ATTR = 0xff53,
    IBVS_CR_GMP_CLASS = 0x09,
    IBVS_CR_GMP_ATTR = 0x50,
    IBVS_VS_GMP_CLASS = 0x0a,
    IBVS_GENERAL_INFO_ATTR = 0x17,
    IBVS_SWRESET_ATTR = 0x12,
    IBVS_REG_ACCESS_GMP_ATTR = 0x51,
    IBVS_SMP_MAX_DWORDS = 14,
    IBVS_GMP_MAX_DWORDS = 56,
    IBVS_GENERAL_INFO_DWORDS = 58,
    IBVS_REG_GMP_BLOCK_BYTES = 220,
    // CR addresses carry 24 bits in the attribute modifier.
    IBVS_CR_ADDRESS_LIMIT = 0x1000000,
};

typedef enum sem_op_t { SMP_SEM_LOCK = 1, SMP_SEM_EXTEND = 2, SMP_SEM_RELEASE = 3 } sem_op_t;
typedef enum sem_lock_method_t { SEM_LOCK_GET = 0, SEM_LOCK_SET = 1 } sem_lock_method_t;

// Lease-lock record of the semaphore attribute.
typedef struct semaphore_lock_cmd {
    u_int8_t semaphore_max_addr;
    u_int8_t lease_time_exponent;
    u_int8_t is_lease;
    u_int16_t semaphore_addr;
    u_int8_t op;
    u_int32_t lock_key;
} semaphore_lock_cmd;

void semaphore_lock_cmd_pack(const semaphore_lock_cmd* cmd, u_int8_t* buff);
void semaphore_lock_cmd_unpack(semaphore_lock_cmd* cmd, const u_int8_t* buff);

// Opens an in-band handle on a name the parser classed as in-band: 0 or -1.
int pelk_inband_open(mfile* mf, const char* name);

int mib_open(const char* name, mfile* mf, int mad_init);
int mib_close(mfile* mf);
int mib_read4(mfile* mf, unsigned int offset, u_int32_t* value);
int mib_write4(mfile* mf, unsigned int offset, u_int32_t value);
int mib_readblock(mfile* mf, unsigned int offset, u_int32_t* data, int byte_len);
int mib_writeblock(mfile* mf, unsigned int offset, u_int32_t* data, int byte_len);
int mib_get_chunk_size(mfile* mf);

// SMP calls on a 64-byte buffer: 0, an MError of the 0x400 group, -1 when the
// datagram failed without a status, ME_BAD_PARAMS for null arguments.
int mib_acces_reg_mad(mfile* mf, u_int8_t* data);
int mib_smp_get(mfile* mf, u_int8_t* data, u_int16_t attr_id, u_int32_t attr_mod);
int mib_smp_set(mfile* mf, u_int8_t* data, u_int16_t attr_id, u_int32_t attr_mod);

int mib_semaphore_lock_vs_mad(mfile* mf, sem_op_t op, u_int32_t sem_addr, u_int32_t lock_key, u_int32_t* res,
                              int* is_leaseable, u_int8_t* lease_time_exp, sem_lock_method_t method);
int mib_semaphore_lock_is_supported(mfile* mf);

// Vendor-class get of 58 words, returned in host order.
int mib_get_gmp(mfile* mf, unsigned attr_id, unsigned mod, u_int32_t* vsd_data, size_t vsd_data_dwords);
int mib_get_general_info_gmp(mfile* mf, u_int32_t* vsd_data, size_t vsd_data_dwords);
int mib_supports_reg_access_gmp(mfile* mf, int reg_method);
int mib_send_gmp_access_reg_mad(mfile* mf, u_int32_t* data, u_int32_t reg_size, u_int32_t reg_id, int reg_method);
int mib_swreset(mfile* mf);

#endif
