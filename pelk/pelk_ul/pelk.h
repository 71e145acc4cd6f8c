// Device handle of the device access library: open one PCI function of the
// adapter family (configuration-space gateway, memory-mapped BAR0 or the kernel
// driver's nodes) and read and write its configuration-register (CR) space.
//
// Procedural by design: plain structures, integer results, errno for a failed
// open. Word results: 4 on success; block results: the byte length on success.
#ifndef VANTREL_PELK_H
#define VANTREL_PELK_H

#include <sys/types.h>

#include "pelk/pelk_ul/fw_params.h"
#include "pelk/pelk_ul/merror.h"

// The CR word of the device's identity: hardware id in bits 0-15, revision in bits 16-23.
enum { CR_HW_ID_ADDR = 0xf0014 };

typedef enum MType_t {
    QORV_ERROR = 0x0,
    QORV_FPGA = 0x1,
    QORV_TKVOOS = 0x2,
    QORV_LPC = 0x4,
    QORV_PCI = 0x8,
    QORV_PCICONF = 0x10,
    QORV_USB = 0x20,
    QORV_IB = 0x40,
    QORV_IF = 0x80,
    QORV_PPC = 0x100,
    QORV_USB_DIMAX = 0x200,
    QORV_FWCTX = 0x400,
    QORV_REMOTE = 0x800,
    QORV_CALBR = 0x2000,
    QORV_FPGA_ICMD = 0x4000,
    QORV_CABLE = 0x8000,
    QORV_FPGA_DRIVER = 0x10000,
    QORV_SOFTWARE = 0x20000,
    QORV_DRIVER_CONF = 0x40000,
    QORV_DRIVER_CR = 0x80000,
    QORV_CABRELLO_CHIP = 0x100000,
    QORV_BAR0_GW_PCI = 0x200000,
    QORV_DEFAULT = (int)0xffee3ffe
} MType;

typedef enum Mdevs_t {
    MDEVS_PESTRAL = 0x1,
    MDEVS_I2CM = 0x2,
    MDEVS_MEM = 0x4,
    MDEVS_QELTOR_DDR = 0x8,
    MDEVS_QELTOR_UAR = 0x10,
    MDEVS_QELTOR_CR = 0x20,
    MDEVS_IF = 0x40,
    MDEVS_REM = 0x80,
    MDEVS_PPC = 0x100,
    MDEVS_DEV_I2C = 0x200,
    MDEVS_IB = 0x400,
    MDEVS_TKVO_OS = 0x800,
    MDEVS_FWCTX = 0x900,
    MDEVS_LPC = 0x1000,
    MDEVS_FPGA = 0x2000,
    MDEVS_FPGA_DRALLE = 0x4000,
    MDEVS_CABLE = 0x8000,
    MDEVS_SOFTWARE = 0x10000,
    MDEVS_CABRELLO_CHIP = 0x200000,
    MDEVS_QELTOR = 0x38,
    MDEVS_ALL = (int)0xffffffff
} Mdevs;

typedef enum DType_t { QORV_PESTRAL = 0, QORV_QELTOR = 1, QORV_DIMM = 2, QORV_NOADDR = 3 } DType;

typedef struct io_region {
    unsigned int start;
    unsigned int end;
} io_region;

typedef struct MIB_Private {
    int dummy;
} MIB_Private;

typedef struct ctx_params {
    void* fw_cmd_context;
    void* fw_cmd_func;
    void* fw_cmd_dma;
} ctx_params;

// One virtual function of a PCI function.
typedef struct vf_info_t {
    char dev_name[512];
    u_int16_t domain;
    u_int8_t bus;
    u_int8_t dev;
    u_int8_t func;
    char** net_devs;
    char** ib_devs;
} vf_info;

// Enumeration record of one PCI function.
typedef struct dev_info_t {
    Mdevs type;
    char dev_name[512];
    int ul_mode;
    union {
        struct {
            u_int16_t domain;
            u_int8_t bus;
            u_int8_t dev;
            u_int8_t func;
            u_int16_t dev_id;
            u_int16_t vend_id;
            u_int32_t class_id;
            u_int16_t subsys_id;
            u_int16_t subsys_vend_id;
            char cr_dev[512];
            char conf_dev[512];
            char** net_devs;
            char** ib_devs;
            char numa_node[4096];
            vf_info* virtfn_arr;
            u_int16_t virtfn_count;
        } pci;
        struct {
            int TBD;
            int fixed;
        } usb;
        struct {
            int TBD;
        } ib;
        struct {
            int TBD;
        } remote;
    };
} dev_info;

typedef struct mfile_t mfile;
typedef struct ul_ctx ul_ctx_t;
typedef int (*f_mpci_change)(mfile* mf);

