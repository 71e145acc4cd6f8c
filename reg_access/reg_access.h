// One function per device register: pack the caller's structure into the register's
// image, read (GET) or write (SET) it through maccess_reg, unpack the answer into the
// same structure. Results are MError values (reg_access_status_t).
#ifndef REG_ACCESS_REG_ACCESS_H
#define REG_ACCESS_REG_ACCESS_H

#include "pelk/pelk_ul/merror.h"
#include "pelk/pelk_ul/pelk.h"
#include "tools_layouts/reg_access_hca_layouts.h"
#include "tools_layouts/reg_access_switch_layouts.h"
#include "tools_layouts/register_access_layouts.h"
#include "tools_layouts/tools_open_layouts.h"

typedef enum { REG_ACCESS_METHOD_GET = 1, REG_ACCESS_METHOD_SET = 2 } reg_access_method_t;
typedef MError reg_access_status_t;

enum {
    REG_ID_MGIR = 0x9020,
    REG_ID_MFPA = 0x9010,
    REG_ID_MFBA = 0x9011,
    REG_ID_MFBE = 0x9012,
    REG_ID_MFMC = 0x9013,
    REG_ID_MLOCK = 0x402d,
    REG_ID_ICSR = 0x38f0,
};

// General information; 44 bytes (hardware part and the start of the firmware part) in-band.
reg_access_status_t reg_access_mgir(mfile* mf, reg_access_method_t method, reg_access_hca_mgir* mgir);
// Flash registers: parameters, block access (size bytes, at most 256), block erase, memory configuration.
reg_access_status_t reg_access_mfpa_new(mfile* mf, reg_access_method_t method, tools_open_mfpa* mfpa);
reg_access_status_t reg_access_mfba(mfile* mf, reg_access_method_t method, register_access_mfba* mfba);
reg_access_status_t reg_access_mfbe(mfile* mf, reg_access_method_t method, register_access_mfbe* mfbe);
reg_access_status_t reg_access_mfmc(mfile* mf, reg_access_method_t method, tools_open_mfmc* mfmc);
// Secure host (MLOCK).
reg_access_status_t reg_access_secure_host(mfile* mf, reg_access_method_t method, tools_open_mlock* mlock);
// Configuration-space words through the firmware: num_reads words from base_address.
reg_access_status_t reg_access_icsr(mfile* mf, reg_access_method_t method, reg_access_switch_icsr_ext* icsr);

const char* reg_access_err2str(reg_access_status_t status);

#endif
