/*
 * Reads and writes device registers by number, through whichever firmware channel the handle
 * offers. maccess_reg builds a frame of an operation TLV, a register TLV and the register data,
 * sends it in-band, through ICMD or through the tools mailbox, in that order of preference, and
 * unpacks the reply from the same buffer. mget_max_reg_size follows the same order, so the size
 * limit fits the channel that will be used; a change to one choice must be made in the other.
 * Transport errors take precedence over the status the device puts in the reply.
 */
#include "pelk/pelk_ul/reg_transport.h"

#include <inttypes.h>
#include <string.h>

#include "dev_mgt/device_models.h"
#include "pelk/pelk_ul/frame_bits.h"
#include "pelk/pelk_ul/icmd.h"
#include "pelk/pelk_ul/pelk_ib.h"
#include "pelk/pelk_ul/pelk_ul.h"
#include "pelk/pelk_ul/tools_cif.h"

namespace {

const int INBAND_MAX_REG_SIZE = 44;
const int ICMD_GATEWAY_MAX_REG_SIZE = 756;
const int ICMD_CR_MAX_REG_SIZE = 44;
// What the 288-byte tools mailbox holds after the frame's two TLVs; a larger register
// would be admitted here and refused by the mailbox.
const int TOOLS_CMDIF_MAX_REG_SIZE = 268;

// Keeps the low 16 bits of the id word, the part the model lookups use, and leaves the output
// untouched when the read fails.
bool read_hw_id(mfile* mf, u_int32_t* hw_id)
{
    u_int32_t word = 0;
    if (mread4_cr_space(mf, CR_HW_ID_ADDR, &word) != 4) {
        return false;
    }
    *hw_id = word & 0xffff;
    return true;
}

bool is_inband(const mfile* mf)
{
    return mf->tp == QORV_IB;
}

MError device_status_to_error(int status)
{
    // The status field is 7 bits wide and the known codes have gaps, so a value such as 0x23 ends
    // up as the unknown error.
    switch (status) {
        case 0: return ME_OK;
        case 1: return ME_REG_ACCESS_DEV_BUSY;
        case 2: return ME_REG_ACCESS_VER_NOT_SUPP;
        case 3: return ME_REG_ACCESS_UNKNOWN_TLV;
        case 4: return ME_REG_ACCESS_REG_NOT_SUPP;
        case 5: return ME_REG_ACCESS_CLASS_NOT_SUPP;
        case 6: return ME_REG_ACCESS_METHOD_NOT_SUPP;
        case 7: return ME_REG_ACCESS_BAD_PARAM;
        case 8: return ME_REG_ACCESS_RES_NOT_AVLBL;
        case 9: return ME_REG_ACCESS_MSG_RECPT_ACK;
        case 0x20: return ME_REG_ACCESS_BAD_CONFIG;
        case 0x21: return ME_REG_ACCESS_ERASE_EXEEDED;
        case 0x22: return ME_REG_ACCESS_CONF_CORRUPT;
        case 0x24: return ME_REG_ACCESS_LEN_TOO_SMALL;
        case 0x70: return ME_REG_ACCESS_INTERNAL_ERROR;
        default: return ME_REG_ACCESS_UNKNOWN_ERR;
    }
}

}  // namespace

// Bit positions count from the start of the buffer: the fields fill two 32-bit words and the
// transaction id the next 64 bits, which makes the returned 16 bytes. OperationTlv_unpack must use
// the same positions.
int OperationTlv_pack(const OperationTlv* tlv, u_int8_t* buff)
{
    push_to_buff(buff, 0, 5, tlv->Type);
    push_to_buff(buff, 5, 11, tlv->len);
    push_to_buff(buff, 16, 1, tlv->dr);
    push_to_buff(buff, 17, 7, tlv->status);
    push_to_buff(buff, 24, 8, tlv->reserved0);
    push_to_buff(buff, 32, 16, tlv->register_id);
    push_to_buff(buff, 48, 1, tlv->r);
    push_to_buff(buff, 49, 7, tlv->method);
    push_to_buff(buff, 56, 8, tlv->class_);
    push_to_buff_64(buff, 64, tlv->tid);
    return 16;
}

