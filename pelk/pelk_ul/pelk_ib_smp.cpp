// Vendor SMPs with a status (register frames, lease semaphores) and the
// vendor-class calls: general information, register blocks, software reset.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pelk/pelk_ul/frame_bits.h"
#include "pelk/pelk_ul/merror.h"
#include "pelk/pelk_ul/pelk_diag.h"
#include "pelk/pelk_ul/pelk_ib.h"
#include "pelk/pelk_ul/pelk_ib_ctx.h"

namespace {

// Reaches an InfiniBand device through the handle's ibvs_mad context, in two ways. Register frames
// and lease semaphores go through smp_status_call, which turns a MAD status into an MError code.
// General information, register blocks and software reset fill an ib_vendor_call_t and learn only
// whether a reply came. The general information is fetched before the other two: its capability
// word decides whether register blocks are sent and whether a managed switch is reset. Replies are
// read from the same buffer that carried the request.
const int kGmpDataBytes = IB_VENDOR_RANGE1_DATA_SIZE;  // 232
const unsigned kDefaultResetTimer = 15;
// Index into the reply taken as 32-bit words, so word 34 is bytes 136-139. Bit 20 of it is tested
// for register access, bit 25 for software reset.
const int kGeneralInfoCapsWord = 34;

// MError of a MAD status: the class-specific code in bits 2-4, else busy or redirect.
int mad_status_error(int status)
{
    // The class code wins over the low bits: status 0x0d gives (0x0d >> 2) & 7 = 3 and returns the
    // method/attribute error although the busy bit is set. Codes 0, 4, 5 and 6 go on to the bit
    // tests.
    switch ((status >> 2) & 0x7) {
        case 1: return ME_MAD_BAD_VER;
        case 2: return ME_MAD_METHOD_NOT_SUPP;
        case 3: return ME_MAD_METHOD_ATTR_COMB_NOT_SUPP;
        case 7: return ME_MAD_BAD_DATA;
        default: break;
    }
    if (status & 0x1)
        return ME_MAD_BUSY;
    if (status & 0x2)
        return ME_MAD_REDIRECT;
    return ME_MAD_GENERAL_ERR;
}

int smp_status_call(mfile* mf, u_int8_t* data, u_int16_t attr, u_int32_t mod, bool set, const char* what)
{
    ibvs_mad* h = static_cast<ibvs_mad*>(mf ? mf->ctx : nullptr);
    if (!h || !data) {
        ibvs_error("%s failed. Null Param.", what);
        return ME_BAD_PARAMS;
    }
    // The context may lack the status variant; the plain call then runs and a failure is just -1,
    // with no MError to tell why.
    auto status_fn = set ? h->smp_set_status_via : h->smp_query_status_via;
    if (!status_fn) {
        u_int8_t* p = set ? h->smp_set_via(data, &h->portid, attr, mod, 0, h->srcport)
                          : h->smp_query_via(data, &h->portid, attr, mod, 0, h->srcport);
        return p ? ME_OK : -1;
    }
    int status = 0;
    u_int8_t* p = status_fn(data, &h->portid, attr, mod, 0, &status, h->srcport);
    // Judged before the pointer, so an error status counts even when a buffer came back. No buffer
    // with the status still 0 leaves nothing to decode, hence -1.
    if (status != 0)
        return mad_status_error(status);
    return p ? ME_OK : -1;
}

void put_be32(u_int8_t* p, u_int32_t v)
{
    push_to_buff_32(p, 0, v);
}

u_int32_t get_be32(const u_int8_t* p)
{
    return pop_from_buff_32(p, 0);
}

// Callers pass an uninitialised struct, so it is cleared whole before the fields are set. The
// meaning of mod depends on the attribute: a register id for register access, the timer for a
// reset.
void vendor_call_init(ib_vendor_call_t* call, unsigned method, unsigned attr, unsigned mod)
{
    memset(call, 0, sizeof(*call));
    call->method = method;
    call->mgmt_class = IBVS_VS_GMP_CLASS;
    call->attrid = attr;
    call->mod = mod;
    call->oui = IBVS_VENDOR_OUI;
    call->timeout = 0;
}

bool kivo_debug()
{
    return getenv("KIVO_DEBUG") != nullptr;
}

void trace_semaphore(const char* title, const semaphore_lock_cmd& c)
{
    if (!kivo_debug())
        return;
    pelk_diag(stderr, "#######%s#####\n# SEM_ADDR: 0x%x\n# OP: %d\n# Lock_Key: 0x%x\n#################\n", title,
              c.semaphore_addr, c.op, c.lock_key);
}

unsigned reset_timer()
{
    const char* name = "PELK_SWRESET_TIMER";
    unsigned long long v = 0;
    switch (ib_env_number(name, 0, 0, ~0ULL, &v)) {
        case IB_ENV_UNSET: return kDefaultResetTimer;
        case IB_ENV_OK:
            // The parser is given the full 64-bit maximum, so the limit of 255 is applied here: 60
            // is returned as 60, while 256 falls through to the range warning and yields the
            // default 15.
            if (v <= 255) {
                pelk_diag(stderr, "-I- Set reset timer to %d seconds\n", (int)v);
                return (unsigned)v;
            }
            [[fallthrough]];
        case IB_ENV_OUT_OF_RANGE:
            pelk_diag(stderr, "-W- Bad %s env var value ( > 255). Ignoring\n", name);
            return kDefaultResetTimer;
        default: pelk_diag(stderr, "-W- Bad %s env var format. Ignoring\n", name); return kDefaultResetTimer;
    }
}

// Tests bit 3 (mask 0x08) of byte 16 of the switch information. A failed query also gives false,
// and mib_swreset then skips its capability check.
bool is_managed_switch(ibvs_mad* h)
{
    u_int8_t info[IB_SMP_DATA_SIZE] = {0};
    if (!h->smp_query_via(info, &h->portid, IB_ATTR_SWITCH_INFO, 0, 0, h->srcport))
        return false;
    return (info[16] >> 3) & 1;
}

}  // namespace