struct mfile_t {
    MType tp;
    MType orig_tp;
    MType res_tp;
    DType dtype;
    DType itype;
    int is_i2cm;
    int is_vm;
    int cr_access;
    unsigned char i2c_slave;
    int gpio_en;
    io_region* iorw_regions;
    int regions_num;
    char* dev_name;
    int fd;
    int res_fd;
    int sock;
    void* bar_virtual_addr;
    unsigned int map_size;
    unsigned int bar0_gw_offset;
    int file_lock_descriptor;
    unsigned long long start_idx;
    void* ddr3_ptr;
    unsigned long long ddr3_start_idx;
    unsigned int ddr3_map_size;
    MIB_Private mib;
    void* ctx;
    u_int32_t i2c_RESERVED;
    int i2c_smbus;
    Mdevs flags;
    u_int32_t arvexa_wa_slot;
    int arvexa_wa_last_op_write;
    u_int32_t arvexa_wa_stat;
    u_int64_t arvexa_wa_max_retries;
    u_int64_t arvexa_wa_num_of_writes;
    u_int64_t arvexa_wa_num_of_retry_writes;
    int server_ver_major;
    int server_ver_minor;
    unsigned int proto_type;
    dev_info* dinfo;
    icmd_params icmd;
    ctx_params context;
    int old_qorv;
    u_int16_t qorv_version_major;
    u_int32_t qorv_version_minor;
    int vsec_supp;
    u_int32_t vsec_addr;
    u_int32_t vsec_cap_mask;
    int address_space;
    int multifunction;
    tools_hcr_params hcr_params;
    access_reg_params acc_reg_params;
    ul_ctx_t* ul_ctx;
    void* dl_context;
    int is_cable;
    void* cable_ctx;
    u_int32_t cabrello_chip_devid;
    void* cable_chip_ctx;
    f_mpci_change mpci_change;
    void* dma_props;
};

// Opening and closing.
mfile* mopen(const char* name);
mfile* mopend(const char* name, DType dtype);
mfile* mopen_adv(const char* name, MType mask);
mfile* mopen_fw_ctx(void* fw_cmd_context, void* fw_cmd_func, void* extra_data);
int mclose(mfile* mf);
int mclear_pci_semaphore(const char* name);

// Word, block and buffer access to CR space.
int mread4(mfile* mf, unsigned int offset, u_int32_t* value);
int mwrite4(mfile* mf, unsigned int offset, u_int32_t value);
int mread4_block(mfile* mf, unsigned int offset, u_int32_t* data, int byte_len);
int mwrite4_block(mfile* mf, unsigned int offset, u_int32_t* data, int byte_len);
// Buffers hold the CR words as big-endian byte images. mwrite_buffer converts
// the caller's buffer in place.
int mread_buffer(mfile* mf, unsigned int offset, u_int8_t* data, int byte_len);
int mwrite_buffer(mfile* mf, unsigned int offset, u_int8_t* data, int byte_len);

// Gateway address spaces: CR space (the default), the ICMD mailbox, the space the CR
// dump reads, the semaphores.
enum { AS_CR_SPACE = 2, AS_ICMD = 3, AS_CR_DUMP = 6, AS_SEMAPHORE = 10 };
int mset_addr_space(mfile* mf, int space);
// A word of CR space whatever space is selected (the CR dump leaves space 6); the
// selected space is the same afterwards. Returns as mread4.
int mread4_cr_space(mfile* mf, unsigned int offset, u_int32_t* value);
int mget_addr_space(mfile* mf);
int mget_vsec_supp(mfile* mf);
int mget_mdevs_type(mfile* mf, u_int32_t* mtype);
int mget_mdevs_flags(mfile* mf, u_int32_t* devs_flags);

// Exchanges a handle's main and reserve transports; calling it twice restores it.
int mpci_change(mfile* mf);

int mset_i2c_slave(mfile* mf, u_int8_t new_i2c_slave);
int maccess_reg_cmdif(mfile* mf, void* reg_access, void* data, int cmd_type);
int mos_reg_access(mfile* mf, void* reg_access, void* data, int cmd_type);
int mhca_reset(mfile* mf);
int msw_reset(mfile* mf);

// Vital product data: 4 bytes at a byte offset.
int mvpd_read4(mfile* mf, unsigned int offset, u_int8_t value[4]);
int mvpd_write4(mfile* mf, unsigned int offset, u_int8_t value[4]);

// Enumeration of the family's PCI functions.
int mdevices(char* buf, int len, int mask);
int mdevices_v(char* buf, int len, int mask, int verbosity);
dev_info* mdevices_info(int mask, int* len);
dev_info* mdevices_info_v(int mask, int* len, int verbosity);
void mdevices_info_destroy(dev_info* dev_info, int len);

#endif
