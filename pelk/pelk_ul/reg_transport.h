// Register access: one register-access frame (operation TLV, register TLV, register
// data) sent over the transport the handle offers: in-band datagram, ICMD mailbox or
// the tools command interface.
#ifndef PELK_PELK_UL_REG_TRANSPORT_H
#define PELK_PELK_UL_REG_TRANSPORT_H

#include <stdio.h>
#include <sys/types.h>

#include "pelk/pelk_ul/merror.h"
#include "pelk/pelk_ul/pelk.h"

typedef enum {
    MACCESS_REG_METHOD_GET = 1,
    MACCESS_REG_METHOD_SET = 2,
    MACCESS_LAST_REG_METHOD = 3
} maccess_reg_method_t;

enum {
    REG_ACCESS_FRAME_SIZE = 1024,
    REG_ACCESS_TLV_BYTES = 20,       // operation TLV (16) + register TLV (4)
    REG_ACCESS_MAX_REG_DATA = 1004,  // what the frame holds after the TLVs
    REG_ACCESS_ICMD_OPCODE = 0x9001,
};

typedef struct OperationTlv {
    u_int8_t reserved0;
    u_int8_t status;
    u_int8_t dr;
    u_int16_t len;
    u_int8_t Type;
    u_int8_t class_;  // the TLV's "class" field
    u_int8_t method;
    u_int8_t r;
    u_int16_t register_id;
    u_int64_t tid;
} OperationTlv;

typedef struct reg_tlv {
    u_int16_t reserved0;
    u_int16_t len;
    u_int8_t Type;
} reg_tlv;

int OperationTlv_pack(const OperationTlv* tlv, u_int8_t* buff);
void OperationTlv_unpack(OperationTlv* tlv, const u_int8_t* buff);
void OperationTlv_dump(const OperationTlv* tlv, FILE* fd);
int reg_tlv_pack(const reg_tlv* tlv, u_int8_t* buff);
void reg_tlv_unpack(reg_tlv* tlv, const u_int8_t* buff);
void reg_tlv_dump(const reg_tlv* tlv, FILE* fd);

// Reads (GET) or writes (SET) one register. reg_data holds reg_size bytes in and out;
// r_size_reg and w_size_reg are the bytes read back and written (at most reg_size).
// *reg_status receives the device's status whenever a transport was tried.
MError maccess_reg(mfile* mf, u_int16_t reg_id, maccess_reg_method_t reg_method, void* reg_data, u_int32_t reg_size,
                   u_int32_t r_size_reg, u_int32_t w_size_reg, int* reg_status);
// Largest register size in bytes for the method on this handle (cached per method).
int mget_max_reg_size(mfile* mf, maccess_reg_method_t reg_method);
int supports_reg_access_gmp(mfile* mf, maccess_reg_method_t reg_method);
int maccess_reg_mad(mfile* mf, u_int8_t* data);

// 1 when the device takes ICMD commands; 1 when it takes register frames through the
// tools command interface. Both read the device on every call.
int supports_icmd(mfile* mf);
int supports_tools_cmdif_reg(mfile* mf);

#endif