void OperationTlv_unpack(OperationTlv* tlv, const u_int8_t* buff)
{
    tlv->Type = (u_int8_t)pop_from_buff(buff, 0, 5);
    tlv->len = (u_int16_t)pop_from_buff(buff, 5, 11);
    tlv->dr = (u_int8_t)pop_from_buff(buff, 16, 1);
    tlv->status = (u_int8_t)pop_from_buff(buff, 17, 7);
    tlv->reserved0 = (u_int8_t)pop_from_buff(buff, 24, 8);
    tlv->register_id = (u_int16_t)pop_from_buff(buff, 32, 16);
    tlv->r = (u_int8_t)pop_from_buff(buff, 48, 1);
    tlv->method = (u_int8_t)pop_from_buff(buff, 49, 7);
    tlv->class_ = (u_int8_t)pop_from_buff(buff, 56, 8);
    tlv->tid = pop_from_buff_64(buff, 64);
}

void OperationTlv_dump(const OperationTlv* tlv, FILE* fd)
{
    fprintf(fd, "OperationTlv::reserved0: %u\n", tlv->reserved0);
    fprintf(fd, "OperationTlv::status: %u\n", tlv->status);
    fprintf(fd, "OperationTlv::dr: %u\n", tlv->dr);
    fprintf(fd, "OperationTlv::len: %u\n", tlv->len);
    fprintf(fd, "OperationTlv::Type: %u\n", tlv->Type);
    fprintf(fd, "OperationTlv::class: %u\n", tlv->class_);
    fprintf(fd, "OperationTlv::method: %u\n", tlv->method);
    fprintf(fd, "OperationTlv::r: %u\n", tlv->r);
    fprintf(fd, "OperationTlv::register_id: %u\n", tlv->register_id);
    fprintf(fd, "OperationTlv::tid: %" PRIu64 "\n", tlv->tid);
}

// The three fields of 5, 11 and 16 bits make one 32-bit word, hence the 4 bytes returned.
int reg_tlv_pack(const reg_tlv* tlv, u_int8_t* buff)
{
    push_to_buff(buff, 0, 5, tlv->Type);
    push_to_buff(buff, 5, 11, tlv->len);
    push_to_buff(buff, 16, 16, tlv->reserved0);
    return 4;
}

void reg_tlv_unpack(reg_tlv* tlv, const u_int8_t* buff)
{
    tlv->Type = (u_int8_t)pop_from_buff(buff, 0, 5);
    tlv->len = (u_int16_t)pop_from_buff(buff, 5, 11);
    tlv->reserved0 = (u_int16_t)pop_from_buff(buff, 16, 16);
}

void reg_tlv_dump(const reg_tlv* tlv, FILE* fd)
{
    fprintf(fd, "reg_tlv::reserved0: %u\n", tlv->reserved0);
    fprintf(fd, "reg_tlv::len: %u\n", tlv->len);
    fprintf(fd, "reg_tlv::Type: %u\n", tlv->Type);
}

// An unreadable hardware id counts as no support, while a readable id that the model table does
// not rule out counts as support.
int supports_icmd(mfile* mf)
{
    u_int32_t hw_id = 0;
    if (!read_hw_id(mf, &hw_id)) {
        return 0;
    }
    // Only a model known to have no ICMD mailbox is spared the attempt.
    return dm_model_of_hw_any_rev(hw_id, DM_NO_ICMD) ? 0 : 1;
}

int supports_tools_cmdif_reg(mfile* mf)
{
    u_int32_t hw_id = 0;
    // The model table is asked first, so the mailbox itself is only tried on models listed as
    // having one.
    if (!read_hw_id(mf, &hw_id) || !dm_model_of_hw_any_rev(hw_id, DM_TOOLS_CMDIF)) {
        return 0;
    }
    return tools_cmdif_is_supported(mf) == ME_OK;
}

int supports_reg_access_gmp(mfile* mf, maccess_reg_method_t reg_method)
{
    // General-management datagrams need the in-band transport.
    return mf && is_inband(mf) ? mib_supports_reg_access_gmp(mf, reg_method) : 0;
}

// Sends the frame through the handle's own register operation, which must be present; any other
// handle gets an error and the frame stays as it was.
int maccess_reg_mad(mfile* mf, u_int8_t* data)
{
    if (!mf || !data) {
        return ME_BAD_PARAMS;
    }
    if (is_inband(mf) && mf->ul_ctx && mf->ul_ctx->ops.maccess_reg) {
        return mf->ul_ctx->ops.maccess_reg(mf, data);
    }
    // Reopening a PCI handle in-band is not offered: there is no in-band transport here.
    return ME_REG_ACCESS_UNKNOWN_ERR;
}

