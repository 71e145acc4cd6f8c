// Transport over the family kernel driver's nodes /dev/<bdf>_qorvcr (CR space)
// and /dev/<bdf>_qorvconf (configuration gateway).
#ifndef VANTREL_PELK_DRIVER_H
#define VANTREL_PELK_DRIVER_H

#include "pelk/pelk_ul/pelk.h"

// Driver requests and their records (every field a 32-bit word in host order).
#define QORV_PARAMS 0x8028d001
#define QORV_GET_SLOT 0x8004d501
#define QORV_READ4 0x800cd101
#define QORV_WRITE4 0x400cd102
#define QORV_READ4_BUFFER 0x800cd203
#define QORV_WRITE4_BUFFER 0x410cd204
#define QORV_VPD_READ4 0x800cd601

enum { QORV_BUFFER_MAX = 256 };

struct qorv_params {
    u_int32_t domain, bus, slot, func, bar, device, vendor, subsystem_device, subsystem_vendor, vendor_specific_cap;
};
struct qorv_read4_st {
    u_int32_t address_space, offset, data;
};
struct qorv_write4_st {
    u_int32_t address_space, offset, data;
};
struct qorv_read4_buffer_st {
    u_int32_t address_space, offset;
    int size;
    u_int32_t data[QORV_BUFFER_MAX / 4];
};
struct qorv_write4_buffer_st {
    u_int32_t address_space, offset;
    int size;
    u_int32_t data[QORV_BUFFER_MAX / 4];
};
struct qorv_vpd_read4_st {
    u_int32_t offset, timeout, data;
};

// Opens a handle of type QORV_DRIVER_CR or QORV_DRIVER_CONF: 0 or -1 (errno).
int pelk_driver_open(mfile* mf, MType parsed, unsigned domain, unsigned bus, unsigned dev, unsigned func);

int pelk_driver_mread4(mfile* mf, unsigned int offset, u_int32_t* value);
int pelk_driver_mwrite4(mfile* mf, unsigned int offset, u_int32_t value);
int pelk_driver_cr_mread4(mfile* mf, unsigned int offset, u_int32_t* value);
int pelk_driver_cr_mwrite4(mfile* mf, unsigned int offset, u_int32_t value);
int driver_mread4_block(mfile* mf, unsigned int offset, u_int32_t* data, int byte_len);
int driver_mwrite4_block(mfile* mf, unsigned int offset, u_int32_t* data, int byte_len);
int qorv_driver_arvexa_flush(mfile* mf);
int qorv_driver_vpd_read4(mfile* mf, unsigned int offset, u_int8_t value[4]);

#endif
