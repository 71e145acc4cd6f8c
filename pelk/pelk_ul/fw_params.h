// Per-handle state of the firmware mailboxes, embedded in mfile.
#ifndef PELK_PELK_UL_FW_PARAMS_H
#define PELK_PELK_UL_FW_PARAMS_H

#include <sys/types.h>

// ICMD mailbox state (icmd_open fills it once per handle).
typedef struct icmd_params {
    int icmd_opened;
    int took_semaphore;
    int ctrl_addr;
    int cmd_addr;
    u_int32_t max_cmd_size;
    int semaphore_addr;
    int static_cfg_not_done_addr;
    int static_cfg_not_done_offs;
    u_int32_t lock_key;
    int ib_semaphore_lock_supported;
    u_int64_t dma_pa;
    u_int32_t dma_size;
    int dma_icmd;
    int in_band_lease;  // the hardware id's in-band nodes lease the ICMD semaphore
} icmd_params;

// Tools command interface: 0 not probed, 1 CR mailbox works, -1 it does not.
typedef struct tools_hcr_params {
    int supp_cr_mbox;
} tools_hcr_params;

// Largest register size per access method (index 1 GET, 2 SET); 0 = not computed yet.
typedef struct access_reg_params {
    int max_reg_size[3];
} access_reg_params;

#endif