int mget_max_reg_size(mfile* mf, maccess_reg_method_t reg_method)
{
    if (!mf || reg_method < MACCESS_REG_METHOD_GET || reg_method >= MACCESS_LAST_REG_METHOD) {
        return 0;
    }
    // The reference writes the answer into the handle, one entry per method, so the channel is
    // probed once. 0 doubles as not yet known, which means that a handle without a usable channel
    // is probed again on each call.
    int& cached = mf->acc_reg_params.max_reg_size[reg_method];
    if (cached) {
        return cached;
    }
    if (is_inband(mf)) {
        cached = INBAND_MAX_REG_SIZE;
    } else if (supports_icmd(mf)) {
        cached = icmd_uses_gateway(mf) ? ICMD_GATEWAY_MAX_REG_SIZE : ICMD_CR_MAX_REG_SIZE;
    } else if (supports_tools_cmdif_reg(mf)) {
        cached = TOOLS_CMDIF_MAX_REG_SIZE;
    }
    return cached;
}

MError maccess_reg(mfile* mf, u_int16_t reg_id, maccess_reg_method_t reg_method, void* reg_data, u_int32_t reg_size,
                   u_int32_t r_size_reg, u_int32_t w_size_reg, int* reg_status)
{
    if (!mf || !reg_data || !reg_status || reg_size == 0) {
        return ME_BAD_PARAMS;
    }
    // The transfer sizes come from the caller; neither may pass the data it gave.
    if (reg_size > (u_int32_t)mget_max_reg_size(mf, reg_method) || reg_size > REG_ACCESS_MAX_REG_DATA ||
        r_size_reg > reg_size || w_size_reg > reg_size) {
        // A handle with no usable channel, or a method out of range, has a maximum of 0 and so
        // also ends here, as reg_size is at least 1 by now.
        return ME_REG_ACCESS_SIZE_EXCCEEDS_LIMIT;
    }
    const bool inband = is_inband(mf);
    const bool icmd = !inband && supports_icmd(mf);
    if (!inband && !icmd && !supports_tools_cmdif_reg(mf)) {
        return ME_REG_ACCESS_NOT_SUPPORTED;
    }

    alignas(4) u_int8_t frame[REG_ACCESS_FRAME_SIZE];  // block transfers move it as words
    memset(frame, 0, sizeof(frame));
    OperationTlv op = {};
    op.Type = 1;
    // Lengths in both TLVs count 4-byte words, so 4 stands for the 16 bytes of the operation TLV.
    op.len = 4;
    op.register_id = reg_id;
    op.method = (u_int8_t)reg_method;
    op.class_ = 1;
    OperationTlv_pack(&op, frame);
    reg_tlv reg = {};
    reg.Type = 3;
    // Covers the TLV's own header word as well as the data: a 64-byte register gives (64 + 4) / 4
    // = 17.
    reg.len = (u_int16_t)((reg_size + 4) / 4);
    reg_tlv_pack(&reg, frame + 16);
    memcpy(frame + REG_ACCESS_TLV_BYTES, reg_data, reg_size);

    int rc;
    if (inband) {
        // The reason of an in-band failure is not passed on; the caller sees one error for all of
        // them.
        rc = maccess_reg_mad(mf, frame) == ME_OK ? ME_OK : ME_MAD_SEND_FAILED;
    } else if (icmd) {
        // The caller's sizes count register data only, so the TLV bytes are added in both
        // directions. A read with w_size_reg 0 still sends the two TLVs, which name the register
        // and the method.
        rc = icmd_send_command_int(mf, REG_ACCESS_ICMD_OPCODE, frame, (int)w_size_reg + REG_ACCESS_TLV_BYTES,
                                   (int)r_size_reg + REG_ACCESS_TLV_BYTES, 0);
    } else if (supports_tools_cmdif_reg(mf)) {
        rc = tools_cmdif_reg_access(mf, frame, (int)w_size_reg + REG_ACCESS_TLV_BYTES,
                                    (int)r_size_reg + REG_ACCESS_TLV_BYTES);
    } else {
        rc = ME_NOT_IMPLEMENTED;
    }

    OperationTlv_unpack(&op, frame);
    reg_tlv_unpack(&reg, frame + 16);
    // The copy back covers the full reg_size and happens on failure too, so the caller's buffer is
    // overwritten whatever the result. After a transport error, reg_status holds just what the
    // frame contained.
    memcpy(reg_data, frame + REG_ACCESS_TLV_BYTES, reg_size);
    *reg_status = op.status;
    if (rc != ME_OK) {
        return (MError)rc;
    }
    return device_status_to_error(op.status);
}