// Offsets and widths are in bits and must match semaphore_lock_cmd_unpack pair by pair. The last
// field ends at bit 95, so the command takes the first 12 bytes. Bits between the fields are not
// set here; callers pass a zeroed buffer.
void semaphore_lock_cmd_pack(const semaphore_lock_cmd* cmd, u_int8_t* buff)
{
    push_to_buff(buff, 0, 1, cmd->is_lease);
    push_to_buff(buff, 8, 8, cmd->lease_time_exponent);
    push_to_buff(buff, 24, 8, cmd->semaphore_max_addr);
    push_to_buff(buff, 46, 2, cmd->op);
    push_to_buff(buff, 48, 16, cmd->semaphore_addr);
    push_to_buff_32(buff, 64, cmd->lock_key);
}

void semaphore_lock_cmd_unpack(semaphore_lock_cmd* cmd, const u_int8_t* buff)
{
    cmd->is_lease = (u_int8_t)pop_from_buff(buff, 0, 1);
    cmd->lease_time_exponent = (u_int8_t)pop_from_buff(buff, 8, 8);
    cmd->semaphore_max_addr = (u_int8_t)pop_from_buff(buff, 24, 8);
    cmd->op = (u_int8_t)pop_from_buff(buff, 46, 2);
    cmd->semaphore_addr = (u_int16_t)pop_from_buff(buff, 48, 16);
    cmd->lock_key = pop_from_buff_32(buff, 64);
}

int mib_smp_get(mfile* mf, u_int8_t* data, u_int16_t attr_id, u_int32_t attr_mod)
{
    return smp_status_call(mf, data, attr_id, attr_mod, false, "mib_smp_get");
}

int mib_smp_set(mfile* mf, u_int8_t* data, u_int16_t attr_id, u_int32_t attr_mod)
{
    return smp_status_call(mf, data, attr_id, attr_mod, true, "mib_smp_set");
}

