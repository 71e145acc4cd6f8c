// One function per device register: pack the caller's structure into the register's
// image, read (GET) or write (SET) it through maccess_reg, unpack the answer into the
// same structure whatever the result. Results are MError values (reg_access_status_t).
//
// The functions are the rows of reg_access_family.h: reg_access_<name>(mf, method, reg)
// with the row's layout, and reg_access_mgnle / reg_access_mnvgn with a fourth
// argument int* status that receives the register status of the transfer. Among them:
//   reg_access_mgir         general information; 44 bytes (the hardware part and the
//                           start of the firmware part) on in-band handles
//   reg_access_mfpa_new, reg_access_mfba, reg_access_mfbe, reg_access_mfmc
//                           flash parameters, block access (size bytes, at most 256),
//                           block erase, memory configuration
//   reg_access_secure_host  MLOCK
//   reg_access_icsr         num_reads configuration-space words (at most 256) from
//                           base_address; only the header and those words travel
//   reg_access_mjtag        JTAG steps: the command word and size steps (at most 40)
//                           in whole words, one word when size is 0
// Registers whose layout is a bare image (field image: byte i of the image) are
// filled and read by a caller that knows the register.
#ifndef REG_ACCESS_REG_ACCESS_H
#define REG_ACCESS_REG_ACCESS_H

#include "pelk/pelk_ul/merror.h"
#include "pelk/pelk_ul/pelk.h"
#include "reg_access/reg_access_family.h"
#include "tools_layouts/ravello_layouts.h"
#include "tools_layouts/reg_access_hca_layouts.h"
#include "tools_layouts/reg_access_switch_layouts.h"
#include "tools_layouts/register_access_layouts.h"
#include "tools_layouts/register_access_wuzo_layouts.h"
#include "tools_layouts/tlmofw_layouts.h"
#include "tools_layouts/tools_layouts.h"
#include "tools_layouts/tools_open_layouts.h"

typedef enum { REG_ACCESS_METHOD_GET = 1, REG_ACCESS_METHOD_SET = 2 } reg_access_method_t;
typedef MError reg_access_status_t;

// Ids of the registers other libraries name.
enum {
    REG_ID_MGIR = 0x9020,
    REG_ID_MFPA = 0x9010,
    REG_ID_MFBA = 0x9011,
    REG_ID_MFBE = 0x9012,
    REG_ID_MFMC = 0x9013,
    REG_ID_MLOCK = 0x402d,
    REG_ID_ICSR = 0x38f0,
};

#define REG_ACCESS_DECLARE_PLAIN(name, layout) \
    reg_access_status_t reg_access_##name(mfile* mf, reg_access_method_t method, layout* reg);
#define REG_ACCESS_DECLARE_COUNTED(name, layout) REG_ACCESS_DECLARE_PLAIN(name, layout)
#define REG_ACCESS_DECLARE_STATUS(name, layout) \
    reg_access_status_t reg_access_##name(mfile* mf, reg_access_method_t method, layout* reg, int* status);
#define REG_ACCESS_DECLARE(name, id, layout, methods, transfer, signature) REG_ACCESS_DECLARE_##signature(name, layout)
REG_ACCESS_FAMILY(REG_ACCESS_DECLARE)
#undef REG_ACCESS_DECLARE

const char* reg_access_err2str(reg_access_status_t status);

#endif
