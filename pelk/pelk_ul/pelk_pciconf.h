// Configuration-space transport: the vendor-specific capability gateway and the
// legacy two-register window.
#ifndef VANTREL_PELK_PCICONF_H
#define VANTREL_PELK_PCICONF_H

#include "pelk/pelk_ul/pelk.h"

// Gateway registers, as offsets from the capability.
enum {
    PCI_CAP_VENDOR_SPECIFIC = 9,
    PCICONF_SPACE_STATUS = 0x4,
    PCICONF_COUNTER = 0x8,
    PCICONF_SEMAPHORE = 0xc,
    PCICONF_ADDR = 0x10,
    PCICONF_DATA = 0x14,
    PCICONF_LEGACY_ADDR = 0x58,
    PCICONF_LEGACY_DATA = 0x5c,
    // Spaces 1, 2 and 10 and the gateway itself must be usable for word access.
    PCICONF_REQUIRED_SPACES = 0x107,
    PCICONF_MAX_ATTEMPTS = 2049,
};

// Bit of a space in vsec_cap_mask.
u_int32_t pelk_space_bit(int space);

int pelk_pciconf_open(mfile* mf, const char* path, u_int32_t adv_opt);
int pci_find_capability(mfile* mf, int cap_id);
int pelk_pciconf_cap9_sem(mfile* mf, int lock);
int pelk_pciconf_set_addr_space(mfile* mf, u_int16_t space);
int pelk_pciconf_wait_on_flag(mfile* mf, u_int8_t expected);
int pelk_pciconf_rw(mfile* mf, unsigned int offset, u_int32_t* data, int rw);
int pelk_pciconf_send_pci_cmd_int(mfile* mf, int space, unsigned int offset, u_int32_t* data, int rw);

int pelk_pciconf_mread4(mfile* mf, unsigned int offset, u_int32_t* value);
int pelk_pciconf_mwrite4(mfile* mf, unsigned int offset, u_int32_t value);
int mread4_block_pciconf(mfile* mf, unsigned int offset, u_int32_t* data, int byte_len);
int mwrite4_block_pciconf(mfile* mf, unsigned int offset, u_int32_t* data, int byte_len);

int pelk_pciconf_mread4_old(mfile* mf, unsigned int offset, u_int32_t* value);
int pelk_pciconf_mwrite4_old(mfile* mf, unsigned int offset, u_int32_t value);
// Word-by-word blocks through the handle's own word operations.
int mread_chunk_as_multi_mread4(mfile* mf, unsigned int offset, u_int32_t* data, int byte_len);
int mwrite_chunk_as_multi_mwrite4(mfile* mf, unsigned int offset, u_int32_t* data, int byte_len);

// Closes a configuration handle's file: reads the hardware id word once, 1 when that failed.
int pelk_pciconf_close(mfile* mf);

#endif