// Uses the set method and modifier 0 whatever the frame holds, so what tells one register access
// from another has to be in data itself.
int mib_acces_reg_mad(mfile* mf, u_int8_t* data)
{
    return smp_status_call(mf, data, IBVS_SMP_REG_ACCESS_ATTR, 0, true, "mib_acces_reg_mad");
}

int mib_semaphore_lock_vs_mad(mfile* mf, sem_op_t op, u_int32_t sem_addr, u_int32_t lock_key, u_int32_t* res,
                              int* is_leaseable, u_int8_t* lease_time_exp, sem_lock_method_t method)
{
    if (!res || !is_leaseable || !lease_time_exp)
        return ME_BAD_PARAMS;
    semaphore_lock_cmd cmd;
    memset(&cmd, 0, sizeof(cmd));
    cmd.op = (u_int8_t)op;
    // The frame has 16 bits for the address, so sem_addr must fit in them.
    cmd.semaphore_addr = (u_int16_t)sem_addr;
    cmd.lock_key = lock_key;
    u_int8_t data[IB_SMP_DATA_SIZE] = {0};
    semaphore_lock_cmd_pack(&cmd, data);
    trace_semaphore("BFORE", cmd);
    int rc = method == SEM_LOCK_SET ? mib_smp_set(mf, data, IBVS_SMP_SEMAPHORE_ATTR, 0)
                                    : mib_smp_get(mf, data, IBVS_SMP_SEMAPHORE_ATTR, 0);
    // Unpacked whatever rc is, so the outputs are written on failure too and count only with
    // ME_OK. If the call left data alone they echo the request: the caller's key, with lease flag
    // and exponent 0.
    semaphore_lock_cmd_unpack(&cmd, data);
    trace_semaphore("AFTER", cmd);
    *res = cmd.lock_key;
    *is_leaseable = cmd.is_lease;
    *lease_time_exp = cmd.lease_time_exponent;
    return rc;
}

// Support is read from semaphore_max_addr alone, not from the result code; a null handle is
// refused before any query and so also gives 0.
int mib_semaphore_lock_is_supported(mfile* mf)
{
    u_int8_t data[IB_SMP_DATA_SIZE] = {0};
    mib_smp_get(mf, data, IBVS_SMP_SEMAPHORE_ATTR, 0);  // an unanswered query leaves the zeros
    semaphore_lock_cmd cmd;
    semaphore_lock_cmd_unpack(&cmd, data);
    if (kivo_debug())
        pelk_diag(stderr, "###### QUERY #####\n# MAX_SEM_ADDR: 0x%x\n#################\n", cmd.semaphore_max_addr);
    return cmd.semaphore_max_addr != 0;
}

int mib_get_gmp(mfile* mf, unsigned attr_id, unsigned mod, u_int32_t* vsd_data, size_t vsd_data_dwords)
{
    ibvs_mad* h = ibvs_ctx(mf, nullptr);
    // The length must match exactly, whatever the attribute, and the caller's array is filled only
    // after a reply has come.
    if (!h || !vsd_data || vsd_data_dwords != IBVS_GENERAL_INFO_DWORDS)
        return ME_BAD_PARAMS;
    u_int8_t data[kGmpDataBytes] = {0};
    ib_vendor_call_t call;
    vendor_call_init(&call, 1, attr_id, mod);
    if (!h->ib_vendor_call_via(data, &h->portid, &call, h->srcport))
        return -1;
    for (size_t i = 0; i < vsd_data_dwords; ++i)
        vsd_data[i] = get_be32(data + 4 * i);
    return ME_OK;
}

int mib_get_general_info_gmp(mfile* mf, u_int32_t* vsd_data, size_t vsd_data_dwords)
{
    return mib_get_gmp(mf, IBVS_GENERAL_INFO_ATTR, 0, vsd_data, vsd_data_dwords);
}

// The cheap conditions come first, because the last one costs a vendor call. Nothing is cached:
// each mib_send_gmp_access_reg_mad that passes them asks the device again.
int mib_supports_reg_access_gmp(mfile* mf, int reg_method)
{
    ibvs_mad* h = ibvs_ctx(mf, nullptr);
    if (!h || !(mf->flags & MDEVS_IB) || h->dest_type != IB_DEST_LID || reg_method != 1)
        return 0;
    u_int32_t info[IBVS_GENERAL_INFO_DWORDS] = {0};
    if (mib_get_general_info_gmp(mf, info, IBVS_GENERAL_INFO_DWORDS) != ME_OK)
        return 0;
    return (info[kGeneralInfoCapsWord] >> 20) & 1;
}

int mib_send_gmp_access_reg_mad(mfile* mf, u_int32_t* data, u_int32_t reg_size, u_int32_t reg_id, int reg_method)
{
    if (!data || !mib_supports_reg_access_gmp(mf, reg_method))
        return ME_GMP_MAD_UNSUPPORTED_OPERATION;
    ibvs_mad* h = static_cast<ibvs_mad*>(mf->ctx);
    u_int8_t* bytes = reinterpret_cast<u_int8_t*>(data);
    const u_int32_t block_bytes = IBVS_REG_GMP_BLOCK_BYTES;
    // Rounds up: a register one word longer than a block takes 2 blocks, and a reg_size of 0 takes
    // none, giving ME_OK with no register call.
    const u_int32_t blocks = (reg_size + block_bytes - 1) / block_bytes;
    // Every block carries the start of the register (its index fields); a
    // register shorter than a block sends only its own bytes.
    const u_int32_t head = reg_size < block_bytes ? reg_size : block_bytes;
    for (u_int32_t block = 0; block < blocks; ++block) {
        u_int8_t mad[kGmpDataBytes] = {0};
        put_be32(mad, (u_int32_t)(h->vkey >> 32));
        put_be32(mad + 4, (u_int32_t)h->vkey);
        // The 12 bytes ahead of the register data are the 64-bit key, high word first, and the
        // block number in the upper half of a word: block 2 is sent as 0x00020000.
        put_be32(mad + 8, block << 16);
        memcpy(mad + 12, bytes, head);
        ib_vendor_call_t call;
        vendor_call_init(&call, (unsigned)reg_method, IBVS_REG_ACCESS_GMP_ATTR, reg_id);
        if (!h->ib_vendor_call_via(mad, &h->portid, &call, h->srcport))
            return -1;
        u_int32_t left = reg_size - block * block_bytes;
        // The last block copies only what is left, so nothing is written past reg_size. If a later
        // block fails, the earlier ones have already replaced the caller's data.
        memcpy(bytes + block * block_bytes, mad + 12, left < block_bytes ? left : block_bytes);
    }
    return ME_OK;
}

// Returns 0 or -1 with errno set: ENOTSUP when a managed switch does not report the capability, or
// its general information cannot be had; EINVAL for no context or an unanswered reset call.
int mib_swreset(mfile* mf)
{
    ibvs_mad* h = ibvs_ctx(mf, "swreset write");
    if (!h) {
        errno = EINVAL;
        return -1;
    }
    unsigned timer = reset_timer();
    if (is_managed_switch(h)) {
        u_int32_t info[IBVS_GENERAL_INFO_DWORDS] = {0};
        bool supported = false;
        if (mib_get_general_info_gmp(mf, info, IBVS_GENERAL_INFO_DWORDS) != ME_OK)
            pelk_diag(stderr, "-E- ib mad method call failed.\n");
        else
            supported = (info[kGeneralInfoCapsWord] >> 25) & 1;
        if (!supported) {
            errno = ENOTSUP;
            return -1;
        }
    }
    u_int8_t mad[kGmpDataBytes] = {0};
    ib_vendor_call_t call;
    vendor_call_init(&call, 2, IBVS_SWRESET_ATTR, timer);
    if (!h->ib_vendor_call_via(mad, &h->portid, &call, h->srcport)) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}
